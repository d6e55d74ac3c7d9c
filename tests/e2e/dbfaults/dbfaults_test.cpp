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

#include "listing_support.h"
#include "loopback.h"
#include "odbc_drivers.h"
#include "postgres_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Far beyond what any fault here may take; a run still going is a hang.
const int WATCHDOG_SECONDS = 30;

const std::string ERROR_HEAD =
    "Content-type: text/html\n\n<HTML><BODY>\n<H1><CENTER>Error<HR></CENTER></H1>";

// The coreutils timeout program from PATH, or empty.
std::string TimeoutProgram() {
    const char *path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t colon = std::min(dirs.find(':', at), dirs.size());
        std::string candidate = dirs.substr(at, colon - at) + "/timeout";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = colon + 1;
    }
    return std::string();
}

struct WatchedRun {
    ProcessResult result;
    bool hung = false;
};

// Run the program with `env`; the watchdog kills it when it takes too long.
WatchedRun RunWatched(const Environment &env) {
    static const std::string timeout = TimeoutProgram();
    WatchedRun run;
    if (timeout.empty()) {
        ADD_FAILURE() << "the timeout program is not on PATH";
        return run;
    }
    run.result = RunProcess(
        {timeout, "-s", "KILL", std::to_string(WATCHDOG_SECONDS), ListingProgramPath()}, env);
    // timeout kills its own process group with the program, so a hang shows
    // as its death by SIGKILL (or, from some versions, as status 128 + 9).
    run.hung = run.result.signal == SIGKILL || run.result.exitStatus == 128 + SIGKILL;
    return run;
}

std::string PostgresDsn(int port, const std::string &extra = std::string()) {
    return "[ORVAK]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" + std::to_string(port) +
           "\nDatabase=postgres\nUsername=orvak\nUseDeclareFetch=1\n" + extra;
}

void UsePostgres(const DataSourceFolder &folder, int port, const std::string &extra = "") {
    folder.WriteIni(PostgresDriverIni(), PostgresDsn(port, extra));
}

// The checks every fault shares: no hang, status 0, nothing on standard
// error and a complete error page.
void ExpectErrorPage(const WatchedRun &run) {
    EXPECT_FALSE(run.hung) << "still running after " << WATCHDOG_SECONDS << " s";
    EXPECT_EQ(run.result.signal, 0);
    EXPECT_EQ(run.result.exitStatus, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out.rfind(ERROR_HEAD, 0), 0u) << run.result.out;
    const std::string end = "</FONT></CENTER></BODY></HTML>\n";
    EXPECT_TRUE(run.result.out.size() > end.size() &&
                run.result.out.compare(run.result.out.size() - end.size(), end.size(), end) == 0)
        << "the page is not complete:\n"
        << run.result.out;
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

    struct FaultCase {
        const char *name;
        const DataSourceFolder &source;
        std::string message;
    };
    const std::vector<FaultCase> cases = {
        {"no such data source", noDsn,
         "SQLSTATE IM002: [unixODBC][Driver Manager]Data source name not found and no default "
         "driver specified"},
        {"database file missing", missingFile, "SQLSTATE HY000: [SQLite]connect failed"},
        {"database folder missing", missingFolder, "SQLSTATE HY000: [SQLite]connect failed"},
        {"file that is no database", notDatabase,
         "SQLSTATE HY000: [SQLite]file is not a database (26)"},
        {"database without the table", noTable,
         "SQLSTATE HY000: [SQLite]no such table: Customers (1)"},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = FolderEntries(c.source.Path());
        const std::string database = ReadFileBytes(c.source.Path() + "/customers.db");
        WatchedRun run = RunWatched(c.source.Get("State=CA&OrderBy=City"));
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

TEST_F(PostgresFaults, UnreachableServerGivesTheErrorPageInBoundedTime) {
    // Nothing listens on a port that was free a moment ago.
    const int closedPort = FreeLoopbackPort();
    // A server that takes connections into its backlog and never answers.
    LoopbackSocket silent(true);
    ASSERT_NE(silent.Port(), 0);

    struct FaultCase {
        const char *name;
        int port;
        std::string dsnExtra;
        std::string driverMessage;
    };
    const std::vector<FaultCase> cases = {
        {"closed port", closedPort, "", "Connection refused"},
        // The data source says nothing about timeouts: the login timeout ends it.
        {"server that never answers", silent.Port(), "", "timeout expired"},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        DataSourceFolder source;
        UsePostgres(source, c.port, c.dsnExtra);
        WatchedRun run = RunWatched(source.Get("State=CA"));
        ExpectErrorPage(run);
        EXPECT_EQ(run.result.out.rfind(ERROR_HEAD + "SQLSTATE 08001: ", 0), 0u) << run.result.out;
        EXPECT_NE(run.result.out.find(c.driverMessage), std::string::npos) << run.result.out;
        EXPECT_NE(run.result.out.find("port " + std::to_string(c.port)), std::string::npos)
            << run.result.out;
    }
}

} // namespace
