// A PostgreSQL restart under load: the server stopped at once (as a crash or
// an immediate shutdown ends it) and started again about a second later,
// while client threads keep asking for the listing, from persistent workers
// and as CGI runs, directly and through pgbouncer. Every reply must be the
// listing or a whole "Error" page, never a cut or hung one (standard error
// may hold the program's log lines and, for a CGI run, the server's notice
// that it is going down, which libpq prints there). With the default retry
// time at most the requests in flight when the server went down may get the
// error page; with ORVAK_CONNECT_RETRY=0 (one retry at once, as before there
// was a wait) the test shows what the same outage costs. The figures are
// printed.

#include "dbfaults_support.h"
#include "odbc_drivers.h"
#include "pgbouncer_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Each client thread has at most one request in flight.
const int CLIENT_THREADS = 4;
const int WORKERS = 3;
// How long the server is left down before it is started again.
const std::chrono::milliseconds DOWN(800);

enum class Runner { persistent, cgi };

struct RestartCase {
    const char *name;
    Runner runner;
    bool pooled;       // through pgbouncer
    const char *retry; // ORVAK_CONNECT_RETRY, or null for the default
};

// Whether a run's standard error holds only lines of the program's own log
// ("orvak3: ...") and what libpq prints of the server's notices ("WARNING:
// terminating connection due to immediate shutdown command" when the server
// goes down while a CGI run connects).
bool OnlyLogAndNotices(const std::string &err) {
    size_t at = 0;
    while (at < err.size()) {
        if (err.compare(at, 9, "WARNING: ") != 0 && err.compare(at, 8, "NOTICE: ") != 0 &&
            err.compare(at, 8, "orvak3: ") != 0)
            return false;
        const size_t end = err.find('\n', at);
        at = end == std::string::npos ? err.size() : end + 1;
    }
    return true;
}

struct Tally {
    std::atomic<int> listings{0}, errorPages{0}, other{0}, notices{0};
    std::mutex mutex;
    std::string firstOther;
    std::string firstError; // its message's first line

