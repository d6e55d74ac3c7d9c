// The FastCGI request loop: the worker accepts connections on its listening
// socket, waits on all of them at once, and runs the page for one request
// at a time, between a request begin and end.

#include "cgi/fastcgi.h"
#include "cgi/html.h"
#include "cgi/request.h"
#include "cgi_internal.h"
#include "connection.h"
#include "listening_socket.h"
#include "peer.h"
#include "worker_settings.h"

#include "framework/settings.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using fastcgi::Connection;
using fastcgi::Now;

const int LISTEN_FD = 0;

// The page buffer: a page up to this size is written to the socket in one
// piece.
const size_t PAGE_BUFFER = size_t{64} * 1024;

// A stopping worker answers at most this many connections that were
// already queued, so that a stop is bounded even under load.
const long DRAIN_LIMIT = 1000;

// The connections a worker holds at once (reported as FCGI_MAX_CONNS); more
// wait in the listening socket's queue, for this worker or another.
const unsigned MAX_CONNECTIONS = 16;

// A worker that reaches its request limit sooner than this after its start
// serves on until then: a manager takes a worker that ends right after its
// start for one that fails to start (multiwatch within its --timeout), and
// stops starting it again.
const double MIN_LIFETIME = 1.0;

// How long a stopping worker keeps a kept connection with no request on it,
// for a request the server may be sending on it, and how long it serves
// kept connections at most. A server that reuses a connection only while
// it has been idle less than a second (the recipes set that) never sends
// a request on one the worker is closing: one sent on a connection just
// closed would fail, and not every server sends it again.
const double DRAIN_GRACE = 1.5;
const double DRAIN_MOST = 2.0;

volatile sig_atomic_t stopRequested = 0;

// The signals that end a worker after the request in hand. SIGQUIT is
// among them because Debian 12's multiwatch sends it for --signal=TERM
// (it takes the name's place in its own list for the signal's number), so
// that a pool's stop reaches its workers as SIGQUIT.
const int STOPS[] = {SIGTERM, SIGUSR2, SIGQUIT};

void OnTerminate(int) {
    stopRequested = 1;
}

// Free memory a worker keeps between requests. A request that held much at
// once (a driver that reads a whole result, a large form) leaves it free in
// the C library's heap, which gives back to the system only what lies at
// its top: spread between blocks still in use, it would stay with the
// worker until it ends. Past this much held free, it is given back once the
// request is done.
const size_t KEEP_FREE = size_t{8} << 20;

void GiveBackFreeMemory() {
    if (mallinfo2().fordblks > KEEP_FREE)
        malloc_trim(0);
}

// The request in hand, as the page's streams see it.
struct Current {
    Connection *connection = nullptr;
    bool ending = false; // the next page write is the page's last
};

// The page output: the page buffer goes out as STDOUT records in one write,
// the last one with the end of the request. A failed write (the client
// left, the request was aborted, the write deadline passed) marks the
// request's output failed; the rest of the page is dropped.
ssize_t WritePage(void *cookie, const char *data, size_t size) {
    Current *current = static_cast<Current *>(cookie);
    Connection *connection = current->connection;
    if (connection && !connection->Ended() &&
        !connection->Write(fastcgi::STDOUT, data, size, current->ending))
        HtmlMarkOutputFailed();
    return static_cast<ssize_t>(size);
}

// The request's error stream: log lines reach the server's error log.
ssize_t WriteLog(void *cookie, const char *data, size_t size) {
    Current *current = static_cast<Current *>(cookie);
    if (current->connection && !current->connection->Ended() && size > 0)
        current->connection->Write(fastcgi::STDERR, data, size, false);
    return static_cast<ssize_t>(size);
}

// The body of the request in hand; an aborted request reads as a client
// that left.
ssize_t ReadBody(void *cookie, char *data, size_t size) {
    Current *current = static_cast<Current *>(cookie);
    if (!current->connection)
        return -1;
    long got = current->connection->ReadBody(data, size);
    if (got < 0 && current->connection->Aborted())
        HtmlMarkOutputFailed();
    return got;
}

// TCP peers get each record as it is written (a unix socket has no delay
// to turn off).
void NoDelay(int fd, const sockaddr_storage &peer) {
    if (peer.ss_family == AF_INET || peer.ss_family == AF_INET6) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}

