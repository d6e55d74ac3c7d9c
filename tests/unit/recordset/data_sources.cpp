/*
 * Makes the four data sources on demand and owns the servers behind them. GetDataSource looks a
 * name up in its cache and otherwise runs the maker for it, which reports trouble in the source's
 * skipReason or problem, and the outcome, good or bad, is kept for later calls. The makers put
 * running servers into the pointers below, which ServerOf reads to stop and restart them and
 * ReleaseDataSources clears. So ServerOf finds a server only after GetDataSource has made its
 * source, and only until the release.
 */
#include "data_sources.h"

#include "loopback.h"
#include "mariadb_server.h"
#include "odbc_drivers.h"
#include "pgbouncer_server.h"
#include "postgres_server.h"

#include <cstdlib>
#include <map>
#include <memory>

namespace {

// The last statement gets its terminator too: {"A", "B"} becomes "A;\nB;\n", and an empty list
// gives an empty text.
std::string Joined(const std::vector<std::string> &statements) {
    std::string sql;
    for (const std::string &statement : statements)
        sql += statement + ";\n";
    return sql;
}

// A port of 127.0.0.1 on which nothing listens while the test program runs.
int ClosedPort() {
    // Static, so the socket is made on the first call and lives on after the return; the
    // unreachable PostgreSQL and MariaDB connect strings therefore name the same port.
    static LoopbackSocket closed(false);
    return closed.Port();
}

// Null until a maker has started the server, and still null when it could not. The two PostgreSQL
// servers are separate, so a test that stops one leaves the other source running.
std::unique_ptr<PostgresServer> postgres;
std::unique_ptr<PostgresServer> pooledPostgres;
std::unique_ptr<PgbouncerServer> pgbouncer;
std::unique_ptr<MariadbServer> mariadb;

// A plain city name is not valid JSON, so json([City]) raises at the row that evaluates it. The
// null pausing table makes the timeout test return early.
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
std::string PostgresConnect(int port, const std::string &login = "Username=orvak") {
    // With Fetch=2 the five customers arrive as 2, 2 and 1 rows, so a failure or a close can fall
    // between two fetches.
    return "ODBC;DRIVER=PostgreSQL;Servername=127.0.0.1;Port=" + std::to_string(port) +
           ";Database=postgres;" + login + ";UseDeclareFetch=1;Fetch=2";
}

DataSource PostgresSource(const std::string &name) {
    // The failing value is a scalar subquery of two rows, an error only once it is evaluated. The
    // tests replace %d with the seconds to sleep. The connect string stays empty until a server
    // runs and its port is known.
    return {name,
            {'"', "08001", "Connection refused", "42P01", "does not exist",
             "(SELECT [City] UNION ALL SELECT 'b')",
             "(SELECT [Customers].* FROM [Customers], (SELECT pg_sleep(%d)) AS "
             "[Pause]) AS [Paused]",
             false},
            "",
            PostgresConnect(ClosedPort()),
            "",
            ""};
}

// A server of the test's own with the table made; null and the source's
// skip reason or problem filled when it cannot be had.
std::unique_ptr<PostgresServer> StartPostgres(const std::vector<std::string> &statements,
                                              DataSource &source) {
    const std::string bin = PostgresBinFolder();
    // Missing programs or a missing driver give a skip reason; from the start of the server on, a
    // failure is a problem, which fails the tests instead of skipping them.
    if (bin.empty()) {
        source.skipReason = "the PostgreSQL server programs (initdb, pg_ctl, psql under "
                            "/usr/lib/postgresql/*/bin) are not installed";
        return nullptr;
    }
    if (PostgresOdbcDriver().empty()) {
        source.skipReason = "the psqlODBC driver (psqlodbca.so) is not installed";
        return nullptr;
    }
    std::unique_ptr<PostgresServer> server = PostgresServer::Start(bin, "orvak", source.problem);
    if (!server)
        return nullptr;
    ProcessResult made = server->Psql("postgres", Joined(statements));
    // The server is returned even when its table could not be made; the problem set here stops the
    // test fixture before it connects.
    if (made.exitStatus != 0)
        source.problem = "making the table failed: " + made.err;
    return server;
}

DataSource MakePostgres(const std::vector<std::string> &statements) {
    DataSource source = PostgresSource("postgres");
    postgres = StartPostgres(statements, source);
    if (postgres)
        source.connect = PostgresConnect(postgres->Port());
    return source;
}

// The same server reached through pgbouncer in transaction mode, with a
// password, as the documented recipe sets it up.
DataSource MakePgbouncer(const std::vector<std::string> &statements) {
    DataSource source = PostgresSource("pgbouncer");
    // Checked first, so that no PostgreSQL server is started when there is no pgbouncer to put
    // before it.
    if (PgbouncerProgram().empty()) {
        source.skipReason = PGBOUNCER_MISSING;
        return source;
    }
    pooledPostgres = StartPostgres(statements, source);
    if (!pooledPostgres)
        return source;
    // psqlODBC sets the statement timeout with a SET on its session, which
    // in transaction mode lands on whichever server connection runs it: the
    // role carries the bound instead.
    const char *timeout = std::getenv("ORVAK_STATEMENT_TIMEOUT");
    // A role's setting applies to sessions begun after it, so this runs before pgbouncer starts
    // and connects. A variable of "2" gives '2s'; unset, the bound is '10s'.
    ProcessResult bounded = pooledPostgres->Psql(
        "postgres", "ALTER ROLE orvak SET statement_timeout = '" +
                        std::to_string(timeout ? std::atoi(timeout) : 10) + "s';\n");
    if (bounded.exitStatus != 0) {
        source.problem = "bounding the role's statements failed: " + bounded.err;
        return source;
    }
    PgbouncerSettings settings;
    settings.serverPort = pooledPostgres->Port();
    settings.user = "orvak";
    settings.password = "pooled-secret";
    pgbouncer = PgbouncerServer::Start(settings, source.problem);
    if (pgbouncer)
        source.connect =
            PostgresConnect(pgbouncer->Port(), "Username=orvak;Password=" + settings.password);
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
    // Looked at only when the server programs are there, so the first reason found is not
    // overwritten.
    if (source.skipReason.empty() && MariadbOdbcDriver().empty())
        source.skipReason = "the MariaDB ODBC connector (libmaodbc.so, Debian package "
                            "odbc-mariadb) is not installed";
    if (!source.skipReason.empty())
        return source;
    mariadb = MariadbServer::Start(source.problem);
    if (!mariadb)
        return source;
    ProcessResult made = mariadb->CreateDatabase("orvak", "orvak");
    // Runs only if the database was made, so the one check below covers both steps and reports the
    // error of the one that failed.
    if (made.exitStatus == 0)
        made = mariadb->Sql("orvak", Joined(statements));
    if (made.exitStatus != 0)
        source.problem = "making the table failed: " + made.err;
    source.connect = MariadbConnect(mariadb->Port());
    return source;
}

} // namespace

