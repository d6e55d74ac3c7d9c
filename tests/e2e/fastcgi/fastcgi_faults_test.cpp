// The persistent responder driven directly, without a web server, by a
// FastCGI peer that misbehaves the way a hostile or careless one does:
// records hidden in a body, a body longer than announced, a huge parameter
// length, SIGTERM at every stage of a request, connections queued behind a
// stop or a request limit, idle connections, a client that leaves mid-page.
// Every answer that comes is the CGI run's stdout byte for byte.

#include "fastcgi_client.h"
#include "fastcgi_worker.h"
#include "listing_support.h"
#include "odbc_drivers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const char FORM[] = "application/x-www-form-urlencoded";

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// One request: the variables a web server passes and the body it sends.
struct Call {
    Environment variables;
    std::string body;
};

Call Get(const std::string &query) {
    return {{{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}},
            ""};
}

// A POST announcing `announced` bytes (the body's own size when negative).
Call Post(const std::string &body, const std::string &type, long announced = -1) {
    Call call = {{{"GATEWAY_INTERFACE", "CGI/1.1"},
                  {"REQUEST_METHOD", "POST"},
                  {"CONTENT_LENGTH",
                   std::to_string(announced < 0 ? body.size() : static_cast<size_t>(announced))}},
                 body};
    if (!type.empty())
        call.variables["CONTENT_TYPE"] = type;
    return call;
}

FastCgiRequest AsRequest(const Call &call, bool keepConnection, uint16_t id = 1) {
    FastCgiRequest request;
    request.id = id;
    request.keepConnection = keepConnection;
    request.params = call.variables;
    request.body = call.body;
    return request;
}

ProcessResult Sqlite(const std::string &database, const std::string &sql) {
    return RunProcess({SQLITE3_PROGRAM, database, sql}, {});
}

// A write lock on the database, held by a sqlite3 process for `seconds`
// from the moment the constructor returns: a page started meanwhile waits
// on it (the data source's busy timeout) and stays in flight that long.
class DatabaseLock {
  public:
    DatabaseLock(const std::string &database, const std::string &marker, double seconds) {
        Environment env;
        if (const char *path = std::getenv("PATH"))
            env["PATH"] = path;
        const std::string script = "BEGIN EXCLUSIVE;\n.shell touch '" + marker +
                                   "'\n.shell sleep " + std::to_string(seconds) + "\nCOMMIT;\n";
        thread_ = std::thread([=] { RunProcess({SQLITE3_PROGRAM, database}, env, script); });
        struct stat info;
        for (int i = 0; i < 500 && stat(marker.c_str(), &info) != 0; ++i)
            Pause(10);
        held_ = stat(marker.c_str(), &info) == 0;
    }
    ~DatabaseLock() { thread_.join(); }
    bool Held() const { return held_; }

  private:
    std::thread thread_;
    bool held_ = false;
};

class FastCgiWorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        database = source.MakeSqliteDatabase("orvak.db", SampleDataSql());
        UseDatabase(database);
    }
    // Every worker still running ends cleanly on SIGTERM, so that the
    // sanitizer build checks each one's exit.
    void TearDown() override {
        for (const auto &worker : workers) {
            if (!worker->Exited()) {
                worker->Signal(SIGTERM);
                ExpectCleanExit(*worker, 5);
            }
        }
        if (!HasFailure())
            return;
        for (const auto &worker : workers)
            std::fprintf(stderr, "worker %d (%s) log:\n%s\n", static_cast<int>(worker->Pid()),
                         worker->Ending().c_str(), worker->Log().c_str());
    }
    // The data source on `path`, with a busy timeout so that a page waits
    // out a lock instead of failing.
    void UseDatabase(const std::string &path) {
        source.WriteIni(SqliteDriverIni(), SqliteDsnSection("ORVAK", path, "Timeout=10000\n"));
    }
    // The sample customers and `rows` more in WA, as the data source.
    std::string UseBigDatabase(int rows) {
        const std::string big = source.MakeSqliteDatabase(
            "big.db",
            SampleDataSql() +
                "WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(1000 + rows - 1) +
                ") INSERT INTO \"Customers\" (\"CustomerID\", \"CompanyName\", "
                "\"ContactFirstName\", \"ContactLastName\", \"StateOrProvince\") SELECT i, "
                "'Company & Sons ' || i, 'First' || i, 'Last <' || i || '>', 'WA' FROM n;\n");
        UseDatabase(big);
        return big;
    }
    // A worker on `socket`; read and write timeouts of 2 seconds unless
    // `settings` say otherwise, so that a stuck exchange ends soon.
    FastCgiWorker &Start(const WorkerSocket &socket, Environment settings = {}) {
        settings.emplace("ORVAK_READ_TIMEOUT", "2");
        settings.emplace("ORVAK_WRITE_TIMEOUT", "2");
        const std::string log = source.Path() + "/worker" + std::to_string(workers.size()) + ".log";
        workers.emplace_back(new FastCgiWorker(socket, source.With(settings), log));
        return *workers.back();
    }
    // The CGI run's stdout for `call`: what the worker must write as STDOUT.
    std::string CgiOut(const Call &call) {
        ProcessResult cgi = RunListing(source.With(call.variables), {}, call.body);
        EXPECT_EQ(cgi.exitStatus, 0) << cgi.err;
        return cgi.out;
    }
    // A whole reply whose STDOUT is the CGI run's and nothing else.
    void ExpectAnswer(const FastCgiReply &reply, const Call &call) {
        ASSERT_TRUE(reply.Whole()) << reply.Describe();
        EXPECT_EQ(reply.out, CgiOut(call));
        EXPECT_TRUE(reply.otherRecords.empty()) << reply.Describe();
        EXPECT_EQ(reply.protocolStatus, 0);
    }
    // Ended by itself within `seconds`, with status 0 and no sanitizer
    // report.
    void ExpectCleanExit(FastCgiWorker &worker, double seconds) {
        EXPECT_TRUE(worker.WaitForExit(seconds)) << "still running after " << seconds << " s";
        EXPECT_EQ(worker.Ending(), "exit 0");
        ExpectCleanLog(worker);
    }
    void ExpectCleanLog(const FastCgiWorker &worker) {
        const std::string log = worker.Log();
        for (const char *bad : {"Sanitizer", "runtime error"})
            EXPECT_EQ(log.find(bad), std::string::npos) << bad << " in:\n" << log;
    }
    DataSourceFolder source;
    std::string database;
    std::vector<std::unique_ptr<FastCgiWorker>> workers;
};

// The bytes of a request cut after the first occurrence of `after` in them
// (before the first byte when `after` is empty).
std::vector<std::string> CutAfter(const std::string &bytes, const std::string &after) {
    size_t at = after.empty() ? 0 : bytes.find(after);
    if (at == std::string::npos)
        return {bytes};
    at += after.size();
    return {bytes.substr(0, at), bytes.substr(at)};
}

// ---------------------------------------------------------------------------
// Records inside a body are body bytes, never answered. A connection the
// server asks to keep (FCGI_KEEP_CONN) is kept: its next request gets its
// own page, whatever the body before it held.

