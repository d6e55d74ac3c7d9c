// Conflicts with recovery on a hot standby, met for real. The standby
// (pg_basebackup -R) cancels its queries at once when the lock it replays
// conflicts with them (max_standby_streaming_delay=0, hot_standby_feedback
// off), and the primary takes the Customers table's ACCESS EXCLUSIVE lock
// in short transactions, again and again, while the program reads the
// table from the standby. A statement the standby cancels fails with
// SQLSTATE 40001 ("canceling statement due to conflict with recovery"); a
// session that holds the table's lock between two messages (between a
// prepare and its execute, between two fetches of a cursor) is ended
// instead ("terminating connection due to conflict with recovery", 40001
// too). The standby's log says how many of each the test provoked, and a
// test that provoked none fails, since it would show nothing.
//
// The table holds many more customers than the listing shows, and has no
// index on the state, so that the State listing's statement reads the whole
// table while it runs: without UseDeclareFetch (psqlODBC's default) the
// driver reads the result whole inside SQLExecute, so a conflict comes
// before the first byte of the page, and the open tries again. Every page,
// from CGI runs and from persistent workers whose kept connection and
// prepared statement meet the conflicts, is then the primary's page byte
// for byte. A streaming data source (UseDeclareFetch=1) holds the table's
// lock while the page is written: a conflict then ends the listing early,
// and the page says so.

#include "dbfaults_support.h"
#include "fastcgi_client.h"
#include "odbc_drivers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Customers of no listed state: the State listing's statement reads past
// them all (about 20 MB of table), some tens of milliseconds.
const int FILLER_ROWS = 500000;
// Customers of state QQ, whose listing (about 1 MB of page) is far longer
// than what a pipe or a socket takes before its writer waits.
const int LONG_LISTING_ROWS = 4000;

const int CLIENT_THREADS = 3;
const int WORKERS = 2;
// How often the primary takes the lock: several times the statement's
// time, so that a retry seldom meets the next conflict too.
const std::chrono::milliseconds LOCK_PERIOD(300);
// A run of requests goes on until it has met this many conflicts and
// answered this many requests, or for this long at most.
const size_t MIN_CONFLICTS = 10;
const int MIN_REQUESTS = 30;
const double MAX_SECONDS = 20;

const char LOCK_SQL[] = "BEGIN;\nLOCK TABLE \"Customers\" IN ACCESS EXCLUSIVE MODE;\nCOMMIT;\n";
const char CANCELLED[] = "ERROR:  canceling statement due to conflict with recovery";
const char ENDED[] = "FATAL:  terminating connection due to conflict with recovery";
const char CONNECTED[] = "connection authorized: ";

std::string FixtureSql() {
    return SampleDataSql() +
           "DROP INDEX \"CustomersByState\";\n"
           "INSERT INTO \"Customers\" (\"CustomerID\", \"StateOrProvince\") SELECT g, 'ZZ' FROM "
           "generate_series(1000000, " +
           std::to_string(1000000 + FILLER_ROWS - 1) +
           ") g;\n"
           "INSERT INTO \"Customers\" (\"CustomerID\", \"CompanyName\", \"ContactFirstName\", "
           "\"ContactLastName\", \"StateOrProvince\") SELECT g, 'Company ' || g, 'First', "
           "'Last', 'QQ' FROM generate_series(100000, " +
           std::to_string(100000 + LONG_LISTING_ROWS - 1) + ") g;\nANALYZE \"Customers\";\n";
}

