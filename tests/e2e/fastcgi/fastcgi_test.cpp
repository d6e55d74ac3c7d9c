// The listing program as a persistent FastCGI responder behind lighttpd's
// mod_fastcgi: every response is the CGI run's, request after request on one
// worker; a killed worker is replaced without a cut response; a restarted
// PostgreSQL server costs at most the requests in flight.

#include "fastcgi_server.h"
#include "listing_support.h"
#include "odbc_drivers.h"
#include "postgres_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <memory>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const char PROGRAM_PATH[] = "/cgi-bin/orvak3";
const char CGI_HEADER[] = "Content-type: text/html; charset=utf-8\n\n";
const char FORM[] = "application/x-www-form-urlencoded";

// One request, as sent to the server and as the CGI run gets it.
struct Request {
    const char *name;
    bool post;
    std::string data; // query string or body
    std::string contentType;
};

// The CGI environment lighttpd would give the CGI run of `r`.
Environment CgiEnvironment(const DataSourceFolder &source, const Request &r) {
    if (!r.post)
        return source.Get(r.data);
    Environment env = {{"GATEWAY_INTERFACE", "CGI/1.1"},
                       {"REQUEST_METHOD", "POST"},
                       {"CONTENT_LENGTH", std::to_string(r.data.size())}};
    if (!r.contentType.empty())
        env["CONTENT_TYPE"] = r.contentType;
    return source.With(env);
}

HttpReply Send(int port, const Request &r) {
    return r.post ? HttpPost(port, PROGRAM_PATH, r.data, r.contentType)
                  : HttpGet(port, std::string(PROGRAM_PATH) + (r.data.empty() ? "" : "?") + r.data);
}

// The response must be the CGI run's page: its header becomes the HTTP
// header, the rest is the body byte for byte.
void ExpectSameAsCgi(const DataSourceFolder &source, int port, const Request &r) {
    SCOPED_TRACE(r.name);
    ProcessResult cgi = RunListing(CgiEnvironment(source, r), {}, r.post ? r.data : "");
    ASSERT_EQ(cgi.out.rfind(CGI_HEADER, 0), 0u) << cgi.out;
    HttpReply reply = Send(port, r);
    ASSERT_EQ(reply.error, "");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, cgi.out.substr(sizeof CGI_HEADER - 1));
}

ProcessResult Sqlite(const std::string &database, const std::string &sql) {
    return RunProcess({SQLITE3_PROGRAM, database, sql}, {});
}

// The requests whose answers must not depend on what came before them: every
// page kind, with field blocks, bodies and error pages next to each other.
const std::vector<Request> &MixedRequests() {
    static const std::vector<Request> requests = {
        {"all customers", false, "", ""},
        {"state and order", false, "State=WA&OrderBy=City", ""},
        {"unsupported body type", true, "State=WA", "text/plain"},
        {"no fields after an error page", false, "", ""},
        {"no records found", false, "State=XX", ""},
        {"field names in another case", false, "state=ON&orderby=CUSTOMERID", ""},
        {"posted form", true, "State=WA&OrderBy=CompanyName", FORM},
        {"title shown escaped", false, "OrderBy=%3Cb%3E%22%26", ""},
        {"empty body", true, "", FORM},
        {"posted form without a type", true, "OrderBy=City", ""},
        {"unsupported type shown escaped", true, "x=1", "text/<b>"},
        {"quote that would end a literal", false, "State=WA%27+OR+%271%27%3D%271", ""},
        {"a field of the one before is not seen", false, "OrderBy=City", ""},
    };
    return requests;
}

class FastCgiListing : public ::testing::Test {
  protected:
    void SetUp() override {
        database = source.MakeSqliteDatabase("orvak.db", SampleDataSql());
        source.UseSqlite(database);
    }
    void TearDown() override {
        if (HasFailure() && server)
            std::fprintf(stderr, "lighttpd log:\n%s\n", server->Log().c_str());
        server.reset();
    }
    void Serve(int workers, long maxRequests = 0) {
        FastCgiSettings settings;
        settings.odbcSysIni = source.Path();
        settings.odbcIni = source.Path() + "/odbc.ini";
        settings.workers = workers;
        settings.maxRequests = maxRequests;
        server.reset(new FastCgiServer(settings));
    }
    // No sanitizer report and no failing worker in the server's log.
    void ExpectCleanLog() {
        const std::string log = server->Log();
        for (const char *bad : {"Sanitizer", "runtime error", "child signalled", "died to often"})
            EXPECT_EQ(log.find(bad), std::string::npos) << bad << " in:\n" << log;
        const std::string exited = "child exited: ";
        for (size_t at = log.find(exited); at != std::string::npos; at = log.find(exited, at + 1))
            EXPECT_EQ(log.compare(at + exited.size(), 2, "0 "), 0) << log.substr(at, 80);
    }
    DataSourceFolder source;
    std::string database;
    std::unique_ptr<FastCgiServer> server;
};

