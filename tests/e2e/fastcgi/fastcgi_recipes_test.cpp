// The documented persistent-mode recipes as written, with the real servers:
// lighttpd from web/lighttpd-fastcgi.conf.in (multiwatch under it), and the
// service unit's spawn-fcgi and multiwatch on a unix socket behind nginx and
// behind Apache httpd's mod_proxy_fcgi. A killed worker costs at most the
// request it had in hand and comes back; a worker at its request limit costs
// nothing, also behind HAProxy with its FastCGI defaults under wrk; a body over the limit never
// reaches a worker; a slow body holds a worker only under mod_proxy_fcgi, and only up to the
// recipe's bound; one connection a request keeps every request answered.

#include "fastcgi_server.h"
#include "listing_support.h"
#include "odbc_drivers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const char PROGRAM_PATH[] = "/cgi-bin/orvak3";
const char CGI_HEADER[] = "Content-type: text/html; charset=utf-8\n\n";
const char FORM[] = "application/x-www-form-urlencoded";

// ApacheReuse: Apache with its connections kept (ORVAK3_FASTCGI_REUSE).
enum class Recipe { Lighttpd, Nginx, Apache, ApacheReuse, HAProxy };

// One request and the page the CGI run of it writes.
struct Expected {
    bool post;
    std::string data; // query string or form body
    std::string page;
};

HttpReply Send(int port, const Expected &r) {
    return r.post ? HttpPost(port, PROGRAM_PATH, r.data, FORM)
                  : HttpGet(port, std::string(PROGRAM_PATH) + "?" + r.data);
}

// What a run of requests got.
struct Tally {
    int complete = 0;   // 200 and the CGI run's page
    int failed = 0;     // no page: an error status or no response
    int cut = 0;        // 200 with anything but the whole page
    double slowest = 0; // seconds
    std::string firstProblem;
};

// `threads` clients, each sending `requests` in turn until `keepGoing`
// says stop (checked before every request) or `perThread` requests are done.
Tally Load(int port, int threads, const std::vector<Expected> &requests, int perThread,
           const std::function<bool()> &keepGoing) {
    Tally tally;
    std::mutex lock;
    std::vector<std::thread> clients;
    for (int t = 0; t < threads; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < perThread && keepGoing(); ++i) {
                const Expected &r = requests[static_cast<size_t>(t + i) % requests.size()];
                const auto start = Clock::now();
                HttpReply reply = Send(port, r);
                const double took = std::chrono::duration<double>(Clock::now() - start).count();
                std::lock_guard<std::mutex> hold(lock);
                tally.slowest = std::max(tally.slowest, took);
                std::string problem;
                if (reply.error.empty() && reply.status == 200 && reply.body == r.page) {
                    ++tally.complete;
                } else if (reply.status == 200) {
                    ++tally.cut;
                    problem =
                        "cut page (" + std::to_string(reply.body.size()) + " bytes) " + reply.error;
                } else {
                    ++tally.failed;
                    problem = "status " + std::to_string(reply.status) + " " + reply.error;
                }
                if (!problem.empty() && tally.firstProblem.empty())
                    tally.firstProblem = problem + " for " + (r.post ? "POST " : "GET ") + r.data;
            }
        });
    }
    for (std::thread &c : clients)
        c.join();
    return tally;
}

// Load() on a thread of its own until Stop(); stopped and joined at the
// latest when it goes, so that a failed assertion never leaves it running.
class BackgroundLoad {
  public:
    BackgroundLoad(int port, int threads, std::vector<Expected> requests, int perThread)
        : thread_([this, port, threads, requests, perThread] {
              tally_ = Load(port, threads, requests, perThread, [this] { return !stop_; });
          }) {}
    ~BackgroundLoad() { Stop(); }
    BackgroundLoad(const BackgroundLoad &) = delete;
    BackgroundLoad &operator=(const BackgroundLoad &) = delete;

    // What the clients got.
    const Tally &Stop() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        return tally_;
    }

  private:
    std::atomic<bool> stop_{false};
    Tally tally_;
    std::thread thread_; // last: it starts once the rest is made
};

// Waits up to `limit` for `done`; false when it never held.
bool WaitFor(const std::function<bool()> &done, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

int ConnectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The first line the server sends on `fd` within `limit`; "closed" when it
// closes the connection without one, "no answer" when it sends nothing.
std::string ReadStatusLine(int fd, milliseconds limit) {
    std::string raw;
    const auto deadline = Clock::now() + limit;
    char buffer[4096];
    while (Clock::now() < deadline && raw.find("\r\n") == std::string::npos) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return raw.empty() ? "closed" : raw;
        raw.append(buffer, static_cast<size_t>(n));
    }
    return raw.empty() ? "no answer" : raw.substr(0, raw.find("\r\n"));
}