// These names become parts of test names, so they must keep to letters, digits and underscores. A
// name without a branch in GetDataSource yields a problem, and its tests fail.
std::vector<std::string> DataSourceNames() {
    return {"sqlite", "postgres", "mariadb", "pgbouncer"};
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
    else if (name == "pgbouncer")
        source = MakePgbouncer(statements);
    else
        source.problem = "no data source " + name;
    // The fixture keeps a pointer to the returned source; that holds because a std::map does not
    // move its elements when others are added. Statements passed on later calls for the same name
    // are ignored.
    return made.emplace(name, source).first->second;
}

// For "pgbouncer" this switches the PostgreSQL server behind it, while pgbouncer itself stays up.
// The functions hold plain pointers, so they must not be called after ReleaseDataSources.
ServerSwitch ServerOf(const std::string &name) {
    PostgresServer *pg = name == "postgres"    ? postgres.get()
                         : name == "pgbouncer" ? pooledPostgres.get()
                                               : nullptr;
    if (pg)
        return {[pg] { return pg->Stop(); },
                [pg](std::string &problem) { return pg->Restart(problem); }};
    MariadbServer *maria = name == "mariadb" ? mariadb.get() : nullptr;
    if (maria)
        return {[maria] { return maria->Stop(); },
                [maria](std::string &problem) { return maria->Restart(problem); }};
    return {};
}

void ReleaseDataSources() {
    // pgbouncer goes before the server it connects to. Resetting a null pointer does nothing, so
    // sources that were never made need no check. The cached sources remain, so asking for one
    // afterwards does not start its server again.
    pgbouncer.reset();
    pooledPostgres.reset();
    postgres.reset();
    mariadb.reset();
}