TEST_F(FastCgiListing, AnswersEveryRequestAsTheCgiRunOnOneWorker) {
    Serve(1);
    const std::vector<pid_t> worker = server->Workers();
    ASSERT_EQ(worker.size(), 1u);
    // Twice through, so that the end of the table also comes before its start.
    for (int round = 0; round < 2; ++round) {
        for (const Request &r : MixedRequests())
            ExpectSameAsCgi(source, server->Port(), r);
    }
    // The database error page, and the listing again once the table is back.
    ASSERT_EQ(Sqlite(database, "ALTER TABLE Customers RENAME TO Gone;").exitStatus, 0);
    ExpectSameAsCgi(source, server->Port(), {"database error", false, "State=WA", ""});
    ASSERT_EQ(Sqlite(database, "ALTER TABLE Gone RENAME TO Customers;").exitStatus, 0);
    ExpectSameAsCgi(source, server->Port(), {"listing after the error", false, "State=WA", ""});
    EXPECT_EQ(server->Workers(), worker);
    ExpectCleanLog();
}

// Long enough for the sanitizer build to find a leak or a stale pointer; each
// worker ends after its request limit and is replaced, so the leak check runs
// at its exit. Two workers: lighttpd sends a request to the other one while
// it starts a worker again.
TEST_F(FastCgiListing, ServesThousandsOfMixedRequestsAndWorkersEndCleanly) {
    Serve(2, 1000);
    std::map<std::string, std::string> expected;
    for (const Request &r : MixedRequests()) {
        ProcessResult cgi = RunListing(CgiEnvironment(source, r), {}, r.post ? r.data : "");
        expected[r.name] = cgi.out.substr(sizeof CGI_HEADER - 1);
    }
    const size_t total = 2000;
    size_t wrong = 0;
    for (size_t i = 0; i < total; ++i) {
        const Request &r = MixedRequests()[i % MixedRequests().size()];
        HttpReply reply = Send(server->Port(), r);
        if (!reply.error.empty() || reply.status != 200 || reply.body != expected[r.name]) {
            if (wrong++ == 0)
                ADD_FAILURE() << "request " << i << " (" << r.name << "): " << reply.error << " "
                              << reply.status;
        }
    }
    EXPECT_EQ(wrong, 0u);
    server->Stop();
    ExpectCleanLog();
}

TEST_F(FastCgiListing, KilledWorkerIsReplacedAndNoResponseIsCut) {
    Serve(2);
    const std::string page = RunListing(source.Get("State=WA")).out.substr(sizeof CGI_HEADER - 1);
    const std::vector<pid_t> before = server->Workers();
    ASSERT_EQ(before.size(), 2u);

    const int clients = 4;
    const int perClient = 150;
    std::atomic<int> done(0), complete(0), failed(0), cut(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < perClient; ++i) {
                HttpReply reply = HttpGet(server->Port(), std::string(PROGRAM_PATH) + "?State=WA");
                if (reply.error.empty() && reply.status == 200 && reply.body == page)
                    ++complete;
                else if (reply.error.empty() && reply.status == 200)
                    ++cut; // a page that is not the whole page
                else
                    ++failed; // no page: the server's own error status
                ++done;
            }
        });
    }
    while (done < clients * perClient / 4)
        usleep(1000);
    kill(before[0], SIGKILL);
    for (std::thread &t : threads)
        t.join();

    EXPECT_EQ(cut, 0);
    // Only the requests the killed worker had in hand may fail.
    EXPECT_LE(failed, clients);
    EXPECT_EQ(complete + failed, clients * perClient);
    std::vector<pid_t> after;
    for (int i = 0; i < 100; ++i) {
        after = server->Workers();
        if (after.size() == 2)
            break;
        usleep(50 * 1000);
    }
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(std::count(after.begin(), after.end(), before[0]), 0);
    EXPECT_EQ(std::count(after.begin(), after.end(), before[1]), 1);
}

// SIGTERM while a request runs: the request is answered in full, then the
// worker ends (and multiwatch starts another). The request is
// held in flight by a write lock on the database, which the driver waits on.
TEST_F(FastCgiListing, SigtermEndsAWorkerAfterItsRequest) {
    source.WriteIni(SqliteDriverIni(), SqliteDsnSection("ORVAK", database, "Timeout=10000\n"));
    Serve(1);
    const std::string page = RunListing(source.Get("State=WA")).out.substr(sizeof CGI_HEADER - 1);
    const std::vector<pid_t> worker = server->Workers();
    ASSERT_EQ(worker.size(), 1u);

    std::thread locker([&] {
        RunProcess({SQLITE3_PROGRAM, database}, {},
                   "BEGIN EXCLUSIVE;\n.shell sleep 1.5\nCOMMIT;\n");
    });
    usleep(300 * 1000);
    HttpReply reply;
    std::thread request(
        [&] { reply = HttpGet(server->Port(), std::string(PROGRAM_PATH) + "?State=WA"); });
    usleep(300 * 1000);
    kill(worker[0], SIGTERM);
    request.join();
    locker.join();
    EXPECT_EQ(reply.error, "");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, page);
    std::vector<pid_t> after;
    for (int i = 0; i < 100; ++i) {
        after = server->Workers();
        if (after.size() == 1 && after[0] != worker[0])
            break;
        usleep(20 * 1000);
    }
    EXPECT_EQ(after.size(), 1u);
    EXPECT_EQ(std::count(after.begin(), after.end(), worker[0]), 0);
    ExpectCleanLog();
}