std::string StandbyDsn(const std::string &host, int port, const std::string &extra) {
    return "[ORVAK]\nDriver=PostgreSQL\nServername=" + host + "\nPort=" + std::to_string(port) +
           "\nDatabase=postgres\nUsername=orvak\n" + extra;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the standby's log counts from a given point on.
struct Conflicts {
    size_t cancelled = 0, ended = 0, connections = 0;
    size_t Met() const { return cancelled + ended; }
};

class StandbyLog {
  public:
    explicit StandbyLog(const PostgresServer &standby)
        : m_standby(standby), m_from(standby.Log().size()) {}
    Conflicts Since() const {
        const std::string log = m_standby.Log().substr(m_from);
        Conflicts counts;
        counts.cancelled = Count(log, CANCELLED);
        counts.ended = Count(log, ENDED);
        counts.connections = Count(log, CONNECTED);
        return counts;
    }

  private:
    const PostgresServer &m_standby;
    size_t m_from;
};

// The primary takes the lock every LOCK_PERIOD until the object goes.
class Locker {
  public:
    explicit Locker(const PostgresServer &primary)
        : m_thread([this, &primary] {
              while (!m_stop) {
                  ProcessResult run = primary.Psql("postgres", LOCK_SQL);
                  if (run.exitStatus == 0) {
                      ++m_taken;
                  } else {
                      std::lock_guard<std::mutex> lock(m_mutex);
                      if (m_problem.empty())
                          m_problem = run.err;
                  }
                  std::this_thread::sleep_for(LOCK_PERIOD);
              }
          }) {}
    ~Locker() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int Taken() const { return m_taken; }
    std::string Problem() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_problem;
    }

  private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_taken{0};
    std::mutex m_mutex;
    std::string m_problem;
    std::thread m_thread;
};

// A CGI run whose page the test reads when it chooses: once the pipe is
// full, the program waits in its write, mid-page. Its standard error goes
// to a file.
class HeldCgiRun {
  public:
    explicit HeldCgiRun(const Environment &env) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        fcntl(out[0], F_SETPIPE_SZ, 4096); // the smallest: a page's worth
        const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int err =
            open(m_folder.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ChildSetup setup;
        setup.in = null;
        setup.out = out[1];
        setup.err = err;
        setup.endsWithTest = true;
        try {
            m_pid = SpawnProgram({ListingProgramPath()}, env, setup);
        } catch (...) {
            for (int fd : {out[0], out[1], null, err})
                close(fd);
            throw;
        }
        for (int fd : {out[1], null, err})
            close(fd);
        m_out = out[0];
    }
    ~HeldCgiRun() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
    }
    HeldCgiRun(const HeldCgiRun &) = delete;
    HeldCgiRun &operator=(const HeldCgiRun &) = delete;

    // The page and how the run ended, waiting at most `seconds` (exitStatus
    // -1 when it had not ended by then).
    ProcessResult Finish(double seconds) {
        ProcessResult result;
        const auto start = std::chrono::steady_clock::now();
        bool ended = false;
        char buf[65536];
        while (!ended) {
            const int left = static_cast<int>(1000 * (seconds - SecondsSince(start)));
            pollfd fd = {m_out, POLLIN, 0};
            if (left <= 0 || poll(&fd, 1, left) <= 0)
                break;
            const ssize_t got = read(m_out, buf, sizeof buf);
            if (got > 0)
                result.out.append(buf, static_cast<size_t>(got));
            else
                ended = true;
        }
        int status = 0;
        while (ended && SecondsSince(start) < seconds) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                if (WIFEXITED(status))
                    result.exitStatus = WEXITSTATUS(status);
                else if (WIFSIGNALED(status))
                    result.signal = WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        result.err = ReadFileBytes(m_folder.path("err"));
        return result;
    }

  private:
    TempFolder m_folder;
    pid_t m_pid = -1;
    int m_out = -1;
};

