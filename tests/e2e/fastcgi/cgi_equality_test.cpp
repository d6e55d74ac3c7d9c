// The persistent responder asked directly, without a web server, by the
// tests' FastCGI peer: for every request of the table (listings with State
// and OrderBy, posted forms, bad input, error pages) one worker's answer is
// the CGI run's standard output byte for byte, request after request, in
// the table's order and in reverse, so that no request sees anything of the
// one before. Each request's failure line goes to the request's error
// stream, as the CGI run writes it to standard error.

#include "failure_log.h"
#include "fastcgi_client.h"
#include "fastcgi_worker.h"
#include "listing_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

const char FORM[] = "application/x-www-form-urlencoded";

struct Case {
    std::string name;
    Environment variables; // what a web server passes, the data source aside
    std::string body;
};

Case Get(const std::string &name, const std::string &query) {
    return {name,
            {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}},
            ""};
}

// A request with a body; `announced` is CONTENT_LENGTH (the body's size
// when empty), `type` CONTENT_TYPE (none when empty).
Case WithBody(const std::string &name, const std::string &body, const std::string &type,
              const std::string &method = "POST", const std::string &announced = "") {
    Case c = {name,
              {{"GATEWAY_INTERFACE", "CGI/1.1"},
               {"REQUEST_METHOD", method},
               {"CONTENT_LENGTH", announced.empty() ? std::to_string(body.size()) : announced}},
              body};
    if (!type.empty())
        c.variables["CONTENT_TYPE"] = type;
    return c;
}

const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        Get("all customers", ""),
        Get("state", "State=WA"),
        Get("state of no customer", "State=XX"),
        Get("order", "OrderBy=City"),
        Get("state and order", "State=CA&OrderBy=CompanyName"),
        Get("field names in another case", "state=ON&orderby=CUSTOMERID"),
        Get("empty state and order", "State=&OrderBy="),
        Get("first of two State fields", "State=BC&State=WA"),
        Get("order with a direction word", "OrderBy=CompanyName+DESC"),
        Get("order by two names", "OrderBy=City%2CCompanyName"),
        Get("order in brackets", "OrderBy=%5BCity%5D"),
        Get("title shown escaped", "OrderBy=%3Cb%3E%22%26"),
        Get("quote that would end a literal", "State=WA%27+OR+%271%27%3D%271"),
        Get("SQL in the order", "OrderBy=City%3B+DROP+TABLE+Customers"),
        Get("cut escape", "State=W%"),
        Get("bad escape", "State=%zzA"),
        Get("escaped NUL", "State=W%00A"),
        Get("raw high and control bytes", "State=\xff\xfe\x01\x7f"),
        Get("no equals sign", "-Oout.html"),
        Get("debugging option in a field", "-I=request.txt&State=CA"),
        Get("long query", "State=CA&x=" + std::string(60000, 'y')),
        Get("unknown field only", "Unknown=1"),
        WithBody("posted form", "State=WA&OrderBy=CompanyName", FORM),
        WithBody("posted form without a type", "OrderBy=City", ""),
        WithBody("posted form with a charset", "State=CA", std::string(FORM) + "; charset=UTF-8"),
        WithBody("empty body", "", FORM),
        WithBody("unsupported body type", "State=WA", "text/plain"),
        WithBody("unsupported type shown escaped", "x=1", "text/<b>"),
        WithBody("multipart body", "--x\r\n\r\nState=WA\r\n--x--\r\n",
                 "multipart/form-data; boundary=x"),
        WithBody("body shorter than announced", "State=WA", FORM, "POST", "100"),
        WithBody("body longer than announced", "State=WA&OrderBy=City", FORM, "POST", "8"),
        WithBody("length that is not a number", "State=WA", FORM, "POST", "eight"),
        WithBody("negative length", "State=WA", FORM, "POST", "-1"),
        WithBody("huge length", "State=WA", FORM, "POST", "99999999999999999999"),
        WithBody("large body", "State=CA&x=" + std::string(200000, 'y'), FORM),
        WithBody("another method", "State=WA", FORM, "PUT"),
        Get("a field of the one before is not seen", "OrderBy=City"),
    };
    return cases;
}

// The CGI run's output and error stream, with `settings` in its
// environment, against the reply of the worker on `socket` (started with
// the same settings); the reply's page.
std::string ExpectSameAsCgi(const DataSourceFolder &source, const WorkerSocket &socket,
                            const Case &c, const Environment &settings = {}) {
    SCOPED_TRACE(c.name);
    Environment variables = c.variables;
    variables.insert(settings.begin(), settings.end());
    ProcessResult cgi = RunListing(source.With(variables), {}, c.body);
    EXPECT_EQ(cgi.exitStatus, 0) << cgi.err;
    EXPECT_EQ(CheckFailureLog("orvak3", cgi.out, cgi.err), "");
    FastCgiRequest request;
    request.params = c.variables;
    request.body = c.body;
    FastCgiReply reply = FastCgiExchange(socket.Path(), request, 30);
    EXPECT_TRUE(reply.Whole()) << reply.Describe();
    EXPECT_EQ(reply.appStatus, 0u);
    EXPECT_EQ(reply.out, cgi.out);
    EXPECT_EQ(reply.err, cgi.err);
    return reply.out;
}

