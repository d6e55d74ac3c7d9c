// The recipe past one machine under load: three pools of two workers behind
// nginx (web/nginx-upstream.conf.in), PostgreSQL as the data source, four
// clients, and one fault at a time: a pool killed, a pool hung, the database
// restarted (briefly, and for longer than the workers wait for it), one
// pool's data source broken, more clients than workers. Each case counts
// what the clients got (whole pages, error pages, failed and cut responses,
// slow ones) and holds it to what the recipe promises; the test prints the
// table of counts. Then the pools' own bounds: the front server's address
// alone is answered, and a stopped pool queues no more than its backlog.

#include "cluster_site.h"
#include "fastcgi_client.h"
#include "fastcgi_server.h"
#include "listing_support.h"
#include "odbc_drivers.h"
#include "patroni_cluster.h"
#include "pgbouncer_server.h"
#include "postgres_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char PROGRAM_PATH[] = "/cgi-bin/orvak3";
const char CGI_HEADER[] = "Content-type: text/html; charset=utf-8\n\n";
const int WORKERS = 2;           // each pool's, and nginx's max_conns for it
const int CLIENTS = 4;           // fewer than the workers of two pools
const double SLOW = 2.0;         // seconds: a response slower than this counts as slow
const double READ_TIMEOUT = 5.0; // the template's fastcgi_read_timeout
const double RECOVERY = 1.0;     // seconds after a fault by which requests list again

// A request the clients send in turn (the search form sends GET), and the
// page the CGI run of it writes.
struct Expected {
    std::string query;
    std::string page;
};

// What the clients got during a case.
struct Counts {
    int requests = 0;
    int complete = 0;        // 200 and the CGI run's page, byte for byte
    int errorPages = 0;      // a whole page that reports a failure, whatever its status
    int errorPagesAsCgi = 0; // of those, `errorPage` byte for byte
    int failed = 0;          // no page: an error status of nginx's own, or no response
    int cut = 0;             // status 200 with anything else
    int slow = 0;            // answered after more than SLOW seconds
    double slowest = 0;
    std::vector<int> errorPageStatuses; // each "Error" page's HTTP status
    std::vector<int> failedStatuses;    // each failed response's (0: none came)
    Clock::time_point lastProblem;      // when the last request without its page was sent
    Clock::time_point lastProblemEnd;   // when the last answer without its page came
    std::string firstProblem;
};

bool IsErrorPage(const std::string &body) {
    const std::string end = "</BODY></HTML>\n";
    const bool whole =
        body.size() > end.size() && body.compare(body.size() - end.size(), end.size(), end) == 0;
    return whole && (body.rfind("<HTML><BODY>\n<H1><CENTER>Error<HR></CENTER></H1>", 0) == 0 ||
                     body.find("The listing stopped early: ") != std::string::npos);
}

// `clients` threads, each sending the requests in turn until Stop.
class Clients {
  public:
    // `errorPage`: the one error page a broken data source gives, if known.
    Clients(int port, const std::vector<Expected> &expected, int clients,
            const std::string &errorPage = std::string())
        : errorPage_(errorPage) {
        for (int c = 0; c < clients; ++c)
            threads_.emplace_back([this, port, &expected, c] { Run(port, expected, c); });
    }
    ~Clients() { Stop(); }
    Counts Stop() {
        stop_ = true;
        for (std::thread &t : threads_)
            t.join();
        threads_.clear();
        return counts_;
    }

