/*
 * Locates installed ODBC drivers by file name and writes the ini text that refers to them. The ini
 * functions fill the project's own templates, except SqliteDsnSection, which builds its section
 * directly.
 */
#include "odbc_drivers.h"

#include "fill_template.h"

#include <glob.h>

namespace {

// The first file named `name` in the folders ODBC drivers are installed in.
std::string FindDriver(const std::string &name) {
    // The order of the folders is the preference: the first pattern with a match wins, and the "*"
    // stands for the multiarch folder.
    for (const char *folder : {"/usr/lib/*/odbc/", "/usr/lib/odbc/", "/usr/lib64/", "/usr/lib/"}) {
        glob_t found;
        std::string path;
        if (glob((folder + name).c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0)
            path = found.gl_pathv[0];
        // `path` has its own copy by now, as globfree releases the matched names.
        globfree(&found);
        if (!path.empty())
            return path;
    }
    return std::string();
}

} // namespace

std::string SqliteOdbcDriver() {
    // Searched once per process; an empty result is kept too.
    static const std::string path = FindDriver("libsqlite3odbc.so");
    return path;
}

std::string PostgresOdbcDriver() {
    static const std::string path = FindDriver("psqlodbca.so");
    return path;
}

std::string MariadbOdbcDriver() {
    static const std::string path = FindDriver("libmaodbc.so");
    return path;
}

std::string SqliteDsnSection(const std::string &name, const std::string &database,
                             const std::string &extra) {
    // "SQLite3" is a driver name, not a path, so the section needs an odbcinst.ini that defines
    // it, such as SqliteDriverIni gives.
    return "[" + name + "]\nDriver=SQLite3\nDatabase=" + database + "\nStepAPI=1\nNoCreat=1\n" +
           extra;
}

std::string SqliteDriverIni() {
    return FillTemplate("cmake/templates/odbcinst.ini.in",
                        {{"ORVAK_SQLITE_ODBC_DRIVER", SqliteOdbcDriver()}});
}

std::string SqliteDataSourceIni(const std::string &database) {
    return FillTemplate("cmake/templates/odbc.ini.in", {{"ORVAK_DATABASE", database}});
}