// Sends `head`, then body bytes from `piece` over and over up to `bodyBytes`,
// and stops sending as soon as the server answers or stops taking them;
// returns the answer's status line.
std::string StatusOfLargeRequest(int port, const std::string &head, const std::string &piece,
                                 size_t bodyBytes) {
    int fd = ConnectTo(port);
    if (fd < 0)
        return "cannot connect";
    std::string status = "not sent";
    if (send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
        for (size_t sent = 0; sent < bodyBytes;) {
            pollfd p = {fd, POLLIN | POLLOUT, 0};
            if (poll(&p, 1, 10000) <= 0 || (p.revents & (POLLIN | POLLERR | POLLHUP)))
                break;
            ssize_t n = send(fd, piece.data(), std::min(piece.size(), bodyBytes - sent),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0 && errno != EAGAIN)
                break;
            if (n > 0)
                sent += static_cast<size_t>(n);
        }
        status = ReadStatusLine(fd, milliseconds(10000));
    }
    close(fd);
    return status;
}

// One of the recipes, running for a test.
class Served {
  public:
    Served(Recipe recipe, const DataSourceFolder &source, const std::string &database, int workers,
           long maxRequests, long holdPage) {
        if (recipe == Recipe::Lighttpd) {
            FastCgiSettings settings;
            settings.odbcSysIni = source.Path();
            settings.odbcIni = source.Path() + "/odbc.ini";
            settings.workers = workers;
            settings.maxRequests = maxRequests;
            lighttpd_.reset(new FastCgiServer(settings));
            return;
        }
        RecipeSettings settings;
        settings.front = recipe == Recipe::Nginx ? Front::Nginx
                         : recipe == Recipe::Apache || recipe == Recipe::ApacheReuse
                             ? Front::Apache
                             : Front::HAProxy;
        settings.apacheReuse = recipe == Recipe::ApacheReuse;
        settings.database = database;
        settings.odbcInstIni = SqliteDriverIni();
        settings.workers = workers;
        settings.maxRequests = maxRequests;
        settings.holdPage = holdPage;
        site_.reset(new RecipeSite(settings));
    }
    int Port() const { return lighttpd_ ? lighttpd_->Port() : site_->Port(); }
    std::vector<pid_t> Workers() const {
        return lighttpd_ ? lighttpd_->Workers() : site_->Workers();
    }
    std::string Log() const { return lighttpd_ ? lighttpd_->Log() : site_->Log(); }
    // The service unit's pool; null under lighttpd, which runs its own.
    const RecipeSite *Site() const { return site_.get(); }

  private:
    std::unique_ptr<FastCgiServer> lighttpd_;
    std::unique_ptr<RecipeSite> site_;
};

class RecipeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        database = source.MakeSqliteDatabase("orvak.db", SampleDataSql());
        source.UseSqlite(database);
    }
    void TearDown() override {
        if (HasFailure() && served)
            std::fprintf(stderr, "server log:\n%s\n", served->Log().c_str());
        served.reset();
    }
    // Starts the recipe; false (with `skipped` set) when it is not installed.
    // `holdPage`: the workers' ORVAK_HOLD_PAGE (not under lighttpd, whose
    // template does not pass it).
    bool Serve(Recipe recipe, int workers, long maxRequests = 0, long holdPage = 0) {
        try {
            served.reset(new Served(recipe, source, database, workers, maxRequests, holdPage));
        } catch (const RecipeUnavailable &e) {
            skipped = e.what();
            return false;
        }
        return true;
    }
    Expected Get(const std::string &query) {
        ProcessResult cgi = RunListing(source.Get(query));
        EXPECT_EQ(cgi.out.rfind(CGI_HEADER, 0), 0u) << cgi.out;
        return {false, query, cgi.out.substr(sizeof CGI_HEADER - 1)};
    }
    Expected Post(const std::string &body) {
        Environment env = source.With({{"GATEWAY_INTERFACE", "CGI/1.1"},
                                       {"REQUEST_METHOD", "POST"},
                                       {"CONTENT_TYPE", FORM},
                                       {"CONTENT_LENGTH", std::to_string(body.size())}});
        ProcessResult cgi = RunListing(env, {}, body);
        EXPECT_EQ(cgi.out.rfind(CGI_HEADER, 0), 0u) << cgi.out;
        return {true, body, cgi.out.substr(sizeof CGI_HEADER - 1)};
    }
    // `rows` more customers in WA: a listing long enough to be in hand a
    // while.
    void AddCustomers(int rows) {
        const ProcessResult more = RunProcess(
            {SQLITE3_PROGRAM, database,
             "WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(1000 + rows - 1) +
                 ") INSERT INTO \"Customers\" (\"CustomerID\", \"CompanyName\", "
                 "\"ContactLastName\", \"StateOrProvince\") SELECT i, 'Company ' || i, 'Last ' "
                 "|| i, 'WA' FROM n;"},
            {});
        ASSERT_EQ(more.exitStatus, 0) << more.err;
    }
    std::vector<Expected> Mixed() {
        return {Get("State=WA"), Post("State=WA&OrderBy=CompanyName"), Get(""),
                Post("OrderBy=City"), Get("State=XX")};
    }
    DataSourceFolder source;
    std::string database;
    std::unique_ptr<Served> served;
    std::string skipped;
};