  private:
    void Run(int port, const std::vector<Expected> &expected, int client) {
        for (size_t i = static_cast<size_t>(client); !stop_; ++i) {
            const Expected &e = expected[i % expected.size()];
            const auto start = Clock::now();
            HttpReply reply = HttpGet(port, std::string(PROGRAM_PATH) + "?" + e.query);
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            std::lock_guard<std::mutex> hold(lock_);
            Counts &c = counts_;
            ++c.requests;
            c.slowest = std::max(c.slowest, took);
            if (took > SLOW)
                ++c.slow;
            std::string problem;
            if (reply.error.empty() && reply.status == 200 && reply.body == e.page) {
                ++c.complete;
            } else if (reply.error.empty() && IsErrorPage(reply.body)) {
                ++c.errorPages;
                c.errorPagesAsCgi += reply.body == errorPage_;
                // A listing that stopped early began as a listing: status 200.
                if (reply.body.find("The listing stopped early: ") == std::string::npos)
                    c.errorPageStatuses.push_back(reply.status);
                problem = "error page, status " + std::to_string(reply.status) + ": " +
                          reply.body.substr(0, 300);
            } else if (!reply.error.empty() || reply.status != 200) {
                ++c.failed;
                c.failedStatuses.push_back(reply.error.empty() ? reply.status : 0);
                problem = "status " + std::to_string(reply.status) + " " + reply.error;
            } else {
                ++c.cut;
                problem = "cut page (" + std::to_string(reply.body.size()) + " bytes)";
            }
            if (!problem.empty()) {
                c.lastProblem = std::max(c.lastProblem, start);
                c.lastProblemEnd = std::max(c.lastProblemEnd, Clock::now());
            }
            if (!problem.empty() && c.firstProblem.empty())
                c.firstProblem = problem + " for ?" + e.query;
        }
    }

    const std::string errorPage_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    Counts counts_;
};

void Sleep(double seconds) {
    std::this_thread::sleep_for(milliseconds(static_cast<long>(seconds * 1000)));
}

// nginx's record of a case: requests it moved to another pool, and what
// the clients got.
struct Tries {
    int moved = 0;              // tried on a second pool
    int clientGot503 = 0;       // answered 503 in the end
    std::string firstPoolMoved; // the pool of a moved request's first try
};

Tries TriesIn(const std::vector<AccessEntry> &log) {
    Tries tries;
    for (const AccessEntry &entry : log) {
        if (entry.upstreamStatus.find(',') != std::string::npos) {
            ++tries.moved;
            if (tries.firstPoolMoved.empty())
                tries.firstPoolMoved = entry.upstreamAddr.substr(0, entry.upstreamAddr.find(','));
        }
        tries.clientGot503 += entry.status == 503;
    }
    return tries;
}