TEST_F(FastCgiWorkerTest, RecordsInsideABodyAreNeverAnsweredOnAKeptConnection) {
    // A whole further request, and one more with another id, as body bytes.
    const std::string hidden =
        AsRequest(Get("State=WA"), true, 1).Bytes() + AsRequest(Get("State=OR"), true, 2).Bytes();
    struct Case {
        const char *name;
        Call call;
    };
    const std::vector<Case> cases = {
        {"text body holding records", Post(hidden, "text/plain")},
        {"form body holding records", Post("State=XX&x=" + hidden, FORM)},
        {"text body longer than announced", Post("State=WA" + hidden, "text/plain", 8)},
        {"form body longer than announced", Post("State=WA" + hidden, FORM, 8)},
        {"body of a GET request", {Get("State=XX").variables, hidden}},
    };
    WorkerSocket socket;
    FastCgiWorker &worker = Start(socket);
    socket.Release();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FastCgiConnection connection(socket.Path());
        ASSERT_TRUE(connection.Connected());
        ASSERT_TRUE(connection.Send(AsRequest(c.call, true).Bytes()));
        ExpectAnswer(connection.ReadReply(10), c.call);
        // Nothing unsolicited, and the connection kept for the next request.
        Arrival after = connection.Wait(0.5);
        EXPECT_EQ(after.bytes, "") << ReplyEndName(after.end);
        EXPECT_EQ(after.end, ReplyEnd::Timeout) << "the connection was not kept";
        const Call next = Get("State=OR");
        ASSERT_TRUE(connection.Send(AsRequest(next, false).Bytes()));
        ExpectAnswer(connection.ReadReply(10), next);
        // Not to be kept: closed after its reply.
        EXPECT_NE(connection.Wait(3).end, ReplyEnd::Timeout) << "still open";
        connection.Close();
        // A fresh connection gets its own page.
        const Call fresh = Get("OrderBy=CompanyName");
        ExpectAnswer(FastCgiExchange(socket.Path(), AsRequest(fresh, false), 10), fresh);
    }
    EXPECT_FALSE(worker.WaitForExit(0)) << worker.Ending();
}

// A peer that sends its next request right behind the first, in one write:
// the second is answered after the first with its own page; what the worker
// buffered of it is never dropped so that reading resumes inside its body.
// The body holds a whole request at every multiple of 4096 bytes of the
// connection, wherever a reader's buffer might end.
TEST_F(FastCgiWorkerTest, RecordsInsideAPipelinedBodyAreNeverAnswered) {
    const Call first = Get("State=XX");
    const std::string hidden = AsRequest(Get("State=WA"), true, 1).Bytes();
    const size_t size = 60000; // one STDIN record
    Call second = Post(std::string(size, 'x'), "text/plain");
    const std::string ahead = AsRequest(first, true).Bytes();
    const size_t base = ahead.size() + AsRequest(second, true).Bytes().find(second.body);
    for (size_t at = 4096; at + hidden.size() <= base + size; at += 4096) {
        if (at >= base)
            second.body.replace(at - base, hidden.size(), hidden);
    }
    const std::string firstPage = CgiOut(first), secondPage = CgiOut(second);

    WorkerSocket socket;
    FastCgiWorker &worker = Start(socket);
    socket.Release();
    FastCgiConnection connection(socket.Path());
    ASSERT_TRUE(connection.Connected());
    ASSERT_TRUE(connection.Send(ahead + AsRequest(second, true).Bytes()));
    FastCgiReply reply = connection.ReadReply(10);
    ASSERT_TRUE(reply.Whole()) << reply.Describe();
    EXPECT_EQ(reply.out, firstPage);
    // The second request's own page.
    reply = connection.ReadReply(5);
    ASSERT_TRUE(reply.Whole()) << reply.Describe();
    EXPECT_EQ(reply.out, secondPage) << reply.Describe();
    EXPECT_TRUE(reply.otherRecords.empty()) << reply.Describe();
    Arrival after = connection.Wait(0.5);
    EXPECT_EQ(after.bytes, "") << ReplyEndName(after.end);
    connection.Close();
    const Call fresh = Get("OrderBy=City");
    ExpectAnswer(FastCgiExchange(socket.Path(), AsRequest(fresh, false), 10), fresh);
    EXPECT_FALSE(worker.WaitForExit(0)) << worker.Ending();
}

// ---------------------------------------------------------------------------
// Kept connections: every request on one connection gets its own page in
// the order sent, whether each waits for the answer before it or all are
// sent at once (in one write, or a few bytes at a time); the last one, not
// to be kept, closes it.

TEST_F(FastCgiWorkerTest, KeptConnectionAnswersEveryRequestInOrder) {
    const std::string hidden = AsRequest(Get("State=WA"), true, 1).Bytes();
    const std::vector<Call> calls = {Get("State=WA"),
                                     Post("State=OR&OrderBy=City", FORM),
                                     Get("State=XX"),
                                     Post(hidden, "text/plain"),
                                     Post("State=WA" + hidden, FORM, 8),
                                     Get("OrderBy=CompanyName")};
    std::vector<std::string> expected;
    std::string all;
    for (size_t i = 0; i < calls.size(); ++i) {
        expected.push_back(CgiOut(calls[i]));
        all += AsRequest(calls[i], i + 1 < calls.size()).Bytes();
    }
    struct Case {
        const char *name;
        enum { OneByOne, AllAtOnce, InPieces } sending;
    };
    const std::vector<Case> cases = {{"one after another", Case::OneByOne},
                                     {"all sent at once", Case::AllAtOnce},
                                     {"all sent 7 bytes a write", Case::InPieces}};
    WorkerSocket socket;
    FastCgiWorker &worker = Start(socket);
    socket.Release();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FastCgiConnection connection(socket.Path());
        ASSERT_TRUE(connection.Connected());
        if (c.sending == Case::AllAtOnce) {
            ASSERT_TRUE(connection.Send(all));
        } else if (c.sending == Case::InPieces) {
            std::vector<std::string> pieces;
            for (size_t at = 0; at < all.size(); at += 7)
                pieces.push_back(all.substr(at, 7));
            std::thread sender([&] { connection.SendInPieces(pieces, 0); });
            for (size_t i = 0; i < calls.size(); ++i) {
                FastCgiReply reply = connection.ReadReply(10);
                ASSERT_TRUE(reply.Whole()) << i << ": " << reply.Describe();
                EXPECT_EQ(reply.out, expected[i]) << i;
                EXPECT_TRUE(reply.otherRecords.empty()) << reply.Describe();
            }
            sender.join();
            EXPECT_NE(connection.Wait(3).end, ReplyEnd::Timeout) << "still open";
            continue;
        }
        for (size_t i = 0; i < calls.size(); ++i) {
            if (c.sending == Case::OneByOne) {
                ASSERT_TRUE(connection.Send(AsRequest(calls[i], i + 1 < calls.size()).Bytes()));
            }
            FastCgiReply reply = connection.ReadReply(10);
            ASSERT_TRUE(reply.Whole()) << i << ": " << reply.Describe();
            EXPECT_EQ(reply.out, expected[i]) << i;
            EXPECT_TRUE(reply.otherRecords.empty()) << reply.Describe();
        }
        Arrival after = connection.Wait(3);
        EXPECT_EQ(after.bytes, "");
        EXPECT_NE(after.end, ReplyEnd::Timeout) << "still open";
    }
    EXPECT_FALSE(worker.WaitForExit(0)) << worker.Ending();
}

// A kept connection waiting for its next request holds no worker: other
// connections are answered meanwhile, and it is let go after the read
// timeout.
TEST_F(FastCgiWorkerTest, IdleKeptConnectionsHoldNoWorker) {
    WorkerSocket socket;
    FastCgiWorker &worker = Start(socket, {{"ORVAK_READ_TIMEOUT", "2"}});
    socket.Release();
    const Call call = Get("State=WA");
    std::vector<std::unique_ptr<FastCgiConnection>> kept;
    for (int i = 0; i < 5; ++i) {
        kept.emplace_back(new FastCgiConnection(socket.Path()));
        ASSERT_TRUE(kept.back()->Connected());
        ASSERT_TRUE(kept.back()->Send(AsRequest(call, true).Bytes()));
        ExpectAnswer(kept.back()->ReadReply(10), call);
    }
    const double start = Now();
    for (int i = 0; i < 5; ++i)
        ExpectAnswer(FastCgiExchange(socket.Path(), AsRequest(call, false), 10), call);
    EXPECT_LT(Now() - start, 1.5);
    // And each kept one is still there for its next request.
    for (auto &connection : kept) {
        ASSERT_TRUE(connection->Send(AsRequest(call, true).Bytes()));
        ExpectAnswer(connection->ReadReply(10), call);
    }
    for (auto &connection : kept)
        EXPECT_NE(connection->Wait(4).end, ReplyEnd::Timeout) << "kept past the read timeout";
    EXPECT_FALSE(worker.WaitForExit(0)) << worker.Ending();
}