struct RecipeCase {
    const char *name;
    Recipe recipe;
};

const std::vector<RecipeCase> &AllRecipes() {
    static const std::vector<RecipeCase> cases = {
        {"lighttpd", Recipe::Lighttpd},
        {"nginx", Recipe::Nginx},
        {"Apache", Recipe::Apache},
    };
    return cases;
}

void PrintTo(const RecipeCase &c, std::ostream *os) {
    *os << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<RecipeCase> &info) {
    return info.param.name;
}

class EveryRecipe : public RecipeTest, public ::testing::WithParamInterface<RecipeCase> {
  protected:
    void WorkersEndAtTheirLimit(long limit);
};

// Workers killed under load: each costs at most the request it had in hand,
// no page is cut, and the watcher starts new ones on the same socket.
TEST_P(EveryRecipe, KilledWorkersComeBackAndCostAtMostTheirRequests) {
    SCOPED_TRACE(GetParam().name);
    const int workers = 4;
    if (!Serve(GetParam().recipe, workers))
        GTEST_SKIP() << skipped;
    const std::vector<pid_t> first = served->Workers();
    ASSERT_EQ(first.size(), static_cast<size_t>(workers));
    BackgroundLoad load(served->Port(), 4, Mixed(), 100000);
    std::vector<pid_t> killed;
    // Two at a time, twice: every first worker once.
    for (size_t round = 0; round < 2; ++round) {
        std::this_thread::sleep_for(milliseconds(400));
        for (size_t i = round * 2; i < round * 2 + 2; ++i) {
            kill(first[i], SIGKILL);
            killed.push_back(first[i]);
        }
        const bool back = WaitFor(
            [&] {
                std::vector<pid_t> now = served->Workers();
                return now.size() == static_cast<size_t>(workers) &&
                       std::none_of(now.begin(), now.end(), [&](pid_t p) {
                           return std::count(killed.begin(), killed.end(), p) > 0;
                       });
            },
            milliseconds(10000));
        EXPECT_TRUE(back) << "the killed workers were not started again";
    }
    std::this_thread::sleep_for(milliseconds(400));
    const Tally tally = load.Stop();
    EXPECT_EQ(tally.cut, 0) << tally.firstProblem;
    EXPECT_LE(tally.failed, static_cast<int>(killed.size())) << tally.firstProblem;
    EXPECT_GT(tally.complete, 0);
    std::printf("%s: %d complete, %d failed, %d cut with %zu workers killed\n", GetParam().name,
                tally.complete, tally.failed, tally.cut, killed.size());
    // Still serving with a full set of workers afterwards.
    const Expected after = Get("State=WA");
    HttpReply reply = Send(served->Port(), after);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, after.page);
}

// Workers ending at a small request limit (with the default jitter) under
// load: every response is the whole page, every first worker was replaced,
// and the pool is never left empty. At a limit of 1 a worker would reach it
// within the 20 ms in which multiwatch takes its end for a failed start;
// the worker serves on until it has run a second.
TEST_P(EveryRecipe, WorkersEndingAtTheirLimitCostNoRequest) {
    for (const long limit : {100L, 1L}) {
        SCOPED_TRACE(std::string(GetParam().name) + ", limit " + std::to_string(limit));
        WorkersEndAtTheirLimit(limit);
    }
}