// A TCP socket from `source` (an address of 127.0.0.0/8) to the pool
// `name` ("address:port"), connecting without waiting; -1 when it cannot
// be made.
int ConnectFrom(const std::string &source, const std::string &name) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in from = {}, to = {};
    from.sin_family = to.sin_family = AF_INET;
    const size_t colon = name.rfind(':');
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(name.substr(colon + 1))));
    if (fd < 0 || inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        inet_pton(AF_INET, name.substr(0, colon).c_str(), &to.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// Whether the connection on `fd` is made within `limit`.
bool Connected(int fd, milliseconds limit) {
    pollfd p = {fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    return poll(&p, 1, static_cast<int>(limit.count())) == 1 &&
           getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// A GET of the listing as a FastCGI request, sent straight to the pool
// `name` from `source`; what came back until the pool closed the
// connection, or "no answer" when it neither answered nor closed in 10 s.
std::string FastCgiGet(const std::string &source, const std::string &name) {
    int fd = ConnectFrom(source, name);
    if (fd < 0 || !Connected(fd, milliseconds(5000))) {
        if (fd >= 0)
            close(fd);
        return "no connection";
    }
    FastCgiRequest get;
    get.params = {{"GATEWAY_INTERFACE", "CGI/1.1"},
                  {"REQUEST_METHOD", "GET"},
                  {"SCRIPT_NAME", PROGRAM_PATH},
                  {"QUERY_STRING", "State=WA"}};
    const std::string request = get.Bytes();
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    const auto deadline = Clock::now() + milliseconds(10000);
    for (char buffer[4096]; Clock::now() < deadline;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1)
            continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            close(fd);
            return reply;
        }
        reply.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return "no answer";
}

class Cluster : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string bin = PostgresBinFolder();
        if (bin.empty() || PostgresOdbcDriver().empty())
            GTEST_SKIP() << "the PostgreSQL server or psqlODBC is not installed";
        std::string problem;
        pg = PostgresServer::Start(bin, "orvak", problem);
        ASSERT_NE(pg, nullptr) << problem;
        ProcessResult made = pg->Psql("postgres", "CREATE DATABASE orvak;");
        ASSERT_EQ(made.exitStatus, 0) << made.err;
        ProcessResult loaded = pg->Psql("orvak", SampleDataSql());
        ASSERT_EQ(loaded.exitStatus, 0) << loaded.err;
        good = Dsn("orvak");
        broken = Dsn("orvak_gone");
        goodSource.WriteIni(PostgresDriverIni(), good);
        brokenSource.WriteIni(PostgresDriverIni(), broken);
        for (const char *query :
             {"State=WA", "State=WA&OrderBy=CompanyName", "", "OrderBy=City", "State=XX"}) {
            Expected e = {query, Cgi(goodSource, query)};
            ASSERT_FALSE(IsErrorPage(e.page)) << e.page;
            expected.push_back(e);
        }
    }
    void TearDown() override {
        if (HasFailure() && site)
            std::fprintf(stderr, "logs:\n%s\n", site->Log().c_str());
        site.reset();
    }

    std::string Dsn(const std::string &database) const {
        return "[ORVAK]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" +
               std::to_string(pg->Port()) + "\nDatabase=" + database +
               "\nUsername=orvak\nUseDeclareFetch=1\nFetch=100\n";
    }

    static std::string Cgi(const DataSourceFolder &source, const std::string &query) {
        ProcessResult run = RunListing(source.Get(query));
        EXPECT_EQ(run.out.rfind(CGI_HEADER, 0), 0u) << run.out;
        return run.out.substr(sizeof CGI_HEADER - 1);
    }

    // A new cluster; false (the test skipped) when nginx or a pool's tools
    // are not installed.
    bool Serve(bool brokenPool, bool errorStatus) {
        site.reset();
        ClusterSettings settings;
        settings.odbcInstIni = PostgresDriverIni();
        settings.odbcIni = {brokenPool ? broken : good, good, good};
        settings.workers = WORKERS;
        settings.errorStatus = errorStatus;
        try {
            site.reset(new ClusterSite(settings));
        } catch (const RecipeUnavailable &e) {
            skipped = e.what();
            return false;
        }
        return true;
    }

    // A new cluster of these settings (the pools' odbc.ini and the driver
    // are filled in when empty); false when its programs are not installed.
    bool Serve(ClusterSettings settings) {
        site.reset();
        if (settings.odbcInstIni.empty())
            settings.odbcInstIni = PostgresDriverIni();
        if (settings.odbcIni.empty())
            settings.odbcIni = {good, good, good};
        try {
            site.reset(new ClusterSite(settings));
        } catch (const RecipeUnavailable &e) {
            skipped = e.what();
            return false;
        }
        return true;
    }

    // Every request answered with its page, one after another.
    void ExpectServing() {
        for (const Expected &e : expected) {
            HttpReply reply = HttpGet(site->Port(), std::string(PROGRAM_PATH) + "?" + e.query);
            EXPECT_EQ(reply.status, 200) << e.query;
            EXPECT_TRUE(reply.body == e.page)
                << e.query << ": " << reply.body.size() << " bytes, " << reply.body.substr(0, 200);
        }
    }

    // How many connections the workers hold to the listing's database now.
    std::string DatabaseConnections() const {
        ProcessResult counted = pg->Psql(
            "postgres", "\\pset format unaligned\n\\pset tuples_only on\n"
                        "SELECT count(*) FROM pg_stat_activity WHERE datname = 'orvak';\n");
        EXPECT_EQ(counted.exitStatus, 0) << counted.err;
        return counted.out.substr(0, counted.out.find('\n'));
    }

    void StopWorkers(size_t pool, int signal) {
        for (pid_t worker : site->Workers(pool))
            kill(worker, signal);
    }

    std::unique_ptr<PostgresServer> pg;
    std::string good, broken;
    DataSourceFolder goodSource, brokenSource;
    std::vector<Expected> expected;
    std::unique_ptr<ClusterSite> site;
    std::string skipped;
};

// The most of each count a case may have; -1 for no bound.
struct Bounds {
    int failed, errorPages, cut, slow;
};

struct FaultCase {
    const char *name;
    bool brokenPool;             // pool 1's odbc.ini names a database that is not there
    std::function<void()> fault; // runs while the clients send; takes seconds
    Bounds most;
    bool moves;           // nginx must have moved requests to another pool
    double recoverWithin; // seconds after the fault's end by which every
                          // request gets its page again; -1: not asked
    int clients = CLIENTS;
};

// Seconds from the end of a fault to the last request that did not get its
// page, or a negative number when none came after it.
double FailingAfter(const Counts &c, Clock::time_point over) {
    return c.lastProblem > over ? std::chrono::duration<double>(c.lastProblem - over).count() : -1;
}

void PrintRow(const char *name, const Counts &c, const Tries &t, double after) {
    char last[16] = "-";
    if (after >= 0)
        std::snprintf(last, sizeof last, "%.1f", after);
    std::printf("| %s | %d | %d | %d | %d | %d | %d | %.1f | %d | %s |\n", name, c.requests,
                c.complete, c.failed, c.errorPages, c.cut, c.slow, c.slowest, t.moved, last);
}

void PrintHead() {
    std::printf("| case | requests | whole pages | failed | error pages | cut | slow (> 2 s) "
                "| slowest (s) | moved by nginx | last failure after the fault (s) |\n"
                "|---|---|---|---|---|---|---|---|---|---|\n");
}

// With the error status on, each fault costs at most its bound: a killed
// pool at most the requests its workers had in hand; a hung pool holds at
// most its max_conns requests for the read timeout, which nginx then sends
// to another pool (one the worker had begun to send is cut); a 1 s database
// restart at most the requests in flight, and a longer outage gives error
// pages (never nginx's 502: no pool is left out) that end once the
// database is back; a pool
// whose data source is broken costs nothing, since nginx sends its 503
// pages' requests to another pool; more clients than workers get nginx's
// 502 at once. Afterwards every request lists.
TEST_F(Cluster, EachFaultUnderLoadCostsAtMostItsBound) {
    Clock::time_point over; // when the fault in hand ended
    const auto restartDatabase = [&](double down) {
        ASSERT_TRUE(pg->Stop());
        Sleep(down);
        std::string problem;
        ASSERT_TRUE(pg->Restart(problem)) << problem;
        over = Clock::now();
    };
    const std::vector<FaultCase> cases = {
        {"no fault",
         false,
         [&] {
             Sleep(2);
             // The connection budget: one connection a worker, held.
             EXPECT_EQ(DatabaseConnections(), std::to_string(site->Pools() * WORKERS));
         },
         {0, 0, 0, -1},
         false,
         -1},
        {"one pool killed, started again 1 s later",
         false,
         [&] {
             Sleep(1);
             site->KillPool(0);
             Sleep(1);
             site->RestartPool(0);
             over = Clock::now();
             Sleep(1);
         },
         {WORKERS, 0, 0, -1},
         true,
         0},
        {"one pool hung for 6.5 s",
         false,
         [&] {
             Sleep(1);
             StopWorkers(0, SIGSTOP);
             Sleep(6.5);
             StopWorkers(0, SIGCONT);
             over = Clock::now();
             Sleep(0.5);
         },
         {0, 0, WORKERS, 2 * WORKERS},
         true,
         0},
        {"the database restarted, down 1 s",
         false,
         [&] {
             Sleep(1);
             restartDatabase(1);
             Sleep(2);
         },
         {0, CLIENTS, 0, -1},
         false,
         0},
        {"the database down 4 s, past the workers' connect retry",
         false,
         [&] {
             Sleep(1);
             restartDatabase(4);
             Sleep(RECOVERY + 1.5);
         },
         {0, -1, 0, -1},
         false,
         RECOVERY},
        {"one pool's data source broken", true, [] { Sleep(3); }, {0, 0, 0, -1}, true, -1},
        {"8 clients on 6 workers", false, [] { Sleep(2); }, {-1, 0, 0, -1}, false, -1, 8},
    };
    struct Row {
        Counts counts;
        Tries tries;
        double failingAfter;
    };
    std::vector<Row> rows;
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (!Serve(c.brokenPool, true))
            GTEST_SKIP() << skipped;
        Clients clients(site->Port(), expected, c.clients);
        over = Clock::now();
        c.fault();
        const Counts counts = clients.Stop();
        const Tries tries = TriesIn(site->AccessLog());
        const double after = c.recoverWithin >= 0 ? FailingAfter(counts, over) : -1;
        rows.push_back({counts, tries, after});
        if (c.recoverWithin >= 0) {
            EXPECT_LE(after, c.recoverWithin) << counts.firstProblem;
        }
        EXPECT_GT(counts.complete, 0);
        const struct {
            const char *what;
            int count, most;
        } checks[] = {{"failed", counts.failed, c.most.failed},
                      {"error pages", counts.errorPages, c.most.errorPages},
                      {"cut", counts.cut, c.most.cut},
                      {"slow", counts.slow, c.most.slow}};
        for (const auto &check : checks) {
            if (check.most >= 0) {
                EXPECT_LE(check.count, check.most) << check.what << "; " << counts.firstProblem;
            }
        }
        // Nothing but a request held by a hung pool waits a read timeout,
        // and that one is moved once.
        EXPECT_LT(counts.slowest, READ_TIMEOUT + 3);
        // An error page that reaches the client says what it is; a request
        // nginx has no pool for (every one full or left out) gets its 502.
        for (int status : counts.errorPageStatuses)
            EXPECT_EQ(status, 503);
        for (int status : counts.failedStatuses)
            EXPECT_EQ(status, 502);
        if (c.moves) {
            EXPECT_GT(tries.moved, 0);
            EXPECT_EQ(tries.firstPoolMoved, site->PoolName(0));
        }
        if (c.brokenPool) {
            EXPECT_EQ(tries.clientGot503, 0);
            // The workers' failure lines reach nginx's error log.
            EXPECT_NE(site->Log().find("FastCGI sent in stderr: \"orvak3: Error: "),
                      std::string::npos);
        }
        if (!c.brokenPool)
            ExpectServing();
    }
    PrintHead();
    for (size_t i = 0; i < rows.size(); ++i)
        PrintRow(cases[i].name, rows[i].counts, rows[i].tries, rows[i].failingAfter);
}