class StandbyConflict : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        skip = PostgresMissing();
        workerPrefix = AsWorkerUser(skip);
        if (!skip.empty())
            return;
        primary = PostgresServer::Start(PostgresBinFolder(), "orvak", failure);
        if (!primary)
            return;
        ProcessResult loaded = primary->Psql("postgres", FixtureSql());
        if (loaded.exitStatus != 0) {
            failure = "loading the customers: " + loaded.err;
            return;
        }
        standby = PostgresServer::StartStandby(
            *primary, "127.0.0.2", failure,
            {"max_standby_streaming_delay=0", "hot_standby_feedback=off", "log_connections=on"});
    }
    static void TearDownTestSuite() {
        standby.reset();
        primary.reset();
    }
    void SetUp() override {
        if (!skip.empty())
            GTEST_SKIP() << "Skipping the conflicts with recovery: " << skip;
        ASSERT_TRUE(primary && standby) << failure;
    }

    // The data source of the standby, readable by the workers' user, and
    // the primary's page for `query` through the same settings.
    static std::string PrimarysPage(const std::string &extra, const std::string &query) {
        DataSourceFolder source;
        source.WriteIni(PostgresDriverIni(), StandbyDsn("127.0.0.1", primary->Port(), extra));
        WatchedRun run = RunWatched(source.Get(query));
        EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
        return run.result.out;
    }
    static void UseStandby(DataSourceFolder &source, const std::string &extra) {
        chmod(source.Path().c_str(), 0755);
        source.WriteIni(PostgresDriverIni(),
                        StandbyDsn(standby->Address(), standby->Port(), extra));
    }

    // Waits until a client backend of the standby has stood idle in its
    // transaction for half a second: a program that waits in a write, its
    // cursor open.
    static bool ProgramWaitsMidPage() {
        const std::string ask = "\\pset format unaligned\n\\pset tuples_only on\n"
                                "SELECT count(*) FROM pg_stat_activity WHERE state = "
                                "'idle in transaction' AND state_change < now() - "
                                "interval '0.5 s';\n";
        for (int i = 0; i < 100; ++i) {
            if (standby->Psql("postgres", ask).out == "1\n")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    static std::string skip, failure;
    static std::vector<std::string> workerPrefix;
    static std::unique_ptr<PostgresServer> primary, standby;
};

std::string StandbyConflict::skip, StandbyConflict::failure;
std::vector<std::string> StandbyConflict::workerPrefix;
std::unique_ptr<PostgresServer> StandbyConflict::primary, StandbyConflict::standby;

enum class Runner { cgi, persistent };

struct RunnerCase {
    const char *name;
    Runner runner;
};

const RunnerCase RUNNERS[] = {
    {"CGI runs", Runner::cgi},
    {"persistent workers", Runner::persistent},
};

TEST_F(StandbyConflict, AStatementItCancelsIsTriedAgainAndThePageComesWhole) {
    const std::string query = "State=CA&OrderBy=CustomerID";
    const std::string reference = PrimarysPage("", query);
    ASSERT_EQ(Count(reference, "\nCA</TD>"), 6u) << reference;
    DataSourceFolder source;
    UseStandby(source, "");
    for (const RunnerCase &c : RUNNERS) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PersistentWorker> workers;
        if (c.runner == Runner::persistent) {
            workers.reset(new PersistentWorker(source.With({}), WORKERS));
            ASSERT_EQ(workers->Problem(), "");
        }
        const Environment cgi = source.Get(query);
        const Environment params = RequestParams(source, query);

        const StandbyLog log(*standby);
        std::atomic<int> whole{0}, other{0};
        std::mutex mutex;
        std::string firstOther;
        std::atomic<bool> stop(false);
        const auto start = std::chrono::steady_clock::now();
        Locker locker(*primary);
        std::vector<std::thread> clients;
        for (int i = 0; i < CLIENT_THREADS; ++i) {
            clients.emplace_back([&] {
                while (!stop) {
                    std::string out, err, problem;
                    if (workers) {
                        PersistentWorker::Reply reply = workers->Request(params, WATCHDOG_SECONDS);
                        out = reply.out;
                        err = reply.err;
                        problem = reply.error;
                    } else {
                        WatchedRun run = RunWatched(cgi);
                        out = run.result.out;
                        err = run.result.err;
                        if (run.hung || run.result.exitStatus != 0)
                            problem = "status " + std::to_string(run.result.exitStatus);
                    }
                    if (problem.empty() && err.empty() && out == reference) {
                        ++whole;
                        continue;
                    }
                    ++other;
                    std::lock_guard<std::mutex> lock(mutex);
                    if (firstOther.empty())
                        firstOther = problem + "\n" + err + "\n" + out.substr(0, 600);
                }
            });
        }
        while (SecondsSince(start) < MAX_SECONDS &&
               (log.Since().Met() < MIN_CONFLICTS || whole + other < MIN_REQUESTS))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
        for (std::thread &client : clients)
            client.join();
        locker.Stop();
        const double seconds = SecondsSince(start);
        const Conflicts met = log.Since();

        std::printf("conflicts with recovery, %s: %d pages whole, %d other; %zu statements "
                    "cancelled, %zu sessions ended, %zu connections made, %d locks taken, "
                    "%.1f s\n",
                    c.name, whole.load(), other.load(), met.cancelled, met.ended, met.connections,
                    locker.Taken(), seconds);
        EXPECT_EQ(locker.Problem(), "");
        EXPECT_GE(met.Met(), MIN_CONFLICTS)
            << "the requests met too few conflicts with recovery to show anything";
        EXPECT_EQ(other, 0) << firstOther;
        EXPECT_GT(whole, 0);
        if (workers) {
            // Kept: one connection a worker, and a new one after each
            // conflict at most.
            EXPECT_LE(met.connections, WORKERS + met.Met());
            ExpectCleanEnd(*workers);
        }
    }
}