class Worker {
  public:
    Worker(void (*page)(void), const WorkerSettings &settings);
    int Serve();

  private:
    bool Stopping() const;
    // Accepts what is queued, up to the connections a worker holds; false
    // when the listening socket failed.
    bool Accept();
    // A request has begun on one of the connections.
    bool Busy() const;
    // While stopping: the connections already queued, without waiting.
    // False once nothing more is to be taken.
    bool TakeQueued();
    void Wait(bool ready);
    Connection *NextReady();
    void Run(Connection &connection);
    void DropClosed();

    void (*page_)(void);
    WorkerSettings settings_;
    fastcgi::Limits limits_;
    std::vector<std::unique_ptr<Connection>> connections_;
    size_t next_ = 0;        // where the search for a ready request starts
    sigset_t waitMask_ = {}; // the signal mask while waiting: the stops let in
    Current current_;
    FILE *page_output_ = nullptr;
    FILE *log_ = nullptr;
    double started_ = 0;
    double drainStart_ = 0;
    long served_ = 0;
    long drained_ = 0;
    bool draining_ = false;
    bool stopBegun_ = false;
    bool ownSocket_ = false; // the listening socket is this worker's alone
    bool listenFailed_ = false;
    bool queueDone_ = false; // stopping: nothing more to take from the socket
};

Worker::Worker(void (*page)(void), const WorkerSettings &settings)
    : page_(page), settings_(settings) {
    limits_.readTimeout = settings.readTimeout;
    limits_.writeTimeout = settings.writeTimeout;
    limits_.paramsLimit = settings.paramsLimit;
    limits_.maxConnections = MAX_CONNECTIONS;
}

bool Worker::Stopping() const {
    if (stopRequested)
        return true;
    return settings_.limit > 0 && served_ >= settings_.limit && Now() - started_ >= MIN_LIFETIME;
}

// One connection, if its peer is in the address list. One at a time, and
// only while no request waits here: a burst of connections is spread over
// the workers on the socket, rather than queued behind one worker's page.
bool Worker::Accept() {
    while (connections_.size() < MAX_CONNECTIONS && !Busy()) {
        sockaddr_storage peer = {};
        socklen_t length = sizeof peer;
        int fd = accept4(LISTEN_FD, reinterpret_cast<sockaddr *>(&peer), &length,
                         SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Another worker took it, the peer left, or nothing is queued.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED ||
                errno == EINTR || errno == EPROTO)
                return true;
            return false;
        }
        if (draining_)
            ++drained_;
        if (!PeerAllowed(reinterpret_cast<sockaddr *>(&peer), length,
                         std::getenv("FCGI_WEB_SERVER_ADDRS"))) {
            std::fprintf(stderr, "orvak3: FastCGI connection refused: its peer is not in "
                                 "FCGI_WEB_SERVER_ADDRS\n");
            close(fd);
            continue;
        }
        NoDelay(fd, peer);
        connections_.emplace_back(new Connection(fd, limits_, Now()));
        break;
    }
    return true;
}

bool Worker::Busy() const {
    for (const auto &connection : connections_)
        if (connection->Begun())
            return true;
    return false;
}

// A unix socket that is this worker's alone stops taking connections first
// (a manager connecting now is refused and tries another worker) and every
// one queued is answered; a shared one goes on serving the other workers,
// who take what this one leaves.
bool Worker::TakeQueued() {
    if (!stopBegun_) {
        stopBegun_ = true;
        ownSocket_ = ListeningSocketIsOwn(LISTEN_FD) && shutdown(LISTEN_FD, SHUT_RD) == 0;
    }
    if (queueDone_ || (!ownSocket_ && drained_ >= DRAIN_LIMIT)) {
        queueDone_ = true;
        return false;
    }
    const size_t before = connections_.size();
    if (!Accept()) {
        queueDone_ = true; // a socket shut for reading: nothing more queued
        return false;
    }
    return connections_.size() > before;
}