// Without the error status every page is as the CGI run writes it, error
// pages included: they reach the client with status 200, and nginx never
// moves a request.
TEST_F(Cluster, WithoutTheStatusEveryPageIsTheCgiRunsPage) {
    if (!Serve(true, false))
        GTEST_SKIP() << skipped;
    // The page shows the database's message, whatever the request.
    const std::string errorPage = Cgi(brokenSource, "State=WA");
    ASSERT_TRUE(IsErrorPage(errorPage)) << errorPage;
    Clients clients(site->Port(), expected, CLIENTS, errorPage);
    Sleep(3);
    const Counts counts = clients.Stop();
    const Tries tries = TriesIn(site->AccessLog());
    EXPECT_EQ(counts.failed, 0) << counts.firstProblem;
    EXPECT_EQ(counts.cut, 0) << counts.firstProblem;
    EXPECT_GT(counts.errorPages, 0);
    EXPECT_EQ(counts.errorPagesAsCgi, counts.errorPages) << counts.firstProblem;
    EXPECT_EQ(counts.complete + counts.errorPages, counts.requests);
    for (int status : counts.errorPageStatuses)
        EXPECT_EQ(status, 200);
    EXPECT_EQ(tries.moved, 0);
    PrintHead();
    PrintRow("one pool's data source broken, no error status", counts, tries, -1);
}

