// Database faults end to end: the built program against data sources that
// fail, each run under a watchdog that kills it and reports a hang. Every
// fault must give the "Error" page with the driver's message (shown as
// text), exit status 0, nothing on standard error, in bounded time, and
// leave the data source's folder as it was: a missing database is never
// created.
//
// PostgreSQL runs need the psqlODBC driver; the stopped server needs the
// server's programs as well. Without them those tests are skipped with a
// message. A server that accepts connections and never answers is bounded
// by the login timeout the recordset sets on every connection.
//
// The persistent worker keeps its connection across requests: it must never
// serve a database file that has been replaced or removed, and a server
// process that stops answering costs a request the statement timeout, not
// as long as it is stopped.

#include "dbfaults_support.h"
#include "failure_log.h"
#include "listing_servers.h"
#include "listing_support.h"
#include "loopback.h"
#include "mariadb_server.h"
#include "odbc_drivers.h"
#include "persistent_worker.h"
#include "postgres_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The Customers table of an older layout, without StateOrProvince.
std::string NarrowCustomersSql() {
    return "CREATE TABLE \"Customers\" (\"CustomerID\" INTEGER PRIMARY KEY, \"CompanyName\" "
           "TEXT, \"ContactFirstName\" TEXT, \"ContactLastName\" TEXT, \"BillingAddress\" "
           "TEXT, \"City\" TEXT, \"PostalCode\" TEXT, \"Country\" TEXT, \"ContactTitle\" "
           "TEXT, \"PhoneNumber\" TEXT, \"FaxNumber\" TEXT, \"EmailAddress\" TEXT, \"Notes\" "
           "TEXT, \"LevelOfExperience\" TEXT);\n";
}

TEST(SqliteSourceFaults, EachGivesTheErrorPageAndCreatesNothing) {
    DataSourceFolder noDsn;
    noDsn.WriteIni(SqliteDriverIni(),
                   "[OTHER]\nDriver=SQLite3\nDatabase=" + noDsn.Path() + "/other.db\n");
    DataSourceFolder missingFile;
    missingFile.UseSqlite(missingFile.Path() + "/customers.db");
    DataSourceFolder missingFolder;
    missingFolder.UseSqlite(missingFolder.Path() + "/gone/customers.db");
    DataSourceFolder notDatabase;
    WriteFileBytes(notDatabase.Path() + "/customers.db", "State=CA&OrderBy=City\n");
    notDatabase.UseSqlite(notDatabase.Path() + "/customers.db");
    DataSourceFolder noTable;
    noTable.UseSqlite(noTable.MakeSqliteDatabase("customers.db", "CREATE TABLE \"Other\" (a);\n"));
    // SQLite reads a quoted name it does not know as a text: the listed
    // state would be that text in every row, and a State filter of that
    // text would list every customer.
    DataSourceFolder noColumn;
    noColumn.UseSqlite(noColumn.MakeSqliteDatabase(
        "customers.db", NarrowCustomersSql() + "INSERT INTO \"Customers\" (\"CustomerID\", "
                                               "\"CompanyName\") VALUES (1, 'Alpha');\n"));

    struct FaultCase {
        const char *name;
        const DataSourceFolder &source;
        std::string message;
        const char *query;
    };
    const std::vector<FaultCase> cases = {
        {"no such data source", noDsn,
         "SQLSTATE IM002: [unixODBC][Driver Manager]Data source name not found and no default "
         "driver specified",
         nullptr},
        {"database file missing", missingFile, "SQLSTATE HY000: [SQLite]connect failed", nullptr},
        {"database folder missing", missingFolder, "SQLSTATE HY000: [SQLite]connect failed",
         nullptr},
        {"file that is no database", notDatabase,
         "SQLSTATE HY000: [SQLite]file is not a database (26)", nullptr},
        {"database without the table", noTable,
         "SQLSTATE HY000: [SQLite]no such table: Customers (1)", nullptr},
        {"table without a listed column", noColumn,
         "The result set has no column named StateOrProvince", nullptr},
        {"state named as the missing column", noColumn,
         "The result set has no column named StateOrProvince", "State=StateOrProvince"},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = FolderEntries(c.source.Path());
        const std::string database = ReadFileBytes(c.source.Path() + "/customers.db");
        WatchedRun run = RunWatched(c.source.Get(c.query ? c.query : "State=CA&OrderBy=City"));
        ExpectErrorPage(run);
        EXPECT_EQ(run.result.out, ErrorPage("Error", c.message));
        EXPECT_EQ(FolderEntries(c.source.Path()), before) << "the run left a file behind";
        EXPECT_TRUE(ReadFileBytes(c.source.Path() + "/customers.db") == database);
    }
    struct stat info;
    EXPECT_NE(stat((missingFolder.Path() + "/gone").c_str(), &info), 0);
}

class PostgresFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        if (PostgresOdbcDriver().empty())
            GTEST_SKIP() << "Skipping the PostgreSQL fault tests: the psqlODBC driver "
                            "(psqlodbca.so) is not installed";
    }
};