// ---------------------------------------------------------------------------
// Every record type a server may send gets its answer, on a kept connection
// that then answers a request as before.

// The content of a reply's record of `type` among the records of another
// request or type, or "-" when there is none.
std::string OtherRecord(const FastCgiReply &reply, unsigned char type, uint16_t id) {
    for (const std::string &record : reply.otherRecords) {
        if (record.size() >= 8 && static_cast<unsigned char>(record[1]) == type &&
            ((static_cast<unsigned char>(record[2]) << 8) |
             static_cast<unsigned char>(record[3])) == id) {
            const size_t length =
                (static_cast<size_t>(static_cast<unsigned char>(record[4])) << 8) |
                static_cast<unsigned char>(record[5]);
            return record.substr(8, length);
        }
    }
    return "-";
}

std::string BeginWithRole(uint16_t id, int role, bool keep) {
    std::string body(8, '\0');
    body[0] = static_cast<char>(role >> 8);
    body[1] = static_cast<char>(role & 0xff);
    body[2] = keep ? 1 : 0;
    return FastCgiRecord(FCGI_TYPE_BEGIN_REQUEST, id, body);
}

TEST_F(FastCgiWorkerTest, EveryRecordTypeGetsItsAnswer) {
    const Call call = Get("State=WA");
    const std::string params =
        FastCgiStream(FCGI_TYPE_PARAMS, 1, FastCgiPair("REQUEST_METHOD", "GET"));
    const unsigned char GET_VALUES = 9, GET_VALUES_RESULT = 10, UNKNOWN_TYPE = 11;
    const std::string asked = FastCgiPair("FCGI_MAX_CONNS", "") + FastCgiPair("FCGI_MAX_REQS", "") +
                              FastCgiPair("FCGI_MPXS_CONNS", "") + FastCgiPair("OTHER", "");
    struct Case {
        const char *name;
        std::string sent;        // before the request that is answered
        bool endsARequest;       // an END_REQUEST of request 1 comes first
        int protocolStatus;      // that END_REQUEST's
        unsigned char replyType; // else a record of this type and id comes with the page
        uint16_t replyId;
        std::string replyContent; // its content
    };
    const std::vector<Case> cases = {
        {"get values", FastCgiRecord(GET_VALUES, 0, asked), false, 0, GET_VALUES_RESULT, 0,
         FastCgiPair("FCGI_MAX_CONNS", "16") + FastCgiPair("FCGI_MAX_REQS", "16") +
             FastCgiPair("FCGI_MPXS_CONNS", "0")},
        {"get values of nothing known", FastCgiRecord(GET_VALUES, 0, FastCgiPair("X", "")), false,
         0, GET_VALUES_RESULT, 0, ""},
        {"unknown management type", FastCgiRecord(0x42, 0, "abc"), false, 0, UNKNOWN_TYPE, 0,
         std::string("\x42\0\0\0\0\0\0\0", 8)},
        {"authorizer role", BeginWithRole(1, 2, true) + params, true, 3, 0, 0, ""},
        {"filter role", BeginWithRole(1, 3, true) + params + FastCgiStream(FCGI_TYPE_STDIN, 1, "x"),
         true, 3, 0, 0, ""},
        {"role 0", BeginWithRole(1, 0, true), true, 3, 0, 0, ""},
        {"records of no request",
         FastCgiStream(FCGI_TYPE_STDIN, 5, "State=XX") +
             FastCgiRecord(FCGI_TYPE_ABORT_REQUEST, 6, "") + FastCgiRecord(0x42, 7, "zz"),
         false, 0, 0, 0, ""},
    };
    WorkerSocket socket;
    FastCgiWorker &worker = Start(socket);
    socket.Release();
    FastCgiConnection connection(socket.Path());
    ASSERT_TRUE(connection.Connected());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(connection.Send(c.sent + AsRequest(call, true).Bytes()));
        FastCgiReply reply = connection.ReadReply(10);
        if (c.endsARequest) {
            ASSERT_TRUE(reply.Whole()) << reply.Describe();
            EXPECT_EQ(reply.protocolStatus, c.protocolStatus);
            EXPECT_EQ(reply.out, "") << "a page for another role";
            reply = connection.ReadReply(10);
        }
        ASSERT_TRUE(reply.Whole()) << reply.Describe();
        EXPECT_EQ(reply.out, CgiOut(call));
        EXPECT_EQ(reply.protocolStatus, 0);
        if (c.replyType != 0) {
            EXPECT_EQ(OtherRecord(reply, c.replyType, c.replyId), c.replyContent)
                << reply.Describe();
            EXPECT_EQ(reply.otherRecords.size(), 1u) << reply.Describe();
        } else {
            EXPECT_TRUE(reply.otherRecords.empty()) << reply.Describe();
        }
    }
    EXPECT_FALSE(worker.WaitForExit(0)) << worker.Ending();
}

// A second request id while one is in hand is refused with CANT_MPX_CONN,
// whether it comes before the first one's parameters end, during its body
// or while its page waits; the first is answered whole.
TEST_F(FastCgiWorkerTest, SecondRequestIdOnABusyConnectionIsRefused) {
    const Call first = Post("State=WA&OrderBy=City", FORM);
    const Call second = Get("State=OR");
    const std::string firstBytes = AsRequest(first, true, 1).Bytes();
    const std::string secondBytes = AsRequest(second, true, 2).Bytes();
    const std::string bodyStart = "State=WA&";
    struct Case {
        const char *name;
        std::string sent;
    };
    const size_t paramsEnd = firstBytes.find(FastCgiRecord(FCGI_TYPE_PARAMS, 1, ""));
    const size_t inBody = firstBytes.find(bodyStart) + bodyStart.size();
    const std::vector<Case> cases = {
        {"among the parameters",
         firstBytes.substr(0, paramsEnd) + secondBytes + firstBytes.substr(paramsEnd)},
        {"inside the body", firstBytes.substr(0, inBody) + "" + firstBytes.substr(inBody)},
        {"after the body", firstBytes + secondBytes},
    };
    WorkerSocket socket;
    FastCgiWorker &worker = Start(socket);
    socket.Release();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FastCgiConnection connection(socket.Path());
        ASSERT_TRUE(connection.Connected());
        std::string bytes = c.sent;
        if (&c == &cases[1]) {
            // Records cannot be cut: the second request goes between the
            // body's records.
            const std::string body = first.body;
            bytes = AsRequest({first.variables, ""}, true, 1).Bytes();
            bytes.erase(bytes.size() - 8); // the end of the empty body
            bytes += FastCgiRecord(FCGI_TYPE_STDIN, 1, body.substr(0, 9)) + secondBytes +
                     FastCgiStream(FCGI_TYPE_STDIN, 1, body.substr(9));
        }
        ASSERT_TRUE(connection.Send(bytes));
        FastCgiReply reply = connection.ReadReply(10, 1);
        ASSERT_TRUE(reply.Whole()) << reply.Describe();
        EXPECT_EQ(reply.out, CgiOut(first));
        const std::string refusal = OtherRecord(reply, FCGI_TYPE_END_REQUEST, 2);
        ASSERT_EQ(refusal.size(), 8u) << reply.Describe();
        EXPECT_EQ(refusal[4], 1) << "CANT_MPX_CONN";
        // Nothing else for the second id.
        EXPECT_EQ(reply.otherRecords.size(), 1u) << reply.Describe();
    }
    EXPECT_FALSE(worker.WaitForExit(0)) << worker.Ending();
}