// FastCGI has no authentication: a pool answers the front server's address
// (FCGI_WEB_SERVER_ADDRS) and closes a connection from any other unanswered.
TEST_F(Cluster, APoolAnswersOnlyTheFrontServer) {
    if (!Serve(false, true))
        GTEST_SKIP() << skipped;
    for (size_t pool = 0; pool < site->Pools(); ++pool) {
        SCOPED_TRACE(site->PoolName(pool));
        EXPECT_NE(FastCgiGet("127.0.0.1", site->PoolName(pool)).find("Content-type: text/html"),
                  std::string::npos);
        const std::string other = FastCgiGet("127.0.0.9", site->PoolName(pool));
        EXPECT_TRUE(other.empty()) << other.size() << " bytes: " << other.substr(0, 100);
    }
    ExpectServing();
}

// spawn-fcgi's small backlog: with its workers stopped, a pool takes no
// more connections than the backlog holds (Linux queues one more); the rest
// wait unanswered, so nginx's connect timeout passes them to another pool
// instead of queueing them behind workers that do not come.
TEST_F(Cluster, AStoppedPoolQueuesNoMoreThanItsBacklog) {
    if (!Serve(false, true))
        GTEST_SKIP() << skipped;
    const int backlog = ClusterSettings().backlog;
    StopWorkers(0, SIGSTOP);
    std::vector<int> connections;
    for (int i = 0; i < backlog + 8; ++i)
        connections.push_back(ConnectFrom("127.0.0.1", site->PoolName(0)));
    int taken = 0;
    for (int fd : connections) {
        taken += fd >= 0 && Connected(fd, milliseconds(300));
    }
    StopWorkers(0, SIGCONT);
    for (int fd : connections)
        if (fd >= 0)
            close(fd);
    EXPECT_GE(taken, backlog);
    EXPECT_LE(taken, backlog + 1);
    ExpectServing();
}