TEST_F(StandbyConflict, OneAfterThePageBeganEndsTheListingEarlyAndThePageSaysSo) {
    const std::string streaming = "UseDeclareFetch=1\nFetch=100\n";
    const std::string query = "State=QQ&OrderBy=CustomerID";
    const std::string reference = PrimarysPage(streaming, query);
    ASSERT_EQ(Count(reference, "\nQQ</TD>"), static_cast<size_t>(LONG_LISTING_ROWS));
    const std::string tableEnd = "</TABLE>\n";
    const size_t referenceEnd = reference.rfind(tableEnd);
    ASSERT_NE(referenceEnd, std::string::npos);
    DataSourceFolder source;
    UseStandby(source, streaming);
    for (const RunnerCase &c : RUNNERS) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PersistentWorker> workers;
        std::unique_ptr<FastCgiConnection> connection;
        std::unique_ptr<HeldCgiRun> held;
        if (c.runner == Runner::persistent) {
            workers.reset(new PersistentWorker(source.With({}), 1));
            ASSERT_EQ(workers->Problem(), "");
            connection.reset(new FastCgiConnection(workers->SocketPath()));
            ASSERT_TRUE(connection->Connected());
            FastCgiRequest request;
            request.params = RequestParams(source, query);
            ASSERT_TRUE(connection->Send(request.Bytes()));
        } else {
            held.reset(new HeldCgiRun(source.Get(query)));
        }
        // The program waits in its write with the cursor's transaction open;
        // one lock of the primary ends its session.
        ASSERT_TRUE(ProgramWaitsMidPage());
        const StandbyLog log(*standby);
        ASSERT_EQ(primary->Psql("postgres", LOCK_SQL).exitStatus, 0);
        for (int i = 0; i < 100 && log.Since().ended == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(log.Since().ended, 1u);

        std::string out, err;
        if (workers) {
            FastCgiReply reply = connection->ReadReply(WATCHDOG_SECONDS);
            EXPECT_TRUE(reply.Whole()) << reply.Describe();
            out = reply.out;
            err = reply.err;
        } else {
            ProcessResult run = held->Finish(WATCHDOG_SECONDS);
            EXPECT_EQ(run.exitStatus, 0);
            out = run.out;
            err = run.err;
        }
        // The rows up to the conflict, the table closed, what stopped it,
        // and the page's own end.
        const std::string said = "The listing stopped early: SQLSTATE 40001: FATAL: terminating "
                                 "connection due to conflict with recovery";
        const size_t at = out.find(tableEnd + said);
        ASSERT_NE(at, std::string::npos) << out.substr(out.size() > 800 ? out.size() - 800 : 0);
        EXPECT_LT(Count(out, "\nQQ</TD>"), static_cast<size_t>(LONG_LISTING_ROWS));
        EXPECT_EQ(out.compare(0, at, reference, 0, at), 0);
        const std::string ending = reference.substr(referenceEnd + tableEnd.size());
        EXPECT_EQ(out.compare(out.size() - ending.size(), ending.size(), ending), 0)
            << out.substr(at);
        EXPECT_EQ(err.rfind("orvak3: " + said, 0), 0u) << err;
        if (workers) {
            // The next request connects afresh.
            PersistentWorker::Reply after =
                workers->Request(RequestParams(source, query), WATCHDOG_SECONDS);
            EXPECT_EQ(after.error, "");
            EXPECT_TRUE(after.out == reference);
            ExpectCleanEnd(*workers);
        }
    }
}

} // namespace