TEST_F(PostgresFaults, ServerStoppedBeforeTheRequest) {
    const std::string bin = PostgresBinFolder();
    if (bin.empty())
        GTEST_SKIP() << "Skipping the stopped-server test: the PostgreSQL server programs "
                        "(initdb, pg_ctl, psql under /usr/lib/postgresql/*/bin) are not installed";
    std::string problem;
    std::unique_ptr<PostgresServer> server = PostgresServer::Start(bin, "orvak", problem);
    ASSERT_NE(server, nullptr) << problem;
    ProcessResult loaded = server->Psql("postgres", SampleDataSql());
    ASSERT_EQ(loaded.exitStatus, 0) << loaded.err;
    DataSourceFolder source;
    UsePostgres(source, server->Port());

    // The same data source serves the listing while the server runs.
    WatchedRun running = RunWatched(source.Get("State=CA"));
    EXPECT_EQ(running.result.exitStatus, 0);
    EXPECT_EQ(Count(running.result.out, "\nCA</TD>"), 6u) << running.result.out;

    ASSERT_TRUE(server->Stop());
    WatchedRun stopped = RunWatched(source.Get("State=CA"));
    ExpectErrorPage(stopped);
    EXPECT_EQ(stopped.result.out.rfind(ERROR_HEAD + "SQLSTATE 08001: ", 0), 0u)
        << stopped.result.out;
    EXPECT_NE(stopped.result.out.find("Connection refused"), std::string::npos)
        << stopped.result.out;
}

// A server that takes the connection and never speaks waits out the login
// timeout: by default the statement timeout when that is shorter than 10 s
// (so that a front end's read timeout above the statement timeout covers
// the connect too), or ORVAK_LOGIN_TIMEOUT. libpq waits at least 2 s.
TEST_F(PostgresFaults, UnreachableServerGivesTheErrorPageInBoundedTime) {
    // Nothing listens on a port that was free a moment ago.
    const int closedPort = FreeLoopbackPort();
    // A server that takes connections into its backlog and never answers.
    LoopbackSocket silent(true);
    ASSERT_NE(silent.Port(), 0);

    struct FaultCase {
        const char *name;
        int port;
        Environment settings;
        std::string driverMessage;
        double least, most; // seconds the error page may take
    };
    const std::vector<FaultCase> cases = {
        {"closed port", closedPort, {{"ORVAK_CONNECT_RETRY", "0"}}, "Connection refused", 0, 2},
        // The data source says nothing about timeouts: the login timeout ends it.
        {"server that never answers", silent.Port(), {}, "timeout expired", 9.5, 13},
        {"server that never answers, statement timeout 3 s",
         silent.Port(),
         {{"ORVAK_STATEMENT_TIMEOUT", "3"}},
         "timeout expired",
         2.5,
         4.9},
        {"server that never answers, login timeout 2 s",
         silent.Port(),
         {{"ORVAK_LOGIN_TIMEOUT", "2"}, {"ORVAK_STATEMENT_TIMEOUT", "30"}},
         "timeout expired",
         1.5,
         4},
        // Not retried: a server that did not answer in time is not asked again.
        {"server that never answers, login timeout 2 s, long connect retry",
         silent.Port(),
         {{"ORVAK_LOGIN_TIMEOUT", "2"}, {"ORVAK_CONNECT_RETRY", "30"}},
         "timeout expired",
         1.5,
         4},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        DataSourceFolder source;
        UsePostgres(source, c.port);
        Environment env = source.Get("State=CA");
        for (const auto &setting : c.settings)
            env[setting.first] = setting.second;
        const auto start = std::chrono::steady_clock::now();
        WatchedRun run = RunWatched(env);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ExpectErrorPage(run);
        EXPECT_EQ(run.result.out.rfind(ERROR_HEAD + "SQLSTATE 08001: ", 0), 0u) << run.result.out;
        EXPECT_NE(run.result.out.find(c.driverMessage), std::string::npos) << run.result.out;
        EXPECT_NE(run.result.out.find("port " + std::to_string(c.port)), std::string::npos)
            << run.result.out;
        EXPECT_GE(took, c.least);
        EXPECT_LE(took, c.most);
        std::printf("%s: the error page after %.2f s\n", c.name, took);
    }
}

// A replacement of the sample database: the same customers less those of
// one state, so that every listing shows which file served it.
std::string SampleWithout(const std::string &state) {
    return SampleDataSql() + "DELETE FROM \"Customers\" WHERE \"StateOrProvince\" = '" + state +
           "';\n";
}

struct FileStep {
    const char *name;
    void (*act)(const DataSourceFolder &source, const std::string &database);
    bool listing; // a listing page; else the error page
};

void MakeInPlace(const DataSourceFolder &source, const std::string &database,
                 const std::string &sql) {
    std::remove((database + ".new").c_str());
    source.MakeSqliteDatabase("orvak.db.new", sql);
    chmod((database + ".new").c_str(), 0644);
    ASSERT_EQ(std::rename((database + ".new").c_str(), database.c_str()), 0);
}

