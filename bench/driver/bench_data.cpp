#include "bench_data.h"

#include "odbc_drivers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>

const long CUSTOMER_SIZES[4] = {100, 1000, 100000, 1000000};

namespace {

std::string Sqlite3() {
    static const std::string sqlite3 = FindProgram("sqlite3");
    if (sqlite3.empty())
        Fail("no sqlite3 (Debian package sqlite3)");
    return sqlite3;
}

std::string Query(const std::string &db, const std::string &sql) {
    return MustRun({Sqlite3(), "-batch", "-bail", "-separator", " ", db, sql},
                   {{"PATH", "/usr/bin:/bin"}}, "sqlite3 " + db);
}

StatePick PickState(const std::string &db, const char *order) {
    std::istringstream line(Query(db, std::string("SELECT \"StateOrProvince\", COUNT(*) FROM "
                                                  "\"Customers\" WHERE \"StateOrProvince\" IS NOT "
                                                  "NULL GROUP BY 1 ORDER BY 2 ") +
                                          order + ", 1 LIMIT 1;"));
    StatePick pick;
    line >> pick.state >> pick.rows;
    if (pick.state.empty())
        Fail("no state in " + db);
    return pick;
}

bool Fresh(const std::string &file, const std::string &stamp) {
    return access(file.c_str(), F_OK) == 0 && ReadFileBytes(file + ".stamp") == stamp;
}

} // namespace

StatePick CommonState(const std::string &db) {
    return PickState(db, "DESC");
}
StatePick RareState(const std::string &db) {
    return PickState(db, "ASC");
}

std::string NoIndexDb(const Bench &bench) {
    return bench.Data("customers-100000-noindex.db");
}
std::string NoIndexIni(const Bench &bench) {
    return bench.out + "/odbc-100000-noindex.ini";
}

std::string GeneratedCustomers(const Bench &bench, long count) {
    return MustRun({bench.Program("gen_customers"), std::to_string(count)}, {}, "gen_customers");
}

std::string CustomersSql(const Bench &bench, long count) {
    std::string sql = ReadFileBytes(bench.top + "/data/customers.sql");
    if (sql.empty())
        Fail("cannot read data/customers.sql");
    return sql + "DELETE FROM \"Customers\";\n" + GeneratedCustomers(bench, count);
}

void PrepareData(Bench &bench) {
    bench.sqliteDriver = SqliteOdbcDriver();
    if (bench.sqliteDriver.empty())
        Fail("the SQLite ODBC driver (libsqlite3odbc.so) is missing; install the Debian package "
             "libsqliteodbc");
    mkdir(bench.Data("").c_str(), 0755);
    // The sample data source's driver file, and the servers' drivers.
    std::string drivers = SqliteDriverIni();
    for (const auto &driver : {std::make_pair("PostgreSQL", PostgresOdbcDriver()),
                               std::make_pair("MariaDB", MariadbOdbcDriver())}) {
        if (!driver.second.empty())
            drivers += std::string("\n[") + driver.first + "]\nDriver=" + driver.second + "\n";
    }
    WriteFileBytes(bench.out + "/odbcinst.ini", drivers);

    // A database is made again when the generator or the table changes.
    std::string sources = ReadFileBytes(bench.top + "/bench/gen_customers.c") +
                          ReadFileBytes(bench.top + "/data/customers.sql");
    std::string stamp = std::to_string(std::hash<std::string>()(sources)) + "\n";
    for (long n : CUSTOMER_SIZES) {
        std::string db = bench.SqliteDb(n);
        if (!Fresh(db, stamp)) {
            Log("generating " + std::to_string(n) + " customers");
            std::remove(db.c_str());
            std::remove((db + ".tmp").c_str());
            MustRun({Sqlite3(), "-batch", "-bail", db + ".tmp"}, {{"PATH", "/usr/bin:/bin"}},
                    "loading " + std::to_string(n) + " customers into SQLite",
                    "PRAGMA journal_mode=OFF;\nPRAGMA synchronous=OFF;\n" + CustomersSql(bench, n));
            if (std::rename((db + ".tmp").c_str(), db.c_str()) != 0)
                Fail("cannot rename " + db + ".tmp");
            WriteFileBytes(db + ".stamp", stamp);
        }
        WriteFileBytes(bench.SqliteIni(n), SqliteDataSourceIni(db));
    }
    // The same 100,000 customers without the State index.
    std::string plain = NoIndexDb(bench);
    if (!Fresh(plain, stamp)) {
        WriteFileBytes(plain + ".tmp", ReadFileBytes(bench.SqliteDb(100000)));
        Query(plain + ".tmp", "DROP INDEX \"CustomersByState\"; VACUUM;");
        if (std::rename((plain + ".tmp").c_str(), plain.c_str()) != 0)
            Fail("cannot rename " + plain + ".tmp");
        WriteFileBytes(plain + ".stamp", stamp);
    }
    WriteFileBytes(NoIndexIni(bench), SqliteDataSourceIni(plain));

    Form form = FormBody(bench);
    struct stat info;
    if (stat(form.path.c_str(), &info) != 0 || info.st_size != form.size)
        WriteFileBytes(form.path, MustRun({bench.Program("gen_form"), std::to_string(form.size),
                                           std::to_string(form.fields)},
                                          {}, "gen_form"));
    WriteFileBytes(bench.Data("empty-query.txt"), "");
}

Form FormBody(const Bench &bench) {
    Form form;
    form.path = bench.Data("form-8m.txt");
    return form;
}