// FCGI_ABORT_REQUEST ends the request as a client that leaves does: the
// listing stops, the request ends with END_REQUEST, and the kept
// connection answers its next request.
TEST_F(FastCgiWorkerTest, AbortRequestEndsTheRequestAndKeepsTheConnection) {
    UseBigDatabase(100000);
    const Call all = Get("OrderBy=CustomerID");
    const Call small = Get("State=XX");
    const std::string smallPage = CgiOut(small);
    struct Case {
        const char *name;
        bool midPage; // while the page is written; else while it waits on a lock
    };
    const std::vector<Case> cases = {{"mid-page", true}, {"before the page", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorkerSocket socket;
        FastCgiWorker &worker = Start(socket, {{"ORVAK_WRITE_TIMEOUT", "10"}});
        socket.Release();
        FastCgiConnection connection(socket.Path());
        ASSERT_TRUE(connection.Connected());
        std::unique_ptr<DatabaseLock> lock;
        if (!c.midPage) {
            lock.reset(
                new DatabaseLock(source.Path() + "/big.db", source.Path() + "/abort-locked", 1));
            ASSERT_TRUE(lock->Held());
        }
        const double start = Now();
        ASSERT_TRUE(connection.Send(AsRequest(all, true).Bytes()));
        // Mid-page, the worker waits on a peer that does not read yet.
        Pause(300);
        ASSERT_TRUE(connection.Send(FastCgiRecord(FCGI_TYPE_ABORT_REQUEST, 1, "")));
        FastCgiReply reply = connection.ReadReply(10);
        ASSERT_TRUE(reply.Whole()) << reply.Describe() << "\n" << worker.Log();
        EXPECT_EQ(reply.protocolStatus, 0);
        EXPECT_EQ(reply.out.find("</BODY></HTML>"), std::string::npos) << "the whole page";
        std::fprintf(stderr, "[ info     ] %s: %zu bytes of the page, ended after %.2f s\n", c.name,
                     reply.out.size(), Now() - start);
        ASSERT_TRUE(connection.Send(AsRequest(small, true).Bytes()));
        FastCgiReply next = connection.ReadReply(10);
        ASSERT_TRUE(next.Whole()) << next.Describe();
        EXPECT_EQ(next.out, smallPage);
        EXPECT_FALSE(worker.WaitForExit(0)) << worker.Ending();
    }
}

// A malformed record ends its connection at once, with a line in the
// worker's log; a kept connection of the same worker answers on, and so
// does the worker.
TEST_F(FastCgiWorkerTest, MalformedRecordEndsOnlyItsConnection) {
    const Call call = Get("State=WA");
    const std::string begin = FastCgiBegin(1, true);
    std::string version2 = begin;
    version2[0] = 2;
    std::string shortBegin = FastCgiRecord(FCGI_TYPE_BEGIN_REQUEST, 1, std::string(7, '\0'));
    struct Case {
        const char *name;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"version 2", version2},
        {"version 0 after a whole request", AsRequest(call, true).Bytes() + std::string(8, '\0')},
        {"begin request of 7 bytes", shortBegin},
        {"abort request with content", begin + FastCgiRecord(FCGI_TYPE_ABORT_REQUEST, 1, "x")},
        {"stdout from the server", FastCgiRecord(FCGI_TYPE_STDOUT, 1, "HTTP")},
        {"end request from the server", FastCgiRecord(FCGI_TYPE_END_REQUEST, 1, std::string(8, 0))},
        {"params on id 0", FastCgiRecord(FCGI_TYPE_PARAMS, 0, "")},
        {"a pair longer than its stream", begin + FastCgiStream(FCGI_TYPE_PARAMS, 1,
                                                                std::string("\x05\x05"
                                                                            "ab",
                                                                            4))},
        {"a body before the parameters end", begin + FastCgiRecord(FCGI_TYPE_STDIN, 1, "x")},
        {"the request begun twice", begin + begin},
        {"a second begin inside the body",
         begin +
             FastCgiStream(FCGI_TYPE_PARAMS, 1,
                           FastCgiPair("REQUEST_METHOD", "POST") +
                               FastCgiPair("CONTENT_LENGTH", "10")) +
             FastCgiRecord(FCGI_TYPE_STDIN, 1, "State") + begin},
    };
    WorkerSocket socket;
    FastCgiWorker &worker = Start(socket);
    socket.Release();
    FastCgiConnection kept(socket.Path());
    ASSERT_TRUE(kept.Connected());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FastCgiConnection bad(socket.Path());
        ASSERT_TRUE(bad.Connected());
        ASSERT_TRUE(bad.Send(c.sent));
        Arrival arrival = bad.Wait(1.5);
        EXPECT_NE(arrival.end, ReplyEnd::Timeout) << "still open";
        EXPECT_EQ(arrival.bytes.find("Content-type"), std::string::npos) << "a page";
        ASSERT_TRUE(kept.Send(AsRequest(call, true).Bytes()));
        ExpectAnswer(kept.ReadReply(10), call);
    }
    const std::string log = worker.Log();
    size_t lines = 0;
    for (size_t at = log.find("FastCGI connection closed"); at != std::string::npos;
         at = log.find("FastCGI connection closed", at + 1))
        ++lines;
    EXPECT_EQ(lines, cases.size()) << log;
    EXPECT_FALSE(worker.WaitForExit(0)) << worker.Ending();
}

// ---------------------------------------------------------------------------
// Deadlines: ORVAK_READ_TIMEOUT bounds the whole read of a request, from the
// first byte of its BEGIN_REQUEST to the end of its body, and
// ORVAK_WRITE_TIMEOUT the whole write of its response, whatever pace the
// peer keeps. A stop that came meanwhile is taken once the deadline ended
// the request.

TEST_F(FastCgiWorkerTest, DeadlinesBoundTheWholeRequestWhateverThePeersPace) {
    const Call post = Post("State=WA&OrderBy=City&x=" + std::string(200, 'y'), FORM);
    const std::string postBytes = AsRequest(post, false).Bytes();
    const size_t bodyAt = postBytes.find("State=WA&");
    const Call small = Get("State=XX");
    struct Case {
        const char *name;
        std::string before;   // sent at once
        std::string trickled; // then a byte every 100 ms
        bool sigterm;         // a stop comes while it trickles
    };
    const std::vector<Case> cases = {
        {"parameters trickled", "", postBytes.substr(0, bodyAt), false},
        {"body trickled", postBytes.substr(0, bodyAt + 4), postBytes.substr(bodyAt + 4), false},
        {"body trickled, SIGTERM meanwhile", postBytes.substr(0, bodyAt + 4),
         postBytes.substr(bodyAt + 4), true},
    };
    const double timeout = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorkerSocket socket;
        FastCgiWorker &worker = Start(socket, {{"ORVAK_READ_TIMEOUT", "1"}});
        socket.Release();
        FastCgiConnection slow(socket.Path());
        ASSERT_TRUE(slow.Connected());
        const double start = Now();
        ASSERT_TRUE(slow.Send(c.before));
        std::atomic<bool> stop(false);
        std::thread trickle([&] {
            for (size_t i = 0; i < c.trickled.size() && !stop; ++i) {
                if (!slow.Send(c.trickled.substr(i, 1)))
                    return;
                Pause(100);
            }
        });
        if (c.sigterm) {
            Pause(300);
            worker.Signal(SIGTERM);
        }
        FastCgiReply reply = slow.ReadReply(timeout + 5);
        const double ended = Now() - start;
        stop = true;
        trickle.join();
        std::fprintf(stderr, "[ info     ] %s: ended after %.2f s (%s)\n", c.name, ended,
                     ReplyEndName(reply.end));
        EXPECT_NE(reply.end, ReplyEnd::Timeout);
        EXPECT_LT(ended, timeout + 1);
        EXPECT_NE(reply.out, CgiOut(post)) << "the listing for a body never sent whole";
        if (c.sigterm) {
            ExpectCleanExit(worker, 2);
        } else {
            ExpectAnswer(FastCgiExchange(socket.Path(), AsRequest(small, false), 10), small);
            EXPECT_FALSE(worker.WaitForExit(0)) << worker.Ending();
        }
    }
}

