// Reading connect strings and the odbc.ini and odbcinst.ini entries they name.

#include "connect_text.h"
#include "framework/ascii.h"
#include "framework/connect_syntax.h"

#include <odbcinst.h>

#include <cstring>

// The mark is matched case-sensitively and only at the very start: "ODBC;DSN=a" gives "DSN=a",
// while "odbc;DSN=a" comes back unchanged.
std::string ConnectStringOf(const std::string &given) {
    return given.compare(0, 5, "ODBC;") == 0 ? given.substr(5) : given;
}

// Walks the text piece by piece from `at`, each piece ending at a ';'. `value` is written only on
// a match, so a caller's earlier content survives a false return.
bool ConnectAttribute(const std::string &connect, const char *keyword, std::string &value) {
    const char *text = connect.data();
    const size_t size = connect.size();
    bool found = false;
    size_t at = 0;
    while (at < size) {
        size_t equals = connect.find('=', at);
        size_t semicolon = connect.find(';', at);
        // npos is the largest size_t, so a last piece with no ';' after it still passes as a key
        // with a value.
        if (equals == std::string::npos || semicolon < equals) {
            // A piece without a value (or an empty one): skip it.
            if (semicolon == std::string::npos)
                break;
            at = semicolon + 1;
            continue;
        }
        size_t keyStart = at, keyEnd = equals;
        while (keyStart < keyEnd && ConnectBlank(text[keyStart]))
            ++keyStart;
        while (keyEnd > keyStart && ConnectBlank(text[keyEnd - 1]))
            --keyEnd;
        const std::string key = connect.substr(keyStart, keyEnd - keyStart);
        const size_t valueStart = equals + 1;
        const size_t valueEnd = ConnectValueEnd(text, size, valueStart, false);
        std::string braced;
        if (valueStart < size && text[valueStart] == '{') {
            // Inside the braces, "}}" stands for one "}".
            size_t close =
                valueEnd > valueStart + 1 && text[valueEnd - 1] == '}' ? valueEnd - 1 : valueEnd;
            // The closing brace lies outside the loop, so a '}' met here is the first of a pair:
            // it is copied and its twin skipped, turning "{a}}b}" into "a}b".
            for (size_t i = valueStart + 1; i < close; ++i) {
                braced += text[i];
                if (text[i] == '}')
                    ++i;
            }
        }
        // The first occurrence counts, as in the driver manager.
        if (!found && AsciiEqualNoCase(key.c_str(), keyword)) {
            value = valueStart < size && text[valueStart] == '{'
                        ? braced
                        : connect.substr(valueStart, valueEnd - valueStart);
            found = true;
        }
        // Whatever follows a closing brace, up to the next ';', is dropped.
        size_t next = connect.find(';', valueEnd);
        if (next == std::string::npos)
            break;
        at = next + 1;
    }
    return found;
}

// DSN is asked for first, so it wins over a DRIVER beside it. The empty result for a driver alone
// makes ProfileAttribute return false without reading any file.
std::string DsnOf(const std::string &connect) {
    std::string dsn;
    if (ConnectAttribute(connect, "DSN", dsn))
        return dsn;
    std::string driver;
    if (ConnectAttribute(connect, "DRIVER", driver) || ConnectAttribute(connect, "FILEDSN", driver))
        return std::string();
    return "DEFAULT";
}

bool ProfileAttribute(const char *file, const std::string &section, const char *keyword,
                      std::string &value) {
    if (section.empty())
        return false;
    char text[1024] = "";
    int length = SQLGetPrivateProfileString(section.c_str(), keyword, "", text, sizeof text, file);
    // The default passed above is empty, so a missing entry and an empty one both end here, with
    // `value` untouched.
    if (length <= 0 || text[0] == '\0')
        return false;
    value = text;
    return true;
}

// An attribute that is present but empty in the connect text still counts as found, so
// "Database=;" hides the DSN's entry.
bool DataSourceAttribute(const std::string &connect, const char *keyword, std::string &value) {
    if (ConnectAttribute(connect, keyword, value))
        return true;
    return ProfileAttribute("odbc.ini", DsnOf(connect), keyword, value);
}

bool DriverLibraryOf(const std::string &connect, std::string &library) {
    std::string driver;
    if (!ConnectAttribute(connect, "DRIVER", driver) &&
        !ProfileAttribute("odbc.ini", DsnOf(connect), "Driver", driver))
        return false;
    // A slash marks a file path, taken as it stands; a bare name such as "SQLite3" is looked up as
    // a section of odbcinst.ini instead.
    if (driver.find('/') != std::string::npos) {
        library = driver;
        return true;
    }
    return ProfileAttribute("odbcinst.ini", driver, "Driver", library);
}