void EveryRecipe::WorkersEndAtTheirLimit(long limit) {
    const int workers = 4;
    if (!Serve(GetParam().recipe, workers, limit))
        GTEST_SKIP() << skipped;
    const std::vector<pid_t> first = served->Workers();
    ASSERT_EQ(first.size(), static_cast<size_t>(workers));
    const auto end = Clock::now() + seconds(4);
    Tally tally = Load(served->Port(), 4, Mixed(), 100000, [&] { return Clock::now() < end; });
    EXPECT_EQ(tally.failed, 0) << tally.firstProblem;
    EXPECT_EQ(tally.cut, 0) << tally.firstProblem;
    std::printf("%s, limit %ld: %d complete, %d failed, %d cut, slowest %.3f s\n", GetParam().name,
                limit, tally.complete, tally.failed, tally.cut, tally.slowest);
    // Enough requests that every worker reached its limit at least once.
    ASSERT_GT(tally.complete, workers * (limit + limit / 10));
    // One may be between its end and its successor's start.
    std::vector<pid_t> now;
    WaitFor(
        [&] {
            now = served->Workers();
            return now.size() == static_cast<size_t>(workers);
        },
        milliseconds(5000));
    EXPECT_EQ(now.size(), static_cast<size_t>(workers));
    for (pid_t p : first)
        EXPECT_EQ(std::count(now.begin(), now.end(), p), 0) << "worker " << p << " never ended";
    EXPECT_EQ(served->Log().find("died to often"), std::string::npos)
        << "multiwatch gave up on a worker";
}

// A body above 1 MiB is refused with 413 before any worker reads it: the
// workers are the same processes, their memory did not grow, and they
// serve on.
TEST_P(EveryRecipe, BodyOverTheLimitIsRefusedBeforeAWorker) {
    SCOPED_TRACE(GetParam().name);
    if (!Serve(GetParam().recipe, 2))
        GTEST_SKIP() << skipped;
    const Expected listing = Get("State=WA");
    ASSERT_EQ(Send(served->Port(), listing).body, listing.page);
    const std::vector<pid_t> workers = served->Workers();
    ASSERT_EQ(workers.size(), 2u);
    std::vector<long> peak;
    for (pid_t p : workers)
        peak.push_back(ProcessMemoryKib(p, "VmHWM"));

    const std::string piece(65536, 'a');
    struct Body {
        const char *name;
        std::string head;
        std::string piece;
        size_t bytes;
        const char *status;
    };
    const std::string start = std::string("POST ") + PROGRAM_PATH +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Content-Type: " +
                              FORM + "\r\n";
    // A chunk of 64 KiB: its size line, the bytes, the line end.
    const std::string chunk = "10000\r\n" + piece + "\r\n";
    // Under Apache a body without a length is refused whatever its size:
    // mod_proxy_fcgi would stream it to a worker.
    const bool apache = GetParam().recipe == Recipe::Apache;
    const std::vector<Body> bodies = {
        {"400 MB announced", start + "Content-Length: 400000000\r\n\r\n", piece, 400000000, "413"},
        {"2.5 MiB in chunks", start + "Transfer-Encoding: chunked\r\n\r\n", chunk,
         40 * chunk.size(), apache ? "411" : "413"},
    };
    for (const Body &body : bodies) {
        SCOPED_TRACE(body.name);
        const std::string status =
            StatusOfLargeRequest(served->Port(), body.head, body.piece, body.bytes);
        EXPECT_EQ(status.substr(0, 9), "HTTP/1.1 ");
        EXPECT_EQ(status.substr(9, 3), body.status) << status;
    }
    EXPECT_EQ(served->Workers(), workers);
    for (size_t i = 0; i < workers.size(); ++i)
        EXPECT_LT(ProcessMemoryKib(workers[i], "VmHWM"), peak[i] + 4096) << "worker " << workers[i];
    HttpReply reply = Send(served->Port(), listing);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, listing.page);
}