// A client that reads its page slowly, a little at a time, is given up at
// the write deadline of the whole response, not at a pause between reads;
// the worker answers the next request then, and a stop that came meanwhile
// ends it.
TEST_F(FastCgiWorkerTest, WriteDeadlineBoundsTheWholeResponse) {
    UseBigDatabase(100000);
    const Call all = Get("OrderBy=CustomerID");
    const Call small = Get("State=XX");
    for (const bool sigterm : {false, true}) {
        SCOPED_TRACE(sigterm ? "SIGTERM meanwhile" : "no stop");
        WorkerSocket socket;
        FastCgiWorker &worker =
            Start(socket, {{"ORVAK_WRITE_TIMEOUT", "1"}, {"ORVAK_READ_TIMEOUT", "10"}});
        socket.Release();
        ASSERT_TRUE(FastCgiExchange(socket.Path(), AsRequest(small, false), 30).Whole());
        FastCgiConnection slow(socket.Path());
        ASSERT_TRUE(slow.Connected());
        ASSERT_TRUE(slow.Send(AsRequest(all, false).Bytes()));
        const double start = Now();
        size_t got = 0;
        bool sent = false;
        double ended = 0;
        // 16 KB every 20 ms: never a pause of a second, far too slow for
        // the whole page within one.
        while (Now() - start < 6) {
            got += slow.ReadSome(16384, 0.02).size();
            if (slow.LastEnd() == ReplyEnd::Closed || slow.LastEnd() == ReplyEnd::Reset) {
                ended = Now() - start;
                break;
            }
            if (!sent && sigterm && Now() - start > 0.3) {
                worker.Signal(SIGTERM);
                sent = true;
            }
            Pause(20);
        }
        std::fprintf(stderr, "[ info     ] %s: %zu bytes taken, given up after %.2f s\n",
                     sigterm ? "SIGTERM meanwhile" : "no stop", got, ended);
        EXPECT_GT(ended, 0) << "never given up";
        EXPECT_LT(ended, 2.5);
        if (sigterm) {
            ExpectCleanExit(worker, 2);
        } else {
            ExpectAnswer(FastCgiExchange(socket.Path(), AsRequest(small, false), 10), small);
        }
    }
}

// ---------------------------------------------------------------------------
// The parameters of one request are bounded (ORVAK_MAX_PARAMS, 1 MiB by
// default): past it the request is refused with a line in the server's error
// log (the request's STDERR) and no page, and what was sent does not stay in
// the worker's memory.

TEST_F(FastCgiWorkerTest, ParametersPastTheirBoundAreRefused) {
    const Call call = Get("State=WA");
    struct Case {
        const char *name;
        Environment settings;
        size_t valueSize; // of one HTTP_X_BIG parameter
        bool answered;
        long boundKib; // the bound in effect
    };
    const std::vector<Case> cases = {
        {"900 KB under the default", {}, 900 * 1024, true, 1024},
        {"1.1 MB over the default", {}, 1100 * 1024, false, 1024},
        {"1.1 MB under a bound of 2 MiB",
         {{"ORVAK_MAX_PARAMS", "2097152"}},
         1100 * 1024,
         true,
         2048},
        {"64 MB", {}, 64 << 20, false, 1024},
        {"64 MB under the largest bound", {{"ORVAK_MAX_PARAMS", "4194304"}}, 64 << 20, false, 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorkerSocket socket;
        FastCgiWorker &worker = Start(socket, c.settings);
        socket.Release();
        ASSERT_TRUE(FastCgiExchange(socket.Path(), AsRequest(call, false), 30).Whole());
        const long before = ProcessMemoryKib(worker.Pid(), "VmHWM");
        FastCgiRequest request = AsRequest(call, false);
        request.params["HTTP_X_BIG"] = std::string(c.valueSize, 'v');
        FastCgiConnection connection(socket.Path());
        ASSERT_TRUE(connection.Connected());
        std::thread sender([&] { connection.Send(request.Bytes()); });
        FastCgiReply reply = connection.ReadReply(20);
        sender.join();
        const long grown = ProcessMemoryKib(worker.Pid(), "VmHWM") - before;
        std::fprintf(stderr, "[ info     ] %s: peak grew %ld KiB\n", c.name, grown);
        ASSERT_TRUE(reply.Whole()) << reply.Describe();
        if (c.answered) {
            EXPECT_EQ(reply.out, CgiOut(call));
        } else {
            EXPECT_EQ(reply.out, "");
            EXPECT_NE(reply.err.find("refused"), std::string::npos) << reply.Describe();
            EXPECT_NE(reply.appStatus, 0u);
        }
        // The parameters and the variables made of them, each at most the
        // bound (the sanitizer build's allocator keeps more beside them),
        // and the input buffer; never what was sent beyond the bound.
        EXPECT_LT(grown, 3 * c.boundKib + 2048);
        connection.Close();
        ExpectAnswer(FastCgiExchange(socket.Path(), AsRequest(call, false), 10), call);
        EXPECT_FALSE(worker.WaitForExit(0)) << worker.Ending();
    }
}

// ---------------------------------------------------------------------------
// FCGI_WEB_SERVER_ADDRS on TCP sockets: a peer outside the list is refused
// over IPv4, over IPv6 and as an IPv4-mapped peer of a dual-stack socket;
// one in it is answered.

TEST_F(FastCgiWorkerTest, WebServerAddressesAreCheckedForEveryFamily) {
    const Call call = Get("State=WA");
    struct Case {
        const char *name;
        TcpFamily family;
        const char *list;
        const char *peer;
        bool answered;
    };
    const std::vector<Case> cases = {
        {"IPv4 peer outside", TcpFamily::Ipv4, "10.9.9.9", "127.0.0.1", false},
        {"IPv4 peer listed", TcpFamily::Ipv4, "10.9.9.9,127.0.0.1", "127.0.0.1", true},
        {"IPv4-mapped peer outside", TcpFamily::DualStack, "10.9.9.9", "127.0.0.1", false},
        {"IPv4-mapped peer listed", TcpFamily::DualStack, "127.0.0.1", "127.0.0.1", true},
        {"IPv6 peer outside", TcpFamily::DualStack, "10.9.9.9", "::1", false},
        {"IPv6 peer, its IPv4 loopback listed", TcpFamily::DualStack, "127.0.0.1", "::1", false},
        {"IPv6 peer listed", TcpFamily::DualStack, "::1", "::1", true},
        {"no list", TcpFamily::DualStack, "", "::1", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorkerSocket socket(c.family);
        Environment settings;
        if (*c.list)
            settings["FCGI_WEB_SERVER_ADDRS"] = c.list;
        FastCgiWorker &worker = Start(socket, settings);
        socket.Release();
        FastCgiConnection connection(c.peer, socket.Port());
        ASSERT_TRUE(connection.Connected()) << std::strerror(connection.ConnectError());
        connection.Send(AsRequest(call, false).Bytes());
        FastCgiReply reply = connection.ReadReply(10);
        if (c.answered) {
            ExpectAnswer(reply, call);
        } else {
            EXPECT_NE(reply.end, ReplyEnd::Timeout);
            EXPECT_EQ(reply.out, "") << reply.Describe();
            EXPECT_NE(worker.Log().find("FCGI_WEB_SERVER_ADDRS"), std::string::npos)
                << worker.Log();
        }
        EXPECT_FALSE(worker.WaitForExit(0)) << worker.Ending();
    }
}

// ---------------------------------------------------------------------------
// A PARAMS record announcing a name of 2 GiB (lengths that overflow an int
// when added, and one that does not). Another worker shares the socket, as
// under a process manager, so every other connection must get its whole
// reply whatever the worker that took it does; and neither may die of it.

TEST_F(FastCgiWorkerTest, HugeParameterLengthCostsNoOtherConnectionItsReply) {
    struct Case {
        const char *name;
        std::string lengths; // the name's and the value's four-byte lengths
    };
    const std::vector<Case> cases = {
        {"name of 2 GiB - 1, empty value", std::string("\xff\xff\xff\xff\x80\x00\x00\x00", 8)},
        {"name and value of 2 GiB - 1", std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8)},
        {"name of 2 GiB - 16, empty value", std::string("\xff\xff\xff\xf0\x80\x00\x00\x00", 8)},
    };
    const Call good = Get("State=WA");
    const std::string expected = CgiOut(good);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorkerSocket socket;
        FastCgiWorker &first = Start(socket);
        FastCgiWorker &second = Start(socket);
        socket.Release();
        FastCgiConnection hostile(socket.Path());
        ASSERT_TRUE(hostile.Connected());
        ASSERT_TRUE(
            hostile.Send(FastCgiBegin(1, false) + FastCgiRecord(FCGI_TYPE_PARAMS, 1, c.lengths)));
        Pause(200);
        // Meanwhile and after it, other connections.
        std::vector<std::unique_ptr<FastCgiConnection>> others;
        for (int i = 0; i < 4; ++i) {
            others.emplace_back(new FastCgiConnection(socket.Path()));
            ASSERT_TRUE(others.back()->Connected());
            ASSERT_TRUE(others.back()->Send(AsRequest(good, false).Bytes()));
        }
        for (auto &other : others) {
            FastCgiReply reply = other->ReadReply(10);
            other->Close();
            ASSERT_TRUE(reply.Whole()) << reply.Describe();
            EXPECT_EQ(reply.out, expected);
        }
        // The hostile connection gets no page; it is closed within the read
        // timeout at the latest.
        Arrival answer = hostile.Wait(5);
        EXPECT_NE(answer.end, ReplyEnd::Timeout);
        EXPECT_EQ(answer.bytes.find("Content-type"), std::string::npos);
        std::string fates;
        for (FastCgiWorker *w : {&first, &second}) {
            w->WaitForExit(0.2);
            fates += " " + w->Ending();
        }
        std::fprintf(stderr, "[ info     ] %s: workers after it:%s\n", c.name, fates.c_str());
        // Neither worker may have died of it.
        EXPECT_FALSE(first.Exited()) << first.Ending() << "\n" << first.Log();
        EXPECT_FALSE(second.Exited()) << second.Ending() << "\n" << second.Log();
        ExpectAnswer(FastCgiExchange(socket.Path(), AsRequest(good, false), 10), good);
    }
}