    void Count(const std::string &out, const std::string &problem, const std::string &listing) {
        if (problem.empty() && out == listing) {
            ++listings;
        } else if (problem.empty() && IsWholeErrorPage(out)) {
            if (errorPages++ == 0) {
                std::lock_guard<std::mutex> lock(mutex);
                const size_t end = std::min(out.find("<BR>", ERROR_HEAD.size()),
                                            out.find("<HR>", ERROR_HEAD.size()));
                firstError = out.substr(ERROR_HEAD.size(), end - ERROR_HEAD.size());
            }
        } else {
            ++other;
            std::lock_guard<std::mutex> lock(mutex);
            if (firstOther.empty())
                firstOther = problem + "\n" + out;
        }
    }
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The ORVAK section for psqlODBC through pgbouncer at `port`.
std::string PooledDsn(int port, const std::string &password) {
    return "[ORVAK]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" + std::to_string(port) +
           "\nDatabase=postgres\nUsername=orvak\nPassword=" + password + "\nUseDeclareFetch=1\n";
}

TEST(PostgresRestartUnderLoad, CostsAtMostTheRequestsInFlight) {
    std::string problem = PostgresMissing();
    const std::string bin = PostgresBinFolder();
    const std::vector<std::string> asWorker = AsWorkerUser(problem);
    if (!problem.empty())
        GTEST_SKIP() << "Skipping the restart under load: " << problem;
    std::unique_ptr<PostgresServer> server = PostgresServer::Start(bin, "orvak", problem);
    ASSERT_NE(server, nullptr) << problem;
    ProcessResult loaded = server->Psql("postgres", SampleDataSql());
    ASSERT_EQ(loaded.exitStatus, 0) << loaded.err;
    DataSourceFolder direct;
    chmod(direct.Path().c_str(), 0755);
    UsePostgres(direct, server->Port());

    // pgbouncer, where it is installed, in front of the same server.
    const std::string password = "pooled-secret";
    std::unique_ptr<PgbouncerServer> bouncer;
    DataSourceFolder pooled;
    chmod(pooled.Path().c_str(), 0755);
    if (!PgbouncerProgram().empty()) {
        PgbouncerSettings settings;
        settings.serverPort = server->Port();
        settings.user = "orvak";
        settings.password = password;
        bouncer = PgbouncerServer::Start(settings, problem);
        ASSERT_NE(bouncer, nullptr) << problem;
        pooled.WriteIni(PostgresDriverIni(), PooledDsn(bouncer->Port(), password));
    }

    const std::string query = "State=CA";
    const std::string listing = CgiPage(direct, query, asWorker);
    ASSERT_EQ(Count(listing, "\nCA</TD>"), 6u) << listing;

    const std::vector<RestartCase> cases = {
        {"persistent workers", Runner::persistent, false, nullptr},
        {"persistent workers, ORVAK_CONNECT_RETRY=0", Runner::persistent, false, "0"},
        {"CGI runs", Runner::cgi, false, nullptr},
        {"CGI runs, ORVAK_CONNECT_RETRY=0", Runner::cgi, false, "0"},
        {"persistent workers through pgbouncer", Runner::persistent, true, nullptr},
        {"persistent workers through pgbouncer, ORVAK_CONNECT_RETRY=0", Runner::persistent, true,
         "0"},
    };
    for (const RestartCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pooled && !bouncer) {
            std::printf("restart under load, %s: not run, %s\n", c.name, PGBOUNCER_MISSING);
            continue;
        }
        const DataSourceFolder &source = c.pooled ? pooled : direct;
        Environment settings;
        if (c.retry)
            settings["ORVAK_CONNECT_RETRY"] = c.retry;
        std::unique_ptr<PersistentWorker> workers;
        if (c.runner == Runner::persistent) {
            workers.reset(new PersistentWorker(source.With(settings), WORKERS));
            ASSERT_EQ(workers->Problem(), "");
        }
        Environment cgi = source.Get(query);
        cgi.insert(settings.begin(), settings.end());
        const Environment params = RequestParams(source, query);

        Tally tally;
        std::atomic<bool> stop(false);
        std::vector<std::thread> clients;
        for (int i = 0; i < CLIENT_THREADS; ++i) {
            clients.emplace_back([&] {
                while (!stop) {
                    if (workers) {
                        PersistentWorker::Reply reply = workers->Request(params, WATCHDOG_SECONDS);
                        tally.Count(reply.out,
                                    OnlyLogAndNotices(reply.err) ? reply.error
                                                                 : reply.error + reply.err,
                                    listing);
                    } else {
                        WatchedRun run = RunWatched(cgi);
                        const bool clean = !run.hung && run.result.exitStatus == 0 &&
                                           OnlyLogAndNotices(run.result.err);
                        if (run.result.err.find("WARNING: ") != std::string::npos)
                            ++tally.notices;
                        tally.Count(run.result.out, clean ? "" : "run failed: " + run.result.err,
                                    listing);
                    }
                }
            });
        }
        // Every client has had its listing (and every worker, most likely,
        // its connection) before the server goes down.
        const auto warming = std::chrono::steady_clock::now();
        while (tally.listings < 4 * CLIENT_THREADS && SecondsSince(warming) < 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int errorsBefore = tally.errorPages;
        const auto down = std::chrono::steady_clock::now();
        const bool stopped = server->Stop();
        std::this_thread::sleep_for(DOWN);
        const bool restarted = server->Restart(problem);
        const double outage = SecondsSince(down);
        // Long enough for every request that waited to be answered.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        stop = true;
        for (std::thread &client : clients)
            client.join();
        ASSERT_TRUE(stopped);
        ASSERT_TRUE(restarted) << problem;

        std::printf("restart under load, %s: %d listings, %d error pages, %d other replies "
                    "(%d runs with the server's notice on standard error); server down %.2f s, "
                    "%d clients%s%s\n",
                    c.name, tally.listings.load(), tally.errorPages.load(), tally.other.load(),
                    tally.notices.load(), outage, CLIENT_THREADS,
                    tally.firstError.empty() ? "" : "; first error: ", tally.firstError.c_str());
        EXPECT_EQ(errorsBefore, 0);
        EXPECT_EQ(tally.other, 0) << tally.firstOther;
        if (!c.retry) {
            EXPECT_LE(tally.errorPages, CLIENT_THREADS)
                << "more error pages than requests in flight for a server down " << outage << " s";
        } else if (!c.pooled) {
            EXPECT_GT(tally.errorPages, CLIENT_THREADS)
                << "the outage cost no more than the requests in flight even without a wait";
        }

        // Back up: the listing again.
        if (workers) {
            PersistentWorker::Reply after = workers->Request(params, WATCHDOG_SECONDS);
            EXPECT_EQ(after.error, "");
            EXPECT_EQ(after.out, listing);
            ExpectCleanEnd(*workers);
        } else {
            EXPECT_EQ(RunWatched(cgi).result.out, listing);
        }
    }
}

} // namespace