const char *FrontName(FrontServer front) {
    switch (front) {
    case FrontServer::nginx:
        return "nginx, max_conns of the workers";
    case FrontServer::nginxQueue:
        return "nginx without max_conns, backlog 16";
    case FrontServer::haproxy:
        return "HAProxy, maxconn of the workers, timeout queue 5 s";
    }
    return "?";
}

// Clients beyond the workers, and a pool that hangs under that load, before
// each front server: the recipe's nginx refuses what it cannot place (502 at
// once), nginx without max_conns leaves requests in the pools' backlogs, and
// HAProxy queues them for the first free worker within its queue timeout. The
// recipe of choice, HAProxy, gives every client its page in both; the test
// prints the table the docs show.
TEST_F(Cluster, OverloadWaitsInABoundedQueue) {
    struct Load {
        const char *name;
        int clients;
        bool hang; // pool 1's workers stopped for 6.5 s, 1 s into the load
    };
    const Load loads[] = {{"24 clients on 6 workers (3 s)", 24, false},
                          {"one pool's workers stopped for 6.5 s, 8 clients (8 s)", 8, true}};
    struct Row {
        std::string name;
        Counts counts;
        Tries tries;
    };
    std::vector<Row> rows;
    for (FrontServer front : {FrontServer::nginx, FrontServer::nginxQueue, FrontServer::haproxy}) {
        for (const Load &load : loads) {
            SCOPED_TRACE(std::string(FrontName(front)) + ": " + load.name);
            ClusterSettings settings;
            settings.front = front;
            settings.workers = WORKERS;
            settings.backlog = front == FrontServer::nginxQueue ? 16 : ClusterSettings().backlog;
            if (!Serve(settings))
                GTEST_SKIP() << skipped;
            Clients clients(site->Port(), expected, load.clients);
            if (load.hang) {
                Sleep(1);
                StopWorkers(0, SIGSTOP);
                Sleep(6.5);
                StopWorkers(0, SIGCONT);
                Sleep(0.5);
            } else {
                Sleep(3);
            }
            const Counts counts = clients.Stop();
            rows.push_back({std::string(FrontName(front)) + ": " + load.name, counts,
                            TriesIn(site->AccessLog())});
            EXPECT_GT(counts.complete, 0);
            if (front == FrontServer::haproxy) {
                // Every client gets its page: none is refused, none waits
                // past the queue and the read timeout, none is cut.
                EXPECT_EQ(counts.failed, 0) << counts.firstProblem;
                EXPECT_EQ(counts.errorPages, 0) << counts.firstProblem;
                EXPECT_EQ(counts.cut, 0) << counts.firstProblem;
                EXPECT_EQ(counts.complete, counts.requests);
                // A hung pool holds no more than its workers' requests for
                // a read timeout at a time.
                if (load.hang) {
                    EXPECT_LE(counts.slow, 2 * WORKERS) << counts.firstProblem;
                }
                ExpectServing();
                // The template serves the search form page too, and only
                // the program's path beside it.
                const HttpReply form = HttpGet(site->Port(), "/orvak3/");
                EXPECT_EQ(form.status, 200);
                EXPECT_TRUE(form.body == ReadFileBytes(ORVAK_SOURCE_DIR "/web/index.html"));
                EXPECT_EQ(HttpGet(site->Port(), "/cgi-bin/other").status, 404);
            }
        }
    }
    PrintHead();
    for (const Row &row : rows)
        PrintRow(row.name.c_str(), row.counts, row.tries, -1);
}