// ---------------------------------------------------------------------------
// SIGTERM (and SIGUSR2, the reload's) is taken only between requests: at
// every stage of a request, the request is answered in full with its own
// page, then the worker ends with status 0.

TEST_F(FastCgiWorkerTest, SigtermOnAnIdleWorkerEndsItAtOnce) {
    WorkerSocket socket;
    FastCgiWorker &worker = Start(socket);
    socket.Release();
    const Call call = Get("State=WA");
    ExpectAnswer(FastCgiExchange(socket.Path(), AsRequest(call, false), 10), call);
    worker.Signal(SIGTERM);
    ExpectCleanExit(worker, 2);
    FastCgiConnection late(socket.Path());
    EXPECT_FALSE(late.Connected());
    EXPECT_EQ(late.ConnectError(), ECONNREFUSED);
}

TEST_F(FastCgiWorkerTest, StopAtEveryStageOfARequestEndsTheWorkerAfterItsReply) {
    struct Case {
        const char *name;
        Call call;
        std::string cutAfter; // the signal between the bytes up to this text and the rest
        bool slowPage;        // all sent at once; the signal while the page waits on a lock
    };
    const Call wa = Get("State=WA");
    const std::vector<Case> cases = {
        {"connected, before BEGIN", wa, "", false},
        {"after BEGIN", wa, FastCgiBegin(1, false), false},
        {"between two parameters", wa, FastCgiPair("GATEWAY_INTERFACE", "CGI/1.1"), false},
        {"between a parameter's name and its value", wa, "QUERY_STRING", false},
        {"mid-body", Post("State=WA&OrderBy=City", FORM), "State=WA&", false},
        {"mid-page", wa, "", true},
    };
    // SIGUSR2 is the reload's, SIGQUIT what multiwatch sends for a pool's
    // stop: the same end of the worker.
    for (const int stop : {SIGTERM, SIGUSR2, SIGQUIT})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + strsignal(stop));
            WorkerSocket socket;
            FastCgiWorker &worker = Start(socket);
            socket.Release();
            const std::string expected = CgiOut(c.call);
            std::unique_ptr<DatabaseLock> lock;
            if (c.slowPage) {
                lock.reset(new DatabaseLock(database, source.Path() + "/locked", 1.5));
                ASSERT_TRUE(lock->Held());
            }
            FastCgiConnection connection(socket.Path());
            ASSERT_TRUE(connection.Connected());
            const std::string bytes = AsRequest(c.call, false).Bytes();
            std::vector<std::string> pieces =
                c.slowPage ? std::vector<std::string>{bytes, ""} : CutAfter(bytes, c.cutAfter);
            ASSERT_EQ(pieces.size(), 2u);
            ASSERT_TRUE(connection.Send(pieces[0]));
            Pause(300);
            worker.Signal(stop);
            Pause(300);
            connection.Send(pieces[1]);
            FastCgiReply reply = connection.ReadReply(10);
            connection.Close(); // as a web server does after END_REQUEST
            ASSERT_TRUE(reply.Whole()) << reply.Describe();
            EXPECT_EQ(reply.out, expected);
            ExpectCleanExit(worker, 2);
        }
}

// ---------------------------------------------------------------------------
// A worker that stops, by SIGTERM or at its request limit, answers what is
// queued on its own socket before it ends; a connection made once it is
// gone is refused, never accepted and then cut.

TEST_F(FastCgiWorkerTest, QueuedConnectionsAreAnsweredBeforeAStoppingWorkerEnds) {
    struct Case {
        const char *name;
        Environment settings;
        bool sigterm;
    };
    const std::vector<Case> cases = {
        {"SIGTERM", {}, true},
        {"request limit of 3",
         {{"ORVAK_MAX_REQUESTS", "3"}, {"ORVAK_MAX_REQUESTS_JITTER", "0"}},
         false},
    };
    const std::vector<Call> calls = {Get("State=WA"),
                                     Get("State=XX"),
                                     Get("OrderBy=City"),
                                     Post("State=OR", FORM),
                                     Get("State=WA&OrderBy=CompanyName"),
                                     Post("x=1", "text/plain")};
    std::vector<std::string> expected;
    for (const Call &call : calls)
        expected.push_back(CgiOut(call));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorkerSocket socket;
        FastCgiWorker &worker = Start(socket, c.settings);
        socket.Release();
        // The first request waits on a lock; the others queue behind it.
        DatabaseLock lock(database, source.Path() + "/locked-" + std::to_string(&c - &cases[0]),
                          1.5);
        ASSERT_TRUE(lock.Held());
        std::vector<std::unique_ptr<FastCgiConnection>> connections;
        for (size_t i = 0; i < calls.size(); ++i) {
            connections.emplace_back(new FastCgiConnection(socket.Path()));
            ASSERT_TRUE(connections.back()->Connected()) << i;
            ASSERT_TRUE(connections.back()->Send(AsRequest(calls[i], false).Bytes()));
            if (i == 0)
                Pause(200);
        }
        if (c.sigterm)
            worker.Signal(SIGTERM);
        for (size_t i = 0; i < connections.size(); ++i) {
            FastCgiReply reply = connections[i]->ReadReply(15);
            connections[i]->Close();
            ASSERT_TRUE(reply.Whole()) << "connection " << i << ": " << reply.Describe();
            EXPECT_EQ(reply.out, expected[i]) << "connection " << i;
        }
        ExpectCleanExit(worker, 5);
        FastCgiConnection late(socket.Path());
        EXPECT_FALSE(late.Connected());
        EXPECT_EQ(late.ConnectError(), ECONNREFUSED);
    }
}

