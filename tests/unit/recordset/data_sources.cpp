#include "data_sources.h"

#include "loopback.h"
#include "mariadb_server.h"
#include "odbc_drivers.h"
#include "postgres_server.h"

#include <map>
#include <memory>

namespace {

std::string Joined(const std::vector<std::string> &statements) {
    std::string sql;
    for (const std::string &statement : statements)
        sql += statement + ";\n";
    return sql;
}

// A port of 127.0.0.1 on which nothing listens while the test program runs.
int ClosedPort() {
    static LoopbackSocket closed(false);
    return closed.Port();
}

std::unique_ptr<PostgresServer> postgres;
std::unique_ptr<MariadbServer> mariadb;

DataSource MakeSqlite() {
    // The test program's own database (DSN ORVAK), made by its environment.
    return {
        "sqlite",
        {'"', "HY000", "connect failed", "HY000", "no such table", "json([City])", nullptr, false},
        "ODBC;DSN=ORVAK",
        "ODBC;DSN=ORVAK_MISSING",
        "",
        ""};
}

// Declare/fetch with two rows a round trip, so results stream in many.
std::string PostgresConnect(int port) {
    return "ODBC;DRIVER=PostgreSQL;Servername=127.0.0.1;Port=" + std::to_string(port) +
           ";Database=postgres;Username=orvak;UseDeclareFetch=1;Fetch=2";
}

DataSource MakePostgres(const std::vector<std::string> &statements) {
    DataSource source = {"postgres",
                         {'"', "08001", "Connection refused", "42P01", "does not exist",
                          "(SELECT [City] UNION ALL SELECT 'b')",
                          "(SELECT [Customers].* FROM [Customers], (SELECT pg_sleep(%d)) AS "
                          "[Pause]) AS [Paused]",
                          false},
                         "",
                         PostgresConnect(ClosedPort()),
                         "",
                         ""};
    const std::string bin = PostgresBinFolder();
    if (bin.empty()) {
        source.skipReason = "the PostgreSQL server programs (initdb, pg_ctl, psql under "
                            "/usr/lib/postgresql/*/bin) are not installed";
        return source;
    }
    if (PostgresOdbcDriver().empty()) {
        source.skipReason = "the psqlODBC driver (psqlodbca.so) is not installed";
        return source;
    }
    postgres = PostgresServer::Start(bin, "orvak", source.problem);
    if (!postgres)
        return source;
    ProcessResult made = postgres->Psql("postgres", Joined(statements));
    if (made.exitStatus != 0)
        source.problem = "making the table failed: " + made.err;
    source.connect = PostgresConnect(postgres->Port());
    return source;
}

// The connector's forward-only, no-cache mode: rows stream from the server
// where the connector offers it.
std::string MariadbConnect(int port) {
    return "ODBC;DRIVER=MariaDB;Server=127.0.0.1;Port=" + std::to_string(port) +
           ";Database=orvak;User=orvak;CHARSET=utf8mb4;FORWARDONLY=1;NO_CACHE=1";
}

DataSource MakeMariadb(const std::vector<std::string> &statements) {
    DataSource source = {"mariadb",
                         {'`', "HY000", "Can't connect", "42S02", "doesn't exist",
                          "(SELECT [City] UNION ALL SELECT 'b')",
                          "(SELECT [Customers].* FROM [Customers], (SELECT SLEEP(%d)) AS "
                          "[Pause]) AS [Paused]",
                          true},
                         "",
                         MariadbConnect(ClosedPort()),
                         "",
                         ""};
    source.skipReason = MariadbProgramsMissing();
    if (source.skipReason.empty() && MariadbOdbcDriver().empty())
        source.skipReason = "the MariaDB ODBC connector (libmaodbc.so, Debian package "
                            "odbc-mariadb) is not installed";
    if (!source.skipReason.empty())
        return source;
    mariadb = MariadbServer::Start(source.problem);
    if (!mariadb)
        return source;
    ProcessResult made = mariadb->CreateDatabase("orvak", "orvak");
    if (made.exitStatus == 0)
        made = mariadb->Sql("orvak", Joined(statements));
    if (made.exitStatus != 0)
        source.problem = "making the table failed: " + made.err;
    source.connect = MariadbConnect(mariadb->Port());
    return source;
}

} // namespace

std::vector<std::string> DataSourceNames() {
    return {"sqlite", "postgres", "mariadb"};
}

const DataSource &GetDataSource(const std::string &name,
                                const std::vector<std::string> &statements) {
    static std::map<std::string, DataSource> made;
    auto found = made.find(name);
    if (found != made.end())
        return found->second;
    DataSource source;
    if (name == "sqlite")
        source = MakeSqlite();
    else if (name == "postgres")
        source = MakePostgres(statements);
    else if (name == "mariadb")
        source = MakeMariadb(statements);
    else
        source.problem = "no data source " + name;
    return made.emplace(name, source).first->second;
}

void ReleaseDataSources() {
    postgres.reset();
    mariadb.reset();
}