TEST(PersistentSqliteWorker, ServesTheFileItsDataSourceNamesNow) {
    std::string problem;
    const std::vector<std::string> asWorker = AsWorkerUser(problem);
    if (!problem.empty())
        GTEST_SKIP() << "Skipping the persistent worker test: " << problem;
    DataSourceFolder source;
    chmod(source.Path().c_str(), 0755);
    const std::string database = source.Path() + "/orvak.db";
    MakeInPlace(source, database, SampleDataSql());
    source.UseSqlite(database);
    PersistentWorker worker(source.With({}));
    ASSERT_EQ(worker.Problem(), "");

    const std::vector<FileStep> steps = {
        {"as started", [](const DataSourceFolder &, const std::string &) {}, true},
        {"replaced by a rename",
         [](const DataSourceFolder &s, const std::string &db) {
             MakeInPlace(s, db, SampleWithout("WA"));
         },
         true},
        {"replaced again",
         [](const DataSourceFolder &s, const std::string &db) {
             MakeInPlace(s, db, SampleWithout("CA"));
         },
         true},
        {"removed", [](const DataSourceFolder &, const std::string &db) { unlink(db.c_str()); },
         false},
        {"back again",
         [](const DataSourceFolder &s, const std::string &db) {
             MakeInPlace(s, db, SampleDataSql());
         },
         true},
        {"made unreadable",
         [](const DataSourceFolder &, const std::string &db) { chmod(db.c_str(), 0); }, false},
        {"readable again",
         [](const DataSourceFolder &, const std::string &db) { chmod(db.c_str(), 0644); }, true},
    };
    for (const FileStep &step : steps) {
        SCOPED_TRACE(step.name);
        step.act(source, database);
        for (const char *query : {"State=WA", "State=CA&OrderBy=City", ""}) {
            SCOPED_TRACE(query);
            const std::string expected = CgiPage(source, query, asWorker);
            EXPECT_EQ(expected.rfind(ERROR_HEAD, 0) != 0, step.listing) << expected;
            PersistentWorker::Reply reply = worker.Request(RequestParams(source, query), 30);
            ASSERT_EQ(reply.error, "");
            EXPECT_EQ(reply.out, expected);
            EXPECT_EQ(CheckFailureLog("orvak3", reply.out, reply.err), "");
        }
    }
    ExpectCleanEnd(worker);
}

// A kept connection whose serving process stops (the PostgreSQL backend,
// the MariaDB server) costs one request the statement timeout, not as long
// as it is stopped, and the next request connects afresh.
class StoppedServer : public ::testing::TestWithParam<std::string> {};

TEST_P(StoppedServer, OfAKeptConnectionCostsTheStatementTimeout) {
    std::unique_ptr<ListingServer> server = MakeListingServer(GetParam());
    std::string problem = server->Missing();
    const std::vector<std::string> asWorker = AsWorkerUser(problem);
    if (!problem.empty())
        GTEST_SKIP() << "Skipping the stopped " << GetParam() << " server test: " << problem;
    ASSERT_TRUE(server->Start(problem)) << problem;
    DataSourceFolder source;
    chmod(source.Path().c_str(), 0755);
    source.WriteIni(server->DriverIni(), server->Dsn("orvak", "orvak"));
    const int timeout = 2;
    PersistentWorker worker(source.With({{"ORVAK_STATEMENT_TIMEOUT", std::to_string(timeout)}}));
    ASSERT_EQ(worker.Problem(), "");

    const std::string query = "State=CA";
    const std::string listing = CgiPage(source, query, asWorker);
    ASSERT_EQ(Count(listing, "\nCA</TD>"), 6u) << listing;
    PersistentWorker::Reply first = worker.Request(RequestParams(source, query), 30);
    ASSERT_EQ(first.error, "");
    EXPECT_EQ(first.out, listing);

    const pid_t serving = server->KeptConnectionProcess();
    ASSERT_GT(serving, 0) << "the worker's connection is not the one the server serves";
    ASSERT_TRUE(SuspendProcess(serving));
    PersistentWorker::Reply stopped = worker.Request(RequestParams(source, query), 40);
    kill(serving, SIGCONT);
    ASSERT_EQ(stopped.error, "") << "the request waited on the stopped server";
    std::printf("a request on the stopped %s server took %.2f s (timeout %d s)\n",
                GetParam().c_str(), stopped.seconds, timeout);
    const ListingServer::Said said = server->StoppedKeptConnection();
    EXPECT_EQ(stopped.out.rfind(ERROR_HEAD + "SQLSTATE " + said.state + ": ", 0), 0u)
        << stopped.out;
    EXPECT_NE(stopped.out.find(said.words), std::string::npos) << stopped.out;
    // Bounded: the timeout and the watchdog's second, with room for a slow
    // machine, never the 40 s the request was given.
    EXPECT_LT(stopped.seconds, timeout + 10.0);

    // The connection was dropped: the next request connects afresh.
    PersistentWorker::Reply next = worker.Request(RequestParams(source, query), 30);
    ASSERT_EQ(next.error, "");
    EXPECT_EQ(next.out, listing);
    ExpectCleanEnd(worker);
}

INSTANTIATE_TEST_SUITE_P(Servers, StoppedServer, ::testing::ValuesIn(ListingServerNames()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             return info.param;
                         });

} // namespace