// Twelve workers (three pools of four) on seven connection slots: five
// workers get none. Connected straight to PostgreSQL, each of their requests
// waits the connect retry and gets a 503, which both front servers move to
// another pool without leaving a pool out (a request whose tries all met
// such workers gets the error page). Through pgbouncer every worker has its
// connection and pgbouncer shares five server connections among them,
// within the budget: every request gets its page.
TEST_F(Cluster, AConnectionBudgetTooSmallForTheWorkers) {
    const int workers = 4, slots = 7, clients = 8;
    ProcessResult role = pg->Psql(
        "orvak", "CREATE ROLE site LOGIN PASSWORD 'secret' CONNECTION LIMIT " +
                     std::to_string(slots) + ";\nGRANT SELECT ON \"Customers\" TO site;\n");
    ASSERT_EQ(role.exitStatus, 0) << role.err;
    if (PgbouncerProgram().empty())
        GTEST_SKIP() << PGBOUNCER_MISSING;
    PgbouncerSettings bouncing;
    bouncing.serverPort = pg->Port();
    bouncing.user = "site";
    bouncing.password = "secret";
    bouncing.poolSize = slots - 2; // room left for the administrator's own
    bouncing.queryWaitSeconds = 3;
    std::string problem;
    std::unique_ptr<PgbouncerServer> bouncer = PgbouncerServer::Start(bouncing, problem);
    ASSERT_NE(bouncer, nullptr) << problem;
    const auto dsn = [](int port) {
        return "[ORVAK]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" + std::to_string(port) +
               "\nDatabase=orvak\nUsername=site\nPassword=secret\nUseDeclareFetch=1\nFetch=100\n";
    };
    struct Case {
        const char *name;
        FrontServer front;
        bool pgbouncer;
    };
    const Case cases[] = {
        {"nginx, straight to PostgreSQL", FrontServer::nginx, false},
        {"HAProxy, straight to PostgreSQL", FrontServer::haproxy, false},
        {"nginx, through pgbouncer", FrontServer::nginx, true},
        {"HAProxy, through pgbouncer", FrontServer::haproxy, true},
    };
    struct Row {
        Counts counts;
        Tries tries;
    };
    std::vector<Row> rows;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClusterSettings settings;
        settings.front = c.front;
        settings.workers = workers;
        const std::string ini = dsn(c.pgbouncer ? bouncer->Port() : pg->Port());
        settings.odbcIni = {ini, ini, ini};
        if (!Serve(settings))
            GTEST_SKIP() << skipped;
        Clients load(site->Port(), expected, clients);
        Sleep(4);
        const Counts counts = load.Stop();
        rows.push_back({counts, TriesIn(site->AccessLog())});
        EXPECT_GT(counts.complete, 0);
        // No pool is left out for its workers without a connection.
        EXPECT_EQ(counts.failed, 0) << counts.firstProblem;
        if (c.pgbouncer) {
            EXPECT_EQ(counts.errorPages, 0) << counts.firstProblem;
            EXPECT_EQ(counts.complete, counts.requests) << counts.firstProblem;
        }
    }
    PrintHead();
    for (size_t i = 0; i < rows.size(); ++i)
        PrintRow(cases[i].name, rows[i].counts, rows[i].tries, -1);
}

} // namespace