// Four clients that send a small form body at 2 bytes a second, as many as
// there are workers, then a GET. lighttpd and nginx read the whole body
// before they ask a worker: the GET is answered while the four still send.
// mod_proxy_fcgi passes the body on as it comes, so the four hold every
// worker; the recipe's RequestReadTimeout drops them with 408 after 10 s,
// and the GET is answered then.
TEST_P(EveryRecipe, SlowBodyHoldsAWorkerOnlyUpToTheRecipesBound) {
    SCOPED_TRACE(GetParam().name);
    const bool streamsBody = GetParam().recipe == Recipe::Apache;
    const int workers = 4;
    if (!Serve(GetParam().recipe, workers))
        GTEST_SKIP() << skipped;
    const Expected listing = Get("State=WA");
    const auto start = Clock::now();
    // Longer than the bound, so that only the server can end a slow client.
    const auto giveUp = start + seconds(25);
    std::atomic<bool> stop(false);
    struct Slow {
        std::string status = "none"; // the answer's status line
        double at = -1;              // seconds after the start
    };
    std::vector<Slow> slow(workers);
    std::vector<std::thread> senders;
    for (int i = 0; i < workers; ++i) {
        senders.emplace_back([&, i] {
            int fd = ConnectTo(served->Port());
            if (fd < 0)
                return;
            const std::string head = std::string("POST ") + PROGRAM_PATH +
                                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                     "Content-Type: " +
                                     FORM + "\r\nContent-Length: 1000\r\n\r\n";
            send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            while (!stop && Clock::now() < giveUp) {
                pollfd p = {fd, POLLIN, 0};
                if (poll(&p, 1, 500) > 0) {
                    slow[static_cast<size_t>(i)].status = ReadStatusLine(fd, milliseconds(2000));
                    slow[static_cast<size_t>(i)].at =
                        std::chrono::duration<double>(Clock::now() - start).count();
                    break;
                }
                send(fd, "a", 1, MSG_NOSIGNAL);
            }
            close(fd);
        });
    }
    std::this_thread::sleep_for(milliseconds(1000));
    HttpReply reply = Send(served->Port(), listing);
    const double answered = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, listing.page);
    if (!streamsBody) {
        // Answered while every slow client was still sending.
        for (const Slow &s : slow)
            EXPECT_EQ(s.status, "none");
        stop = true;
    }
    for (std::thread &s : senders)
        s.join();
    std::printf("%s: the GET answered after %.1f s;", GetParam().name, answered);
    for (const Slow &s : slow)
        std::printf(" [%s at %.1f s]", s.status.c_str(), s.at);
    std::printf("\n");
    if (streamsBody) {
        for (const Slow &s : slow) {
            EXPECT_EQ(s.status.substr(0, 12), "HTTP/1.1 408");
            EXPECT_GT(s.at, 0);
            // The GET waited at most until the slow clients were let go: by
            // the server's bound or by the worker's read deadline, whichever
            // came first.
            EXPECT_LE(answered, s.at + 0.5);
        }
    }
}