// While a worker reaches its limit, clients keep making requests: each one
// is answered whole or refused at connect, none is taken and then cut, also
// when more keep coming than a stopping worker answers. On a socket shared
// with a second worker, that one goes on serving.
TEST_F(FastCgiWorkerTest, RequestLimitNeverCutsAConnectionItTook) {
    const Call call = Get("State=WA");
    const std::string expected = CgiOut(call);
    struct Case {
        const char *name;
        bool shared; // a second worker, without a limit, on the same socket
    };
    const std::vector<Case> cases = {{"the worker's own socket", false},
                                     {"a socket shared with another worker", true}};
    for (const Case &c : cases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            WorkerSocket socket;
            FastCgiWorker &limited =
                Start(socket, {{"ORVAK_MAX_REQUESTS", "20"}, {"ORVAK_MAX_REQUESTS_JITTER", "0"}});
            FastCgiWorker *other = c.shared ? &Start(socket) : nullptr;
            socket.Release();
            std::atomic<int> answered(0), refused(0), cut(0);
            std::atomic<bool> stop(false);
            std::string firstCut;
            std::vector<std::thread> clients;
            const double deadline = Now() + 20; // a worker that never stops
            for (int t = 0; t < 3; ++t) {
                clients.emplace_back([&] {
                    while (!stop && Now() < deadline) {
                        FastCgiConnection connection(socket.Path());
                        if (!connection.Connected()) {
                            ++refused;
                            return;
                        }
                        connection.Send(AsRequest(call, false).Bytes());
                        FastCgiReply reply = connection.ReadReply(10);
                        if (reply.Whole() && reply.out == expected) {
                            ++answered;
                        } else if (cut++ == 0) {
                            firstCut = reply.Describe();
                        }
                    }
                });
            }
            limited.WaitForExit(20);
            Pause(200); // the other worker, if any, serves on meanwhile
            stop = true;
            for (std::thread &t : clients)
                t.join();
            EXPECT_EQ(cut, 0) << "answered " << answered << ", refused " << refused
                              << "; first cut: " << firstCut;
            EXPECT_GE(answered, 20);
            EXPECT_EQ(refused, c.shared ? 0 : 3);
            ExpectCleanExit(limited, 0);
            if (other) {
                EXPECT_FALSE(other->Exited()) << other->Ending();
                ExpectAnswer(FastCgiExchange(socket.Path(), AsRequest(call, false), 10), call);
            }
        }
    }
}

// A worker past its limit serves a connection kept busy for a bound, then
// closes it right behind a reply; with nothing more to serve it ends at
// once, also when its socket is shared and nothing else comes on it.
TEST_F(FastCgiWorkerTest, StoppingWorkerEndsOnceItsBusyKeptConnectionIsDone) {
    const Call call = Get("State=WA");
    const std::string expected = CgiOut(call);
    struct Case {
        const char *name;
        bool shared; // the test keeps its copy of the socket, as a manager does
    };
    for (const Case &c :
         {Case{"the worker's own socket", false}, Case{"a socket held by another process", true}}) {
        SCOPED_TRACE(c.name);
        WorkerSocket socket;
        FastCgiWorker &worker =
            Start(socket, {{"ORVAK_MAX_REQUESTS", "1"}, {"ORVAK_MAX_REQUESTS_JITTER", "0"}});
        if (!c.shared)
            socket.Release();
        FastCgiConnection connection(socket.Path());
        ASSERT_TRUE(connection.Connected());
        const double start = Now();
        int answered = 0;
        bool closed = false;
        while (!closed && Now() - start < 15) {
            ASSERT_TRUE(connection.Send(AsRequest(call, true).Bytes())) << answered;
            const FastCgiReply reply = connection.ReadReply(5);
            ASSERT_TRUE(reply.Whole()) << "after " << answered << ": " << reply.Describe();
            EXPECT_EQ(reply.out, expected);
            ++answered;
            // The close comes with the reply it follows.
            closed = connection.Wait(0.02).end != ReplyEnd::Timeout;
        }
        const double served = Now() - start;
        ASSERT_TRUE(closed) << "the kept connection was never let go";
        EXPECT_LT(served, 8.0);
        ExpectCleanExit(worker, 2);
        std::printf("%s: %d requests on the kept connection in %.2f s\n", c.name, answered, served);
    }
}

// A kept connection that is idle when its worker stops stays open for a
// request sent within a second of the last one, the longest a front server
// in the recipes reuses an idle connection: a request sent on a connection
// as the worker closes it would fail, and Apache does not send it again.
// Then it is let go and the worker ends.
TEST_F(FastCgiWorkerTest, StoppingWorkerAnswersARequestOnAConnectionIdleUnderASecond) {
    const Call call = Get("State=WA");
    const std::string expected = CgiOut(call);
    WorkerSocket socket;
    FastCgiWorker &worker =
        Start(socket, {{"ORVAK_MAX_REQUESTS", "1"}, {"ORVAK_MAX_REQUESTS_JITTER", "0"}});
    socket.Release();
    FastCgiConnection connection(socket.Path());
    ASSERT_TRUE(connection.Connected());
    // The limit is reached at once; the worker stops once it has run a
    // second, with the connection idle, and the last request comes 0.9 s
    // after the one before.
    for (int pause : {0, 600, 900}) {
        Pause(pause);
        ASSERT_TRUE(connection.Send(AsRequest(call, true).Bytes())) << "after " << pause << " ms";
        ExpectAnswer(connection.ReadReply(5), call);
    }
    const double idle = Now();
    // Idle again: let go, and the worker ends.
    const Arrival after = connection.Wait(4);
    EXPECT_NE(after.end, ReplyEnd::Timeout) << "the connection was kept " << Now() - idle << " s";
    EXPECT_TRUE(after.bytes.empty());
    ExpectCleanExit(worker, 2);
}

// ---------------------------------------------------------------------------
// Idle connections are dropped after the read timeout and cost the service no
// more than that each.