namespace {

// The database under Patroni (three nodes on 127.0.0.11 to 127.0.0.13, an
// etcd of the test's own), the workers' DSN naming all three in a host list,
// and the leader killed under load: what the clients got until the pages
// were whole again, for the target_session_attrs a DSN may ask for. No
// request fails at the front server; with read-write the requests get
// error pages (503) or wait until Patroni has promoted a
// standby (its leader TTL, 10 s), while a DSN that takes any server goes on
// to a standby at once.
TEST_F(Cluster, TheLeaderKilledUnderPatroni) {
    const std::string missing = PatroniMissing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    struct Case {
        const char *name;
        const char *attrs; // pqopt=target_session_attrs=..., or none
        FrontServer front;
    };
    // HAProxy 2.6.12 can stop on an internal check of its FastCGI code (a
    // call trace in fcgi_io_cb, then every client refused) under the
    // read-write failover's seconds of 503s: that case runs behind nginx.
    const Case cases[] = {{"nginx, read-write", "read-write", FrontServer::nginx},
                          {"HAProxy, any server (libpq's default)", nullptr, FrontServer::haproxy},
                          {"HAProxy, prefer-standby", "prefer-standby", FrontServer::haproxy}};
    struct Row {
        Counts counts;
        Tries tries;
        double promoted, whole;
    };
    std::vector<Row> rows;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PatroniCluster> db;
        try {
            db = std::make_unique<PatroniCluster>("orvak");
        } catch (const std::exception &e) {
            FAIL() << e.what();
        }
        const int first = db->Leader();
        ASSERT_GE(first, 0);
        ProcessResult loaded = db->Psql(static_cast<size_t>(first), "postgres", SampleDataSql());
        ASSERT_EQ(loaded.exitStatus, 0) << loaded.err;
        for (int i = 0; i < 100 && !db->Replicated("Customers"); ++i)
            Sleep(0.1);
        ASSERT_TRUE(db->Replicated("Customers"));
        const std::string ini =
            "[ORVAK]\nDriver=PostgreSQL\nServername=" + db->HostList() +
            "\nPort=" + std::to_string(db->Port()) +
            "\nDatabase=postgres\nUsername=orvak\nUseDeclareFetch=1\nFetch=100\n" +
            (c.attrs ? std::string("pqopt=target_session_attrs=") + c.attrs + "\n" : "");
        ClusterSettings settings;
        settings.front = c.front;
        settings.workers = WORKERS;
        settings.odbcIni = {ini, ini, ini};
        if (!Serve(settings))
            GTEST_SKIP() << skipped;
        Clients clients(site->Port(), expected, CLIENTS);
        Sleep(2);
        const Clock::time_point killed = Clock::now();
        db->Kill(static_cast<size_t>(first));
        double promoted = -1;
        while (Clock::now() - killed < std::chrono::seconds(40)) {
            if (db->Leader() >= 0) {
                promoted = std::chrono::duration<double>(Clock::now() - killed).count();
                break;
            }
            Sleep(0.2);
        }
        Sleep(3);
        const Counts counts = clients.Stop();
        // Seconds from the kill to the last answer that was not the page.
        const double whole =
            counts.lastProblemEnd > killed
                ? std::chrono::duration<double>(counts.lastProblemEnd - killed).count()
                : 0;
        rows.push_back({counts, TriesIn(site->AccessLog()), promoted, whole});
        EXPECT_GT(promoted, 0) << "no standby was promoted:\n" << db->Log();
        // The front server answers nothing for itself: nginx moves a 503 to
        // another pool and leaves no pool out, HAProxy retries it.
        EXPECT_EQ(counts.failed, 0) << counts.firstProblem;
        EXPECT_EQ(counts.cut, 0) << counts.firstProblem;
        // Whole pages again once a standby leads (a request that waited for
        // it may take its three tries of the connect retry), and at once
        // where any server will do: at most the requests in flight fail.
        if (c.attrs && std::string(c.attrs) == "read-write") {
            EXPECT_LE(whole, promoted + 7);
        } else {
            EXPECT_LE(whole, 3.0);
            EXPECT_LE(counts.errorPages, CLIENTS) << counts.firstProblem;
        }
        for (int status : counts.errorPageStatuses)
            EXPECT_EQ(status, 503);
        ExpectServing();
        if (HasFailure()) {
            const std::string log = site->Log();
            std::fprintf(stderr, "the end of the logs:\n%s\n",
                         log.substr(log.size() > 8000 ? log.size() - 8000 : 0).c_str());
        }
        site.reset();
    }
    std::printf(
        "| case | requests | whole pages | failed | error pages | slow (> 2 s) | slowest (s) "
        "| retried | promoted after (s) | last failed answer after the kill (s) |\n"
        "|---|---|---|---|---|---|---|---|---|---|\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        const Counts &n = rows[i].counts;
        std::printf("| %s | %d | %d | %d | %d | %d | %.1f | %d | %.1f | %.1f |\n", cases[i].name,
                    n.requests, n.complete, n.failed, n.errorPages, n.slow, n.slowest,
                    rows[i].tries.moved, rows[i].promoted, rows[i].whole);
    }
}

} // namespace