class CgiEquality : public ::testing::Test {
  protected:
    void SetUp() override {
        database = source.MakeSqliteDatabase("orvak.db", SampleDataSql());
        source.UseSqlite(database);
        worker = std::make_unique<FastCgiWorker>(socket, source.With({{"ORVAK_READ_TIMEOUT", "5"}}),
                                                 source.Path() + "/worker.log");
    }
    void TearDown() override {
        // It ends on SIGTERM with status 0 (in the sanitizer build, with its
        // leak check passed).
        worker->Signal(SIGTERM);
        EXPECT_TRUE(worker->WaitForExit(30));
        EXPECT_EQ(worker->Ending(), "exit 0");
        if (HasFailure())
            std::fprintf(stderr, "worker log:\n%s\n", worker->Log().c_str());
    }

    void ExpectSameAsCgi(const Case &c) { ::ExpectSameAsCgi(source, socket, c); }

    DataSourceFolder source;
    std::string database;
    WorkerSocket socket;
    std::unique_ptr<FastCgiWorker> worker;
};

TEST_F(CgiEquality, EveryRequestGetsTheCgiRunsBytesInEitherOrder) {
    for (const Case &c : Cases())
        ExpectSameAsCgi(c);
    for (auto c = Cases().rbegin(); c != Cases().rend(); ++c)
        ExpectSameAsCgi(*c);
}

// The database error page, then the listing again once the table is back,
// on the same worker.
TEST_F(CgiEquality, DatabaseErrorPageAndTheListingAfterIt) {
    const Case listing = Get("listing", "State=WA");
    ExpectSameAsCgi(listing);
    ASSERT_EQ(RunProcess({SQLITE3_PROGRAM, database, "ALTER TABLE Customers RENAME TO Gone;"}, {})
                  .exitStatus,
              0);
    ExpectSameAsCgi(Get("database error", "State=WA"));
    ExpectSameAsCgi(WithBody("database error for a form", "OrderBy=City", FORM));
    ASSERT_EQ(RunProcess({SQLITE3_PROGRAM, database, "ALTER TABLE Gone RENAME TO Customers;"}, {})
                  .exitStatus,
              0);
    ExpectSameAsCgi(listing);
}

// Pages held whole (ORVAK_HOLD_PAGE in the worker's environment) are the
// CGI run's with the same setting: a page within the bound with its
// Content-Length, one past it passed on as written, request after request.
TEST(PersistentHeldPages, AreTheCgiRunsWithTheSameBound) {
    DataSourceFolder source;
    source.UseSqlite(source.MakeSqliteDatabase("orvak.db", SampleDataSql()));
    const std::vector<Case> cases = {Get("listing", "State=WA"), Get("error page", "State=%zz"),
                                     WithBody("posted form", "OrderBy=City", FORM),
                                     Get("all customers", "")};
    for (const char *bound : {"1048576", "2000"}) {
        SCOPED_TRACE(std::string("ORVAK_HOLD_PAGE=") + bound);
        const Environment settings = {{"ORVAK_HOLD_PAGE", bound}};
        WorkerSocket socket;
        Environment env = source.With(settings);
        env["ORVAK_READ_TIMEOUT"] = "5";
        FastCgiWorker worker(socket, env, source.Path() + "/worker.log");
        int held = 0;
        for (const Case &c : cases)
            held += ExpectSameAsCgi(source, socket, c, settings).find("\nContent-Length: ") !=
                    std::string::npos;
        // Every page fits the larger bound; the whole listing does not fit
        // the smaller one.
        if (std::string(bound) == "2000")
            EXPECT_LT(held, static_cast<int>(cases.size()));
        else
            EXPECT_EQ(held, static_cast<int>(cases.size()));
        worker.Signal(SIGTERM);
        EXPECT_TRUE(worker.WaitForExit(30));
        EXPECT_EQ(worker.Ending(), "exit 0");
    }
}

// Long values (multi-byte characters across a buffer's edge, a few KB)
// listed whole by one worker, request after request on its kept connection
// and kept statement, with and without the state parameter.
TEST(PersistentLongValues, ListedWholeRequestAfterRequest) {
    DataSourceFolder source;
    source.UseSqlite(source.MakeSqliteDatabase("long.db", LongValuesSql("Customers")));
    WorkerSocket socket;
    FastCgiWorker worker(socket, source.With({{"ORVAK_READ_TIMEOUT", "5"}}),
                         source.Path() + "/worker.log");
    std::vector<ShownRow> rows;
    for (const std::string &value : LongValues())
        rows.push_back({value, "L", "F", "LV"});
    for (int round = 1; round <= 2; ++round) {
        for (const char *state : {"", "LV"}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", State=" + state);
            FastCgiRequest request;
            request.params = {
                {"GATEWAY_INTERFACE", "CGI/1.1"},
                {"REQUEST_METHOD", "GET"},
                {"QUERY_STRING", std::string("State=") + state + "&OrderBy=CustomerID"}};
            FastCgiReply reply = FastCgiExchange(socket.Path(), request, 30);
            ASSERT_TRUE(reply.Whole()) << reply.Describe();
            EXPECT_EQ(reply.out, ListingPage(state, "CustomerID", rows));
            EXPECT_EQ(reply.err, "");
        }
    }
    worker.Signal(SIGTERM);
    EXPECT_TRUE(worker.WaitForExit(30));
    EXPECT_EQ(worker.Ending(), "exit 0");
}

} // namespace