TEST_F(FastCgiWorkerTest, IdleConnectionsAreDroppedAfterTheReadTimeout) {
    const double timeout = 1;
    const std::string begin = FastCgiBegin(1, false);
    // A request cut short: the first parameters, or a body that stops.
    const Call listing = Get("State=WA");
    const std::string someParams = FastCgiRecord(FCGI_TYPE_PARAMS, 1,
                                                 FastCgiPair("GATEWAY_INTERFACE", "CGI/1.1") +
                                                     FastCgiPair("REQUEST_METHOD", "GET"));
    const Call shortBody = Post("State", FORM, 20);
    const std::string someBody = AsRequest(shortBody, false).Bytes();
    struct Case {
        const char *name;
        std::string sent; // what each idle connection sends
        int connections;
        enum { Nothing, Reply, KeptReply } before; // a whole request on it first
        double most;                               // seconds the other request may wait
        std::string allowed; // the one page an idle connection may get, if any
    };
    const std::vector<Case> cases = {
        {"a connection that sends nothing", "", 1, Case::Nothing, timeout + 0.8, ""},
        {"a connection that sends only BEGIN", begin, 1, Case::Nothing, timeout + 0.8, ""},
        {"a connection that stops after its first parameters", begin + someParams, 1, Case::Nothing,
         timeout + 0.8, ""},
        // Short of the empty STDIN record: the CGI run's page for that body.
        {"a connection that stops mid-body", someBody.substr(0, someBody.size() - 8), 1,
         Case::Nothing, timeout + 0.8, CgiOut(shortBody)},
        {"three connections that send nothing", "", 3, Case::Nothing, 3 * timeout + 0.8, ""},
        {"three connections that send only BEGIN", begin, 3, Case::Nothing, 3 * timeout + 0.8, ""},
        {"a kept connection idle after its reply", "", 1, Case::KeptReply, 0.8, ""},
        // Nothing more to read: waiting for its close is waiting for nothing.
        {"a connection left open after its reply", "", 1, Case::Reply, timeout + 0.3, ""},
    };
    const Call kept = Get("State=OR");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorkerSocket socket;
        FastCgiWorker &worker = Start(socket, {{"ORVAK_READ_TIMEOUT", "1"}});
        socket.Release();
        std::vector<std::unique_ptr<FastCgiConnection>> idle;
        for (int i = 0; i < c.connections; ++i) {
            idle.emplace_back(new FastCgiConnection(socket.Path()));
            ASSERT_TRUE(idle.back()->Connected());
            if (c.before != Case::Nothing) {
                ASSERT_TRUE(
                    idle.back()->Send(AsRequest(kept, c.before == Case::KeptReply).Bytes()));
                ExpectAnswer(idle.back()->ReadReply(10), kept);
            }
            ASSERT_TRUE(idle.back()->Send(c.sent));
        }
        Pause(100);
        const double start = Now();
        ExpectAnswer(FastCgiExchange(socket.Path(), AsRequest(listing, false), c.most + 2),
                     listing);
        EXPECT_LT(Now() - start, c.most);
        // Each idle connection is closed by now or soon, with no page but
        // the one allowed.
        for (auto &connection : idle) {
            FastCgiReply reply = connection->ReadReply(c.connections * timeout + 1);
            EXPECT_NE(reply.end, ReplyEnd::Timeout) << "still open";
            if (!c.allowed.empty() && reply.Whole()) {
                EXPECT_EQ(reply.out, c.allowed);
            } else {
                EXPECT_EQ(reply.out, "") << reply.Describe();
            }
            if (reply.Whole()) {
                EXPECT_NE(connection->Wait(timeout + 1).end, ReplyEnd::Timeout) << "still open";
            }
        }
        ExpectAnswer(FastCgiExchange(socket.Path(), AsRequest(listing, false), 10), listing);
        EXPECT_FALSE(worker.WaitForExit(0)) << worker.Ending();
    }
}

// ---------------------------------------------------------------------------
// A client that leaves mid-page, or stops reading: the listing stops reading
// rows at the first failed write, so the worker is ready again long before a
// whole listing could have been written, at a small part of its CPU time.

TEST_F(FastCgiWorkerTest, ClientThatLeavesMidPageCostsLittleOfAWholeListing) {
    const int rows = 100000;
    const std::string big = UseBigDatabase(rows);
    const int total = std::atoi(Sqlite(big, "SELECT count(*) FROM \"Customers\";").out.c_str());
    ASSERT_GE(total, rows);
    const Call all = Get("OrderBy=CustomerID");
    const Call small = Get("State=XX");
    const std::string smallPage = CgiOut(small);

    const double timeout = 1;
    struct Case {
        const char *name;
        bool leaves; // closes the connection; otherwise stays without reading
    };
    const std::vector<Case> cases = {{"closes after 4 KB", true},
                                     {"stops reading after 4 KB", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorkerSocket socket;
        FastCgiWorker &worker =
            Start(socket, {{"ORVAK_READ_TIMEOUT", "1"}, {"ORVAK_WRITE_TIMEOUT", "1"}});
        socket.Release();
        // The connection to the database is made by the first request.
        ASSERT_TRUE(FastCgiExchange(socket.Path(), AsRequest(small, false), 30).Whole());

        // A whole listing, timed.
        double cpu = worker.CpuSeconds();
        double start = Now();
        FastCgiReply whole = FastCgiExchange(socket.Path(), AsRequest(all, false), 60);
        const double wholeTime = Now() - start;
        const double wholeCpu = worker.CpuSeconds() - cpu;
        ASSERT_TRUE(whole.Whole()) << whole.Describe();
        EXPECT_EQ(Count(whole.out, "<TR>\n"), static_cast<size_t>(total) + 1);
        EXPECT_EQ(whole.out.compare(whole.out.size() - 14, 14, "</BODY></HTML>"), 0);

        // The same listing, left after a few KB; then a small request.
        cpu = worker.CpuSeconds();
        start = Now();
        FastCgiConnection left(socket.Path());
        ASSERT_TRUE(left.Connected());
        ASSERT_TRUE(left.Send(AsRequest(all, false).Bytes()));
        EXPECT_EQ(left.ReadSome(4096, 10).size(), 4096u);
        if (c.leaves)
            left.Close();
        FastCgiReply next = FastCgiExchange(socket.Path(), AsRequest(small, false), 60);
        const double leftTime = Now() - start;
        const double leftCpu = worker.CpuSeconds() - cpu;
        ASSERT_TRUE(next.Whole()) << next.Describe();
        EXPECT_EQ(next.out, smallPage);
        std::fprintf(stderr,
                     "[ info     ] %s: whole listing %.3f s, %.2f s CPU; left mid-page and the "
                     "next request %.3f s, %.2f s CPU\n",
                     c.name, wholeTime, wholeCpu, leftTime, leftCpu);
        // A client that stays is given up after the write timeout, and the
        // next request follows (no more writes, no lingering close).
        EXPECT_LT(leftTime, c.leaves ? wholeTime / 2 : timeout + 1.5);
        EXPECT_LT(leftCpu, wholeCpu / 4);
        EXPECT_FALSE(worker.WaitForExit(0)) << worker.Ending();
        worker.Signal(SIGTERM);
        ExpectCleanExit(worker, 5);
    }
}

// ---------------------------------------------------------------------------
// Memory a request held at once goes back when it is done. The SQLite driver
// reads a statement with parameters whole, so a State listing of 200,000
// customers holds them all; a worker that kept that memory would keep, for
// the rest of its life, the largest listing it was ever asked for.

#if defined(__SANITIZE_ADDRESS__)
const bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool SANITIZED = true;
#else
const bool SANITIZED = false;
#endif
#else
const bool SANITIZED = false;
#endif

TEST_F(FastCgiWorkerTest, MemoryOfAListingReadWholeIsGivenBack) {
    if (SANITIZED)
        GTEST_SKIP() << "the address sanitizer holds freed memory back on purpose";
    const int rows = 200000;
    UseBigDatabase(rows);
    const Call state = Get("State=WA");
    const Call small = Get("State=XX");
    const std::string smallPage = CgiOut(small);
    WorkerSocket socket;
    FastCgiWorker &worker = Start(socket, {{"ORVAK_READ_TIMEOUT", "10"}});
    socket.Release();
    ASSERT_TRUE(FastCgiExchange(socket.Path(), AsRequest(small, false), 30).Whole());
    const long before = ProcessMemoryKib(worker.Pid(), "VmRSS");

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        FastCgiReply listing = FastCgiExchange(socket.Path(), AsRequest(state, false), 60);
        ASSERT_TRUE(listing.Whole()) << listing.Describe();
        EXPECT_GT(Count(listing.out, "<TR>\n"), static_cast<size_t>(rows));
        // Answered after the listing's request has ended.
        FastCgiReply next = FastCgiExchange(socket.Path(), AsRequest(small, false), 30);
        ASSERT_TRUE(next.Whole()) << next.Describe();
        EXPECT_EQ(next.out, smallPage);
        const long peak = ProcessMemoryKib(worker.Pid(), "VmHWM");
        const long after = ProcessMemoryKib(worker.Pid(), "VmRSS");
        std::fprintf(stderr, "[ info     ] resident %ld KiB before, peak %ld, after %ld\n", before,
                     peak, after);
        // The listing did hold the rows, and what it held is back.
        EXPECT_GT(peak - before, 60 * 1024);
        EXPECT_LT(after - before, 16 * 1024);
    }
}

} // namespace