// curl fetching a page in the background, its body counted as it comes and
// not kept: "%{http_code} %{size_download}" and curl's exit status at the
// end.
class Fetching {
  public:
    Fetching(const std::string &url, const char *http, const std::string &errPath) {
        int body[2];
        if (pipe2(body, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        ChildSetup setup;
        setup.in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        setup.out = body[1];
        setup.err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = SpawnProgram({CURL_PROGRAM, "-s", http, "-o", "-", "-w",
                             "%{stderr}%{http_code} %{size_download}", url},
                            {}, setup);
        close(setup.in);
        close(setup.out);
        close(setup.err);
        errPath_ = errPath;
        reader_ = std::thread([this, fd = body[0]] {
            static thread_local char buffer[1 << 16];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
                received_ += n;
            close(fd);
        });
    }
    ~Fetching() {
        if (reader_.joinable())
            Finish();
    }
    long long Received() const { return received_; }
    // Waits for curl's end: its exit status, and what -w wrote.
    int Finish() {
        reader_.join();
        int status = 0;
        waitpid(pid_, &status, 0);
        out = ReadFileBytes(errPath_);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string out;

  private:
    pid_t pid_ = -1;
    std::string errPath_;
    std::thread reader_;
    std::atomic<long long> received_{0};
};

// A worker killed mid-page (kill -9, as the OOM killer does): the client
// sees an error every time, never a cut page that looks whole. An HTTP/1.1
// client sees the chunked page end without its last chunk; an HTTP/1.0 one
// has no chunks, and tells a cut only by the Content-Length of a page the
// workers hold whole (ORVAK_HOLD_PAGE, set in the pool's environment). The
// workers are killed once the client has some of the 49 MB listing.
TEST_P(EveryRecipe, WorkerKilledMidPageIsAnErrorForTheClient) {
    SCOPED_TRACE(GetParam().name);
    if (std::string(CURL_PROGRAM).empty())
        GTEST_SKIP() << "curl is not installed";
    AddCustomers(200000);
    struct Case {
        const char *name;
        const char *http; // curl's option for the client's HTTP version
        long holdPage;
    };
    std::vector<Case> cases = {{"HTTP/1.1", "--http1.1", 0}};
    if (GetParam().recipe != Recipe::Lighttpd)
        cases.push_back({"HTTP/1.0, pages held", "--http1.0", 64L << 20});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        served.reset();
        if (!Serve(GetParam().recipe, 2, 0, c.holdPage))
            GTEST_SKIP() << skipped;
        const std::string url = "http://127.0.0.1:" + std::to_string(served->Port()) +
                                PROGRAM_PATH + "?OrderBy=CustomerID";
        const ProcessResult whole = RunProcess({CURL_PROGRAM, "-s", c.http, "-o", "/dev/null", "-w",
                                                "%{http_code} %{size_download}", url},
                                               {});
        ASSERT_EQ(whole.exitStatus, 0);
        ASSERT_EQ(whole.out.compare(0, 4, "200 "), 0) << whole.out;
        // Killed after the first bytes and further on (by then a worker
        // may have sent its whole page: a held page goes out at once).
        int cut = 0;
        for (const long long received : {1LL, 1LL << 20, 16LL << 20}) {
            SCOPED_TRACE("killed after " + std::to_string(received) + " bytes");
            Fetching fetching(url, c.http, source.Path() + "/curl.out");
            WaitFor([&] { return fetching.Received() >= received; }, milliseconds(10000));
            const long long got = fetching.Received();
            for (pid_t worker : served->Workers())
                kill(worker, SIGKILL);
            const int exitStatus = fetching.Finish();
            std::printf("%s, %s, killed after %lld of %lld bytes: curl exit %d, %s (whole: %s)\n",
                        GetParam().name, c.name, received, got, exitStatus, fetching.out.c_str(),
                        whole.out.c_str());
            // The watcher starts the workers again.
            WaitFor([&] { return served->Workers().size() == 2; }, milliseconds(5000));
            if (fetching.out == whole.out && exitStatus == 0)
                continue; // the page was whole before the kill
            ++cut;
            // An error status, or a response the client knows is not whole.
            EXPECT_TRUE(exitStatus != 0 || fetching.out.compare(0, 3, "200") != 0)
                << "a cut page taken for whole: " << fetching.out;
        }
        EXPECT_GT(cut, 0) << "no page was cut: the kills came too late";
    }
}

INSTANTIATE_TEST_SUITE_P(Recipes, EveryRecipe, ::testing::ValuesIn(AllRecipes()), CaseName);

// Behind nginx and Apache, one connection a request, as the recipes set it:
// with two workers and several server processes, sequential requests are
// each answered at once (no worker is held by a connection kept idle for
// another server process) and concurrent GETs and POSTs are all answered.
class KeptConnections : public RecipeTest, public ::testing::WithParamInterface<RecipeCase> {};

TEST_P(KeptConnections, EveryRequestIsAnsweredWithTwoWorkers) {
    SCOPED_TRACE(GetParam().name);
    if (!Serve(GetParam().recipe, 2))
        GTEST_SKIP() << skipped;
    const std::vector<Expected> mixed = Mixed();
    // 40 one after another; a request that waits for a held worker would
    // take seconds.
    Tally sequential = Load(served->Port(), 1, mixed, 40, [] { return true; });
    EXPECT_EQ(sequential.complete, 40) << sequential.firstProblem;
    EXPECT_LT(sequential.slowest, 3.0);
    Tally concurrent = Load(served->Port(), 12, mixed, 150, [] { return true; });
    EXPECT_EQ(concurrent.complete, 12 * 150) << concurrent.firstProblem;
    EXPECT_LT(concurrent.slowest, 5.0);
    std::printf("%s: sequential slowest %.3f s; concurrent %d complete, %d failed, slowest %.3f "
                "s\n",
                GetParam().name, sequential.slowest, concurrent.complete, concurrent.failed,
                concurrent.slowest);
}

INSTANTIATE_TEST_SUITE_P(Recipes, KeptConnections,
                         ::testing::Values(RecipeCase{"nginx", Recipe::Nginx},
                                           RecipeCase{"Apache", Recipe::Apache}),
                         CaseName);

// Kept connections in front of one pool, under wrk on kept connections:
// HAProxy with its FastCGI defaults (keep-conn, get-values, mpxs-conns;
// web/haproxy-orvak3-fastcgi.cfg.in), with workers that live on and with
// workers ending every few requests, and Apache with its reuse turned on
// (ORVAK3_FASTCGI_REUSE), with workers that live on (with workers that end,
// Apache answers 503 to a request sent on a connection as a worker closes
// it). No error status, no socket error and every page wrk gets the CGI
// run's; the test's own clients, asking for a mix of GETs and POSTs
// meanwhile, get each whole.
struct KeptCase {
    const char *name;
    Recipe recipe;
    long maxRequests; // ORVAK_MAX_REQUESTS of the workers
};

void PrintTo(const KeptCase &c, std::ostream *os) {
    *os << c.name;
}

class KeptConnectionsUnderLoad : public RecipeTest,
                                 public ::testing::WithParamInterface<KeptCase> {};

// wrk's summary in one line: "WRK requests socket_errors status_errors
// other_pages", where other_pages counts bodies that are not the page in the
// file named by the script's argument.
const char WRK_SCRIPT[] = R"(local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args)
  local f = io.open(args[1], "rb")
  expected = f:read("*a")
  f:close()
  other = 0
end
function response(status, headers, body)
  if body ~= expected then other = other + 1 end
end
function done(summary, latency, requests)
  local others = 0
  for _, t in ipairs(threads) do others = others + t:get("other") end
  local e = summary.errors
  io.write(string.format("WRK %d %d %d %d\n", summary.requests,
    e.connect + e.read + e.write + e.timeout, e.status, others))
end
)";

TEST_P(KeptConnectionsUnderLoad, WrkGetsEveryPageWhole) {
    SCOPED_TRACE(GetParam().name);
    if (std::string(WRK_PROGRAM).empty())
        GTEST_SKIP() << "wrk is not installed";
    if (!Serve(GetParam().recipe, 4, GetParam().maxRequests))
        GTEST_SKIP() << skipped;
    const std::vector<pid_t> first = served->Workers();
    const Expected listing = Get("State=WA");
    WriteFileBytes(source.Path() + "/report.lua", WRK_SCRIPT);
    WriteFileBytes(source.Path() + "/page.html", listing.page);
    BackgroundLoad checked(served->Port(), 4, Mixed(), 1 << 30);
    const ProcessResult wrk = RunProcess(
        {WRK_PROGRAM, "-t2", "-c16", "-d4s", "-s", source.Path() + "/report.lua",
         "http://127.0.0.1:" + std::to_string(served->Port()) + PROGRAM_PATH + "?" + listing.data,
         "--", source.Path() + "/page.html"},
        {});
    const Tally tally = checked.Stop();
    ASSERT_EQ(wrk.exitStatus, 0) << wrk.out << wrk.err;
    long requests = -1, socketErrors = -1, statusErrors = -1, otherPages = -1;
    const size_t line = wrk.out.find("WRK ");
    ASSERT_NE(line, std::string::npos) << wrk.out;
    ASSERT_EQ(std::sscanf(wrk.out.c_str() + line, "WRK %ld %ld %ld %ld", &requests, &socketErrors,
                          &statusErrors, &otherPages),
              4)
        << wrk.out;
    EXPECT_GT(requests, 1000) << wrk.out;
    EXPECT_EQ(socketErrors, 0) << wrk.out;
    EXPECT_EQ(statusErrors, 0) << wrk.out;
    EXPECT_EQ(otherPages, 0) << wrk.out;
    EXPECT_GT(tally.complete, 0);
    EXPECT_EQ(tally.failed, 0) << tally.firstProblem;
    EXPECT_EQ(tally.cut, 0) << tally.firstProblem;
    if (GetParam().maxRequests) {
        // Workers did end and come back meanwhile.
        const std::vector<pid_t> now = served->Workers();
        EXPECT_TRUE(std::any_of(first.begin(), first.end(), [&](pid_t p) {
            return std::count(now.begin(), now.end(), p) == 0;
        })) << "no worker reached its request limit";
    }
    std::printf("%s: wrk %ld requests, %ld socket errors, %ld error statuses, %ld other "
                "pages; checked clients %d whole, %d failed, %d cut\n",
                GetParam().name, requests, socketErrors, statusErrors, otherPages, tally.complete,
                tally.failed, tally.cut);
}

INSTANTIATE_TEST_SUITE_P(
    Recipes, KeptConnectionsUnderLoad,
    ::testing::Values(KeptCase{"HAProxyLongLivedWorkers", Recipe::HAProxy, 0},
                      KeptCase{"HAProxyWorkersEndingEvery25Requests", Recipe::HAProxy, 25},
                      KeptCase{"ApacheReuseLongLivedWorkers", Recipe::ApacheReuse, 0}),
    [](const ::testing::TestParamInfo<KeptCase> &info) { return std::string(info.param.name); });

// The service unit's reload (SIGUSR2 to multiwatch) under load, after the
// data source was pointed at another file: every worker is replaced, no
// request fails or is cut, and the new workers read the file odbc.ini names
// now, not the one before. The other file is a copy, so that every page
// stays the CGI run's.

// The paths of the files `pid` has open.
std::vector<std::string> OpenFiles(pid_t pid) {
    std::vector<std::string> files;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string &fd : FolderEntries(folder)) {
        char target[4096];
        ssize_t n = readlink((folder + "/" + fd).c_str(), target, sizeof target - 1);
        if (n > 0)
            files.emplace_back(target, static_cast<size_t>(n));
    }
    return files;
}

