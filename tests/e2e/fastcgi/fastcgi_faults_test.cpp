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
// Records inside a body are body bytes, never answered. The server may ask to
// keep the connection (FCGI_KEEP_CONN); the worker closes it after the reply
// all the same, since libfcgi drops what it read ahead of a request's end.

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
        // Nothing unsolicited, and the connection closed at once.
        Arrival after = connection.Wait(3);
        EXPECT_EQ(after.bytes, "") << ReplyEndName(after.end);
        EXPECT_NE(after.end, ReplyEnd::Timeout) << "the connection was kept";
        connection.Close();
        // A fresh connection gets its own page.
        const Call fresh = Get("OrderBy=CompanyName");
        ExpectAnswer(FastCgiExchange(socket.Path(), AsRequest(fresh, false), 10), fresh);
    }
    EXPECT_FALSE(worker.WaitForExit(0)) << worker.Ending();
}

// A peer that sends its next request right behind the first, in one write:
// the worker may answer it or close the connection, but what it buffered of
// the second request is never dropped so that reading resumes inside its
// body. The body holds a whole request at every multiple of 4096 bytes of
// the connection, wherever a reader's buffer might end.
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
    // The second request's own page, or nothing at all.
    reply = connection.ReadReply(5);
    if (reply.Whole()) {
        EXPECT_EQ(reply.out, secondPage) << reply.Describe();
    } else {
        EXPECT_EQ(reply.out, "") << reply.Describe();
    }
    EXPECT_NE(reply.end, ReplyEnd::Timeout) << "neither answered nor closed";
    EXPECT_TRUE(reply.otherRecords.empty()) << reply.Describe();
    Arrival after = connection.Wait(0.5);
    EXPECT_EQ(after.bytes, "") << ReplyEndName(after.end);
    connection.Close();
    const Call fresh = Get("OrderBy=City");
    ExpectAnswer(FastCgiExchange(socket.Path(), AsRequest(fresh, false), 10), fresh);
    EXPECT_FALSE(worker.WaitForExit(0)) << worker.Ending();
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
    // SIGUSR2 is the reload's: the same end of the worker.
    for (const int stop : {SIGTERM, SIGUSR2})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (stop == SIGTERM ? ", SIGTERM" : ", SIGUSR2"));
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