// A CGI run whose standard input and output are a connected socket (as
// Apache mod_cgid starts it) stays a CGI run: one response, then the end.
TEST(FastCgiMode, ConnectedSocketOnStandardInputIsACgiRun) {
    DataSourceFolder source;
    source.UseSqlite(source.MakeSqliteDatabase("orvak.db", SampleDataSql()));
    const std::string expected = RunListing(source.Get("State=XX")).out;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Its output goes to the log, which then holds the page.
    TempFolder folder;
    ServerProcess run;
    ServerOptions options;
    options.argv = {ORVAK_PROGRAM};
    options.env = source.Get("State=XX");
    options.input = pair[1];
    options.logPath = folder.path("out");
    run.Start(options);
    close(pair[1]);
    EXPECT_EQ(run.WaitExit(60).Describe(), "exit 0");
    close(pair[0]);
    const std::string out = run.Log();
    EXPECT_EQ(out, expected);
}

class FastCgiPostgres : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string bin = PostgresBinFolder();
        if (bin.empty() || PostgresOdbcDriver().empty())
            GTEST_SKIP() << "Skipping: the PostgreSQL server or psqlODBC is not installed";
        std::string problem;
        pg = PostgresServer::Start(bin, "orvak", problem);
        ASSERT_NE(pg, nullptr) << problem;
        ProcessResult loaded = pg->Psql("postgres", SampleDataSql());
        ASSERT_EQ(loaded.exitStatus, 0) << loaded.err;
        source.WriteIni(
            PostgresDriverIni(),
            "[ORVAK]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" + std::to_string(pg->Port()) +
                "\nDatabase=postgres\nUsername=orvak\nUseDeclareFetch=1\nFetch=16\n");
        FastCgiSettings settings;
        settings.odbcSysIni = source.Path();
        settings.odbcIni = source.Path() + "/odbc.ini";
        server.reset(new FastCgiServer(settings));
    }
    void TearDown() override {
        if (HasFailure() && server)
            std::fprintf(stderr, "lighttpd log:\n%s\n", server->Log().c_str());
        server.reset();
    }
    DataSourceFolder source;
    std::unique_ptr<PostgresServer> pg;
    std::unique_ptr<FastCgiServer> server;
};

TEST_F(FastCgiPostgres, RestartedServerCostsAtMostTheRequestsInFlight) {
    const Request listing = {"listing", false, "State=WA&OrderBy=CustomerID", ""};
    ExpectSameAsCgi(source, server->Port(), listing);
    const std::vector<pid_t> worker = server->Workers();
    ASSERT_EQ(worker.size(), 1u);
    std::string problem;

    // Restarted between two requests: the next one reconnects and lists.
    ASSERT_TRUE(pg->Stop());
    ASSERT_TRUE(pg->Restart(problem)) << problem;
    ExpectSameAsCgi(source, server->Port(), listing);

    // Down while asked: the "Error" page; back up: the listing again.
    ASSERT_TRUE(pg->Stop());
    HttpReply down = HttpGet(server->Port(), std::string(PROGRAM_PATH) + "?State=WA");
    EXPECT_EQ(down.status, 200);
    EXPECT_EQ(down.body.rfind(ErrorPageHead("Error", false), 0), 0u) << down.body;
    ASSERT_TRUE(pg->Restart(problem)) << problem;
    ExpectSameAsCgi(source, server->Port(), listing);

    // Restarted under load: every response is a whole page, the listing or
    // the "Error" page, and once the server is back every request lists.
    std::atomic<bool> stop(false);
    std::atomic<int> other(0);
    std::string page =
        RunListing(source.Get("State=WA&OrderBy=CustomerID")).out.substr(sizeof CGI_HEADER - 1);
    std::thread load([&] {
        while (!stop) {
            HttpReply r =
                HttpGet(server->Port(), std::string(PROGRAM_PATH) + "?State=WA&OrderBy=CustomerID");
            bool errorPage = r.body.rfind(ErrorPageHead("Error", false), 0) == 0 &&
                             r.body.size() > 6 &&
                             r.body.compare(r.body.size() - 15, 15, "</BODY></HTML>\n") == 0;
            if (!r.error.empty() || r.status != 200 || (r.body != page && !errorPage))
                ++other;
        }
    });
    usleep(200 * 1000);
    ASSERT_TRUE(pg->Stop());
    ASSERT_TRUE(pg->Restart(problem)) << problem;
    usleep(200 * 1000);
    stop = true;
    load.join();
    EXPECT_EQ(other, 0);
    ExpectSameAsCgi(source, server->Port(), listing);
    EXPECT_EQ(server->Workers(), worker);
}

} // namespace