// Waits for the listening socket (unless stopping) and every connection,
// with the stops let in: the wait is the only place a stop is
// taken. With a request ready, only what has come already is taken.
void Worker::Wait(bool ready) {
    // A connection the request in hand closed has nothing to wait for.
    DropClosed();
    std::vector<pollfd> fds;
    fds.reserve(connections_.size() + 1);
    const bool listening =
        (!draining_ || !queueDone_) && connections_.size() < MAX_CONNECTIONS && !Busy();
    if (listening)
        fds.push_back({LISTEN_FD, POLLIN, 0});
    double deadline = 0;
    for (const auto &connection : connections_) {
        fds.push_back({connection->Fd(), connection->Events(), 0});
        const double d = connection->Deadline();
        if (d > 0 && (deadline == 0 || d < deadline))
            deadline = d;
    }
    if (!draining_ && settings_.limit > 0 && served_ >= settings_.limit) {
        // Woken to stop once it has lived its minimum.
        const double d = started_ + MIN_LIFETIME;
        if (deadline == 0 || d < deadline)
            deadline = d;
    }
    if (draining_) {
        // Woken to let idle kept connections go, and at the bound.
        for (const auto &connection : connections_) {
            const double d = connection->IdleSince() + DRAIN_GRACE;
            if (connection->Idle() && !connection->Fresh() && (deadline == 0 || d < deadline))
                deadline = d;
        }
        const double most = drainStart_ + DRAIN_MOST;
        if (Now() < most && (deadline == 0 || most < deadline))
            deadline = most;
    }
    timespec timeout = {0, 0};
    timespec *wait = &timeout;
    // Nothing to wait for (a stopping worker whose last connection just
    // ended): the loop ends it.
    if (!ready && !fds.empty()) {
        if (deadline > 0) {
            double left = deadline - Now();
            if (left < 0)
                left = 0;
            timeout.tv_sec = static_cast<time_t>(left);
            timeout.tv_nsec = static_cast<long>((left - static_cast<double>(timeout.tv_sec)) * 1e9);
        } else {
            wait = nullptr;
        }
    }
    int got = ppoll(fds.data(), fds.size(), wait, &waitMask_);
    if (got < 0) {
        if (errno != EINTR)
            listenFailed_ = true;
        return;
    }
    size_t at = 0;
    if (listening) {
        const short revents = fds[0].revents;
        if (draining_) {
            if (revents != 0)
                TakeQueued();
        } else if ((revents & (POLLERR | POLLNVAL)) || ((revents & POLLIN) && !Accept())) {
            listenFailed_ = true;
        }
        at = 1;
    }
    const double now = Now();
    // Connections accepted just now are not in `fds`: they are polled next.
    for (size_t i = 0; at + i < fds.size(); ++i) {
        Connection &connection = *connections_[i];
        connection.Service(fds[at + i].revents, now);
        connection.Expire(now);
    }
}

Connection *Worker::NextReady() {
    for (size_t i = 0; i < connections_.size(); ++i) {
        const size_t at = (next_ + i) % connections_.size();
        if (connections_[at]->HasRequest()) {
            next_ = at + 1;
            return connections_[at].get();
        }
    }
    return nullptr;
}

void Worker::Run(Connection &connection) {
    current_.connection = &connection;
    current_.ending = false;
    cookie_io_functions_t reader = {};
    reader.read = ReadBody;
    FILE *input = fopencookie(&current_, "r", reader);
    if (!input) { // no memory for the stream: no answer rather than a wrong one
        current_.connection = nullptr;
        connection.Close();
        return;
    }
    // A page held whole goes out with its length, as in a CGI run: a client
    // of a server that passes the length on (HTTP/1.0 has no other way)
    // tells a page cut short by a worker that died.
    FILE *held = CgiHoldPage(page_output_);
    CgiBeginRequest(connection.Environment(), input, held ? held : page_output_, log_);
    try {
        page_();
    } catch (const CgiRequestEnd &) {
        // The error page or CgiExit ended the request.
    }
    if (held) {
        CgiEndRequest();
        CgiSendHeldPage(held);
    }
    current_.ending = true;
    std::fflush(page_output_);
    if (!connection.Ended()) // nothing was left in the buffer
        WritePage(&current_, "", 0);
    std::clearerr(page_output_);
    if (!held)
        CgiEndRequest();
    current_.connection = nullptr;
    std::fclose(input);
    connection.FinishRequest(Now());
}