// `text` written to `path` by a rename, with the owner of `like`.
void ReplaceFile(const std::string &path, const std::string &text, const std::string &like) {
    struct stat owner;
    ASSERT_EQ(stat(like.c_str(), &owner), 0);
    const std::string fresh = path + ".new";
    WriteFileBytes(fresh, text);
    chmod(fresh.c_str(), 0644);
    ASSERT_EQ(chown(fresh.c_str(), owner.st_uid, owner.st_gid), 0);
    ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);
}

TEST_F(RecipeTest, ReloadReplacesEveryWorkerAndLosesNoRequest) {
    const int workers = 4;
    if (!Serve(Recipe::Nginx, workers))
        GTEST_SKIP() << skipped;
    const RecipeSite &site = *served->Site();
    const std::string data = site.DataDir();
    const std::string files[2] = {data + "/orvak.db", data + "/other.db"};
    ReplaceFile(files[1], ReadFileBytes(files[0]), files[0]);

    BackgroundLoad load(served->Port(), 8, Mixed(), 1000000);
    // Three reloads, the data source pointed at the other file before each.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("reload " + std::to_string(round));
        const std::string &named = files[round % 2], &before = files[(round + 1) % 2];
        const std::vector<pid_t> first = site.Workers();
        ASSERT_EQ(first.size(), static_cast<size_t>(workers));
        std::this_thread::sleep_for(milliseconds(300));
        ReplaceFile(data + "/odbc.ini", SqliteDataSourceIni(named), files[0]);
        ASSERT_EQ(kill(site.MainPid(), SIGUSR2), 0);
        std::vector<pid_t> now;
        EXPECT_TRUE(WaitFor(
            [&] {
                now = site.Workers();
                if (now.size() != static_cast<size_t>(workers))
                    return false;
                for (pid_t p : first)
                    if (std::count(now.begin(), now.end(), p))
                        return false;
                return true;
            },
            milliseconds(10000)))
            << "the workers were not all replaced";
        std::this_thread::sleep_for(milliseconds(300));
        int onNamed = 0;
        for (pid_t p : site.Workers()) {
            const std::vector<std::string> open = OpenFiles(p);
            EXPECT_EQ(std::count(open.begin(), open.end(), before), 0) << "worker " << p;
            onNamed += static_cast<int>(std::count(open.begin(), open.end(), named));
        }
        EXPECT_GT(onNamed, 0) << "no worker reads the file the data source names now";
    }
    const Tally tally = load.Stop();
    EXPECT_EQ(tally.failed, 0) << tally.firstProblem;
    EXPECT_EQ(tally.cut, 0) << tally.firstProblem;
    EXPECT_GT(tally.complete, 0);
    std::printf("3 reloads: %d complete, %d failed, %d cut, slowest %.3f s\n", tally.complete,
                tally.failed, tally.cut, tally.slowest);
    EXPECT_EQ(served->Log().find("died to often"), std::string::npos)
        << "multiwatch gave up on a worker";
}

