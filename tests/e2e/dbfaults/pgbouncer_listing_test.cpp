// The listing through pgbouncer in transaction mode, set up as the documented
// recipe: every page byte for byte the page of a direct connection, as a CGI
// run and from persistent workers that outnumber the server connections
// pgbouncer may open. Each worker logs in to pgbouncer at most once (no
// failure on its kept connection made it connect again), and the server
// never has more client backends than the pool. Skipped with a message where
// pgbouncer is not installed.

#include "dbfaults_support.h"
#include "odbc_drivers.h"
#include "pgbouncer_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const int WORKERS = 4;
const int POOL_SIZE = 2; // fewer server connections than workers
const int ROUNDS = 20;   // of every query, per client thread

struct PooledDsnCase {
    const char *name;
    std::string options; // odbc.ini lines after the login
};

TEST(PgbouncerListing, PagesAreTheDirectOnesByteForByte) {
    std::string problem;
    if (PgbouncerProgram().empty())
        problem = PGBOUNCER_MISSING;
    if (problem.empty())
        problem = PostgresMissing();
    const std::string bin = PostgresBinFolder();
    const std::vector<std::string> asWorker = AsWorkerUser(problem);
    if (!problem.empty())
        GTEST_SKIP() << "Skipping the listing through pgbouncer: " << problem;
    std::unique_ptr<PostgresServer> server = PostgresServer::Start(bin, "orvak", problem);
    ASSERT_NE(server, nullptr) << problem;
    // The statement timeout on the role, as the recipe says: psqlODBC's own
    // SET would land on whichever server connection runs it.
    ProcessResult loaded = server->Psql(
        "postgres", SampleDataSql() + "ALTER ROLE orvak SET statement_timeout = '10s';\n");
    ASSERT_EQ(loaded.exitStatus, 0) << loaded.err;
    PgbouncerSettings settings;
    settings.serverPort = server->Port();
    settings.user = "orvak";
    settings.password = "pooled-secret";
    settings.poolSize = POOL_SIZE;
    std::unique_ptr<PgbouncerServer> bouncer = PgbouncerServer::Start(settings, problem);
    ASSERT_NE(bouncer, nullptr) << problem;

    DataSourceFolder direct;
    chmod(direct.Path().c_str(), 0755);
    UsePostgres(direct, server->Port(), "Fetch=100\n");
    const std::vector<std::string> queries = {
        "State=WA", "State=CA&OrderBy=City", "",
        "State=XX", "OrderBy=CompanyName",   "State=QC&OrderBy=ContactLastName"};
    std::map<std::string, std::string> expected;
    for (const std::string &query : queries) {
        expected[query] = CgiPage(direct, query, asWorker);
        if (query == "State=XX")
            ASSERT_EQ(expected[query], ErrorPage("Query results", "No records found<BR>"));
        else
            ASSERT_NE(expected[query].find("<TABLE "), std::string::npos) << expected[query];
    }

    const std::vector<PooledDsnCase> cases = {
        {"rows through a cursor (UseDeclareFetch=1), as the sample DSN",
         "UseDeclareFetch=1\nFetch=100\n"},
        {"whole results (UseDeclareFetch=0) without server-side prepare",
         "UseDeclareFetch=0\nUseServerSidePrepare=0\n"},
    };
    for (const PooledDsnCase &c : cases) {
        SCOPED_TRACE(c.name);
        DataSourceFolder pooled;
        chmod(pooled.Path().c_str(), 0755);
        pooled.WriteIni(PostgresDriverIni(),
                        "[ORVAK]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" +
                            std::to_string(bouncer->Port()) +
                            "\nDatabase=postgres\nUsername=orvak\nPassword=" + settings.password +
                            "\n" + c.options);

        for (const std::string &query : queries) {
            SCOPED_TRACE("CGI run: " + query);
            WatchedRun run = RunWatched(pooled.Get(query));
            EXPECT_FALSE(run.hung);
            EXPECT_EQ(run.result.exitStatus, 0);
            EXPECT_EQ(run.result.err, "");
            EXPECT_EQ(run.result.out, expected[query]);
        }

        const size_t loginsBefore = bouncer->Logins();
        PersistentWorker workers(pooled.With({}), WORKERS);
        ASSERT_EQ(workers.Problem(), "");
        std::atomic<int> same(0), differing(0);
        std::mutex mutex;
        std::string firstDiffering;
        std::vector<std::thread> clients;
        for (int i = 0; i < WORKERS; ++i) {
            clients.emplace_back([&] {
                for (int round = 0; round < ROUNDS; ++round) {
                    for (const std::string &query : queries) {
                        PersistentWorker::Reply reply =
                            workers.Request(RequestParams(pooled, query), WATCHDOG_SECONDS);
                        if (reply.error.empty() && reply.err.empty() &&
                            reply.out == expected.at(query)) {
                            ++same;
                        } else {
                            ++differing;
                            std::lock_guard<std::mutex> lock(mutex);
                            if (firstDiffering.empty())
                                firstDiffering = query + ": " + reply.error + reply.err + "\n" +
                                                 reply.out.substr(0, 400);
                        }
                    }
                }
            });
        }
        for (std::thread &client : clients)
            client.join();
        EXPECT_EQ(differing, 0) << firstDiffering;
        EXPECT_EQ(same, WORKERS * ROUNDS * static_cast<int>(queries.size()));
        EXPECT_LE(bouncer->Logins() - loginsBefore, static_cast<size_t>(WORKERS))
            << "a worker connected again: " << bouncer->Log();
        EXPECT_LE(ClientBackends(*server).size(), static_cast<size_t>(POOL_SIZE));
        ExpectCleanEnd(workers);
    }
}

} // namespace