void Worker::DropClosed() {
    for (size_t i = 0; i < connections_.size();) {
        if (connections_[i]->Closed())
            connections_.erase(connections_.begin() + static_cast<long>(i));
        else
            ++i;
    }
}

int Worker::Serve() {
    started_ = Now();
    int flags = fcntl(LISTEN_FD, F_GETFL);
    if (flags < 0 || fcntl(LISTEN_FD, F_SETFL, flags | O_NONBLOCK) != 0)
        return 1;

    // The stops are held back except while waiting, so that they never cut
    // parameters, a body or a page. Each ends the worker after the request
    // in hand: SIGUSR2 is the one multiwatch passes on without
    // stopping itself, so that sending it to multiwatch replaces every
    // worker (the service's reload), each new one reading the data source
    // and its files afresh.
    struct sigaction action = {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    sigset_t stops;
    sigemptyset(&stops);
    for (int stop : STOPS) {
        sigaction(stop, &action, nullptr);
        sigaddset(&stops, stop);
    }
    sigprocmask(SIG_BLOCK, &stops, &waitMask_);
    for (int stop : STOPS)
        sigdelset(&waitMask_, stop);

    cookie_io_functions_t writer = {};
    writer.write = WritePage;
    page_output_ = fopencookie(&current_, "w", writer);
    if (!page_output_)
        return 1;
    // A buffer of our own: given none, the C library keeps its small default.
    static char pageBuffer[PAGE_BUFFER];
    std::setvbuf(page_output_, pageBuffer, _IOFBF, sizeof pageBuffer);
    CgiWritePageUnlocked(page_output_);
    cookie_io_functions_t logWriter = {};
    logWriter.write = WriteLog;
    log_ = fopencookie(&current_, "w", logWriter);
    if (!log_)
        return 1;

    int status = 0;
    for (;;) {
        if (!draining_ && Stopping()) {
            draining_ = true;
            drainStart_ = Now();
        }
        bool more = false;
        if (draining_) {
            // A kept connection is let go once it has had no request for a
            // short while: a server that sends requests on it meanwhile is
            // answered, since one sent just as it is closed would fail.
            // Past a bound, kept connections end right behind their next
            // END_REQUEST. A connection accepted and not yet used still gets
            // its request.
            const double now = Now();
            for (const auto &connection : connections_) {
                if (now - drainStart_ >= DRAIN_MOST)
                    connection->EndAfterRequest();
                if (connection->Idle() && !connection->Fresh() &&
                    now - connection->IdleSince() >= DRAIN_GRACE)
                    connection->Close();
            }
            DropClosed();
            more = TakeQueued();
            if (connections_.empty() && !more)
                break;
        }
        Connection *ready = NextReady();
        if (ready) {
            Run(*ready);
            ++served_;
            GiveBackFreeMemory();
            // A stopping worker whose last connection ended with the request
            // ends now, whatever comes on a shared socket meanwhile.
            DropClosed();
            if (draining_ && connections_.empty())
                continue;
        }
        Wait(NextReady() != nullptr);
        DropClosed();
        if (listenFailed_) {
            status = 1;
            break;
        }
    }
    // Once nothing is queued the socket goes at once: where it is this
    // worker's own, a manager connecting now is refused (and tries another
    // worker) rather than left in a backlog.
    close(LISTEN_FD);
    for (const auto &connection : connections_)
        connection->Close();
    connections_.clear();
    std::fclose(page_output_);
    std::fclose(log_);
    return status;
}

} // namespace

bool CgiIsFastCgi(void) {
    int listening = 0;
    socklen_t length = sizeof listening;
    return getsockopt(LISTEN_FD, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening;
}

int CgiServeFastCgi(void (*page)(void)) {
    if (!page)
        return 1;
    // A setting that does not parse stops the worker before it takes a
    // connection: the manager's log names it.
    SettingProblem problem;
    if (!CgiSettingsValid(&WorkerSettingsTable(), &problem)) {
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, problem.text);
        return 2;
    }
    Worker worker(page, ReadWorkerSettings());
    return worker.Serve();
}

int CgiServe(int argc, char **argv, void (*page)(void)) {
    return CgiIsFastCgi() ? CgiServeFastCgi(page) : CgiServeOnce(argc, argv, page);
}