// The pool's stop (SIGTERM to multiwatch, as systemctl stop sends it) while
// long listings are in hand: each is answered whole, and every worker ends
// by itself rather than by the signal multiwatch passes on.
TEST_F(RecipeTest, StoppingThePoolAnswersTheRequestsInHand) {
    if (std::string(CURL_PROGRAM).empty())
        GTEST_SKIP() << "curl is not installed";
    AddCustomers(100000);
    if (!Serve(Recipe::Nginx, 2))
        GTEST_SKIP() << skipped;
    const std::string url =
        "http://127.0.0.1:" + std::to_string(served->Port()) + PROGRAM_PATH + "?OrderBy=CustomerID";
    const std::vector<std::string> fetch = {
        CURL_PROGRAM, "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}", url};
    const ProcessResult whole = RunProcess(fetch, {});
    ASSERT_EQ(whole.exitStatus, 0);
    ASSERT_EQ(whole.out.compare(0, 4, "200 "), 0) << whole.out;
    const std::vector<pid_t> workers = served->Workers();
    ProcessResult fetched[2];
    std::vector<std::thread> clients;
    for (ProcessResult &result : fetched)
        clients.emplace_back([&] { result = RunProcess(fetch, {}); });
    std::this_thread::sleep_for(milliseconds(100));
    ASSERT_EQ(kill(served->Site()->MainPid(), SIGTERM), 0);
    for (std::thread &client : clients)
        client.join();
    for (const ProcessResult &result : fetched) {
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.out, whole.out);
    }
    EXPECT_TRUE(WaitFor(
        [&] {
            return std::none_of(workers.begin(), workers.end(),
                                [](pid_t p) { return kill(p, 0) == 0; });
        },
        milliseconds(5000)))
        << "a worker did not end";
    const std::string log = served->Log();
    for (const char *bad : {"signal", "core dumped"})
        EXPECT_EQ(log.find(bad), std::string::npos) << bad << " in:\n" << log;
}

} // namespace
