// The FastCGI request loop over libfcgi: connections are accepted here, one
// request at a time is read and answered by libfcgi's request functions, and
// each runs the page between a request begin and end.

#include "cgi/fastcgi.h"
#include "cgi/html.h"
#include "cgi/request.h"
#include "cgi_internal.h"
#include "listening_socket.h"
#include "worker_settings.h"

#include "framework/settings.h"

#include <fcgiapp.h>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

const int LISTEN_FD = 0;

// The page buffer: a listing page is written to the socket in one piece.
const size_t PAGE_BUFFER = size_t{64} * 1024;

// A stopping worker answers at most this many connections that were
// already queued, so that a stop is bounded even under load.
const long DRAIN_LIMIT = 1000;

volatile sig_atomic_t stopRequested = 0;

// The signals that end a worker after the request in hand.
const int STOPS[] = {SIGTERM, SIGUSR2};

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

// Where the page output of the request in hand goes: the page buffer is
// sent as STDOUT records in one write, so that a worker that dies between
// two writes leaves a page whole or not begun, never cut at a record (the
// server would pass a cut page on). libfcgi's own writer sends a record a
// write; it still ends the stream and the request at FCGX_Finish_r, with
// nothing of the page left in its buffer. A failed write (the client went
// away) marks the request's output failed and is reported as done: what is
// buffered for one request must never stay behind for the next.
struct PageSink {
    int fd = -1;
    int requestId = 0;
    bool failed = false;
    bool ending = false; // the next write is the page's last
    bool ended = false;  // the end of the request went with it
};

const unsigned char FCGI_STDOUT = 6, FCGI_END_REQUEST = 3;

// The FastCGI record header of `length` bytes of `type`.
void RecordHeader(unsigned char header[8], unsigned char type, int requestId, size_t length) {
    const unsigned char FCGI_VERSION_1 = 1;
    header[0] = FCGI_VERSION_1;
    header[1] = type;
    header[2] = static_cast<unsigned char>((requestId >> 8) & 0xFF);
    header[3] = static_cast<unsigned char>(requestId & 0xFF);
    header[4] = static_cast<unsigned char>((length >> 8) & 0xFF);
    header[5] = static_cast<unsigned char>(length & 0xFF);
    header[6] = 0; // no padding
    header[7] = 0;
}

// Send every byte of `pieces`, resuming after a partial send; false when
// the peer is gone or the write timeout passed.
bool SendAll(int fd, iovec *pieces, int count) {
    while (count > 0) {
        msghdr message = {};
        message.msg_iov = pieces;
        message.msg_iovlen = static_cast<size_t>(count);
        ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        size_t left = static_cast<size_t>(sent);
        for (; count > 0 && left >= pieces->iov_len; ++pieces, --count)
            left -= pieces->iov_len;
        if (count > 0) {
            pieces->iov_base = static_cast<char *>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

const size_t RECORD_CONTENT = 65535; // the most a record holds
const int RECORDS_PER_WRITE = 8;

ssize_t WriteToStream(void *cookie, const char *data, size_t size) {
    PageSink *sink = static_cast<PageSink *>(cookie);
    size_t done = 0;
    do {
        if (sink->fd < 0 || sink->failed || sink->ended)
            break;
        unsigned char headers[RECORDS_PER_WRITE + 2][8];
        iovec pieces[2 * RECORDS_PER_WRITE + 3];
        int count = 0;
        for (int r = 0; r < RECORDS_PER_WRITE && done < size; ++r) {
            size_t length = size - done < RECORD_CONTENT ? size - done : RECORD_CONTENT;
            RecordHeader(headers[r], FCGI_STDOUT, sink->requestId, length);
            pieces[count++] = {headers[r], sizeof headers[r]};
            pieces[count++] = {const_cast<char *>(data + done), length};
            done += length;
        }
        // The page's last bytes take the end of the stream and of the
        // request with them: a worker that dies now leaves a response whole
        // and ended, or not ended and so not taken for whole.
        static const unsigned char complete[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        if (sink->ending && done == size) {
            RecordHeader(headers[RECORDS_PER_WRITE], FCGI_STDOUT, sink->requestId, 0);
            RecordHeader(headers[RECORDS_PER_WRITE + 1], FCGI_END_REQUEST, sink->requestId,
                         sizeof complete);
            pieces[count++] = {headers[RECORDS_PER_WRITE], 8};
            pieces[count++] = {headers[RECORDS_PER_WRITE + 1], 8};
            pieces[count++] = {const_cast<unsigned char *>(complete), sizeof complete};
            sink->ended = true;
        }
        if (!SendAll(sink->fd, pieces, count)) {
            sink->failed = true;
            HtmlMarkOutputFailed();
        }
    } while (done < size);
    return static_cast<ssize_t>(size);
}

// The request's error stream: log lines reach the server's error log.
ssize_t WriteToErrorStream(void *cookie, const char *data, size_t size) {
    FCGX_Stream *stream = *static_cast<FCGX_Stream **>(cookie);
    if (stream && size > 0 && size < INT_MAX) {
        FCGX_PutStr(data, static_cast<int>(size), stream);
        FCGX_FFlush(stream);
    }
    return static_cast<ssize_t>(size);
}

// The body of the request in hand, counted as it is read.
struct BodySource {
    FCGX_Stream *stream = nullptr;
    unsigned long long taken = 0;
};

ssize_t ReadFromStream(void *cookie, char *data, size_t size) {
    BodySource *source = static_cast<BodySource *>(cookie);
    int want = size < INT_MAX ? static_cast<int>(size) : INT_MAX;
    int got = FCGX_GetStr(data, want, source->stream);
    if (got < 0 || (got == 0 && FCGX_GetError(source->stream) != 0))
        return -1;
    source->taken += static_cast<unsigned long long>(got);
    return got;
}

// CONTENT_LENGTH of a request as a byte count; 0 when absent or unusable.
unsigned long long AnnouncedLength(FCGX_Request &req) {
    const char *text = FCGX_GetParam("CONTENT_LENGTH", req.envp);
    if (!text)
        return 0;
    char *end = nullptr;
    errno = 0;
    unsigned long long length = std::strtoull(text, &end, 10);
    return (errno == 0 && end != text && *end == '\0' && text[0] != '-') ? length : 0;
}

// The body is read to its end before the request is finished, at most what
// was announced and not past a failed read: then the connection can be
// closed at once without leaving bytes the server sent unread (which would
// reset the connection under its reply).
void ReadBodyToEnd(FCGX_Request &req, BodySource &body) {
    if (FCGX_GetError(req.in) != 0)
        return;
    const unsigned long long announced = AnnouncedLength(req);
    char buffer[8192];
    for (;;) {
        unsigned long long left = announced > body.taken ? announced - body.taken : 0;
        // One byte more than is left shows a surplus without reading it all.
        int want = left + 1 < sizeof buffer ? static_cast<int>(left + 1) : int(sizeof buffer);
        int got = FCGX_GetStr(buffer, want, req.in);
        if (got > 0)
            body.taken += static_cast<unsigned long long>(got);
        if (body.taken > announced || FCGX_GetError(req.in) != 0 || got < want)
            return; // a surplus, a failed read, or the end of the body
    }
}

// FCGI_WEB_SERVER_ADDRS, as libfcgi reads it: a comma-separated list of the
// IPv4 addresses a TCP peer may have; unset lets every peer in.
bool PeerAllowed(int fd) {
    sockaddr_storage address = {};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    if (address.ss_family != AF_INET)
        return true;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const char *allowed = std::getenv("FCGI_WEB_SERVER_ADDRS");
    if (!allowed || !*allowed)
        return true;
    char peer[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&address)->sin_addr, peer, sizeof peer);
    const size_t peerLength = std::strlen(peer);
    for (const char *p = allowed; *p;) {
        const char *comma = std::strchr(p, ',');
        size_t n = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        if (n == peerLength && std::strncmp(p, peer, n) == 0)
            return true;
        p += n + (comma ? 1 : 0);
    }
    return false;
}

// Reads and writes on a connection wait at most their timeouts.
void BoundWaits(int fd, const WorkerSettings &settings) {
    if (settings.readTimeout > 0) {
        timeval limit = {settings.readTimeout, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    if (settings.writeTimeout > 0) {
        timeval limit = {settings.writeTimeout, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
}

// What waiting for the next request gave.
enum class Next { Request, Stop, Again, Fail };

class Worker {
  public:
    Worker(void (*page)(void), const WorkerSettings &settings) : page_(page), settings_(settings) {}
    int Serve();

  private:
    Next WaitForConnection();
    Next TakeQueued();
    bool Adopt(int fd);
    void Answer();
    void Finish();
    bool Stopping() const;

    void (*page_)(void);
    WorkerSettings settings_;
    FCGX_Request req_ = {};
    sigset_t waitMask_ = {}; // the signal mask while waiting: the stops let in
    PageSink sink_;
    FILE *page_output_ = nullptr;
    FCGX_Stream *error_stream_ = nullptr;
    FILE *log_ = nullptr;
    long served_ = 0;
    long drained_ = 0;
    bool draining_ = false;
    bool stopBegun_ = false;
    bool ownSocket_ = false; // the listening socket is this worker's alone
};

bool Worker::Stopping() const {
    return stopRequested || (settings_.limit > 0 && served_ >= settings_.limit);
}

// A new connection becomes the request's: libfcgi reads its records, and
// keepConnection stays set until the BEGIN record says otherwise, so that
// libfcgi's own finish of "the previous request" does not close it.
bool Worker::Adopt(int fd) {
    if (!PeerAllowed(fd)) {
        close(fd);
        return false;
    }
    BoundWaits(fd, settings_);
    req_.ipcFd = fd;
    req_.keepConnection = 1;
    return true;
}

// Wait for a connection with SIGTERM and SIGUSR2 let in; the wait is the
// only place a stop is taken.
Next Worker::WaitForConnection() {
    pollfd listening = {LISTEN_FD, POLLIN, 0};
    int ready = ppoll(&listening, 1, nullptr, &waitMask_);
    if (ready < 0)
        return errno == EINTR ? Next::Again : Next::Fail;
    if (listening.revents & (POLLERR | POLLNVAL))
        return Next::Fail;
    int fd = accept4(LISTEN_FD, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) // another worker took it, or the peer left
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED ||
                errno == EINTR || errno == EPROTO)
                   ? Next::Again
                   : Next::Fail;
    return Adopt(fd) ? Next::Request : Next::Again;
}

// While stopping: the next connection already queued, without waiting.
// A unix socket that is this worker's alone stops taking connections first
// (a manager connecting now is refused and tries another worker) and every
// one queued is answered; a shared one goes on serving the other workers,
// who take what this one leaves.
Next Worker::TakeQueued() {
    if (!stopBegun_) {
        stopBegun_ = true;
        ownSocket_ = ListeningSocketIsOwn(LISTEN_FD) && shutdown(LISTEN_FD, SHUT_RD) == 0;
    }
    while (ownSocket_ || drained_ < DRAIN_LIMIT) {
        int fd = accept4(LISTEN_FD, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return (errno == ECONNABORTED || errno == EINTR || errno == EPROTO) ? Next::Again
                                                                                : Next::Stop;
        ++drained_;
        if (Adopt(fd))
            return Next::Request;
    }
    return Next::Stop;
}

void Worker::Answer() {
    sink_.failed = false;
    sink_.ending = false;
    sink_.ended = false;
    BodySource body;
    body.stream = req_.in;
    cookie_io_functions_t reader = {};
    reader.read = ReadFromStream;
    FILE *input = fopencookie(&body, "r", reader);
    if (!input) { // no memory for the stream: no answer rather than a wrong one
        Finish();
        return;
    }
    sink_.fd = req_.ipcFd;
    sink_.requestId = req_.requestId;
    error_stream_ = req_.err;
    CgiBeginRequest(req_.envp, input, page_output_, log_);
    try {
        page_();
    } catch (const CgiRequestEnd &) {
        // The error page or CgiExit ended the request.
    }
    sink_.ending = true;
    std::fflush(page_output_);
    if (!sink_.ended) // nothing was left in the buffer
        WriteToStream(&sink_, "", 0);
    std::clearerr(page_output_);
    CgiEndRequest();
    sink_.fd = -1;
    error_stream_ = nullptr;
    std::fclose(input);
    if (!sink_.failed)
        ReadBodyToEnd(req_, body);
    Finish();
}

// The end of the request and of its connection. A connection is never
// kept for another request, whatever the server asked (FCGI_KEEP_CONN):
// libfcgi drops what it read ahead when a request ends, so the records of a
// next request sent early would be read from the middle. It is closed at
// once, not by libfcgi's lingering close (which waits for the peer to close
// first): with the body read to its end nothing the server sent is left
// unread, and a peer that sent more than it announced, or stalled, is not
// waited for. A client that went away gets no more writes: the connection is
// closed before libfcgi would write the end of the request into it.
void Worker::Finish() {
    req_.keepConnection = 0;
    req_.detached = 1;
    // The end of the request went with the page, or the client is gone:
    // libfcgi writes nothing more.
    if (sink_.failed || sink_.ended) {
        close(req_.ipcFd);
        req_.ipcFd = -1;
    }
    FCGX_Finish_r(&req_);
    req_.detached = 0;
}

int Worker::Serve() {
    if (FCGX_Init() != 0)
        return 1;
    // libfcgi never accepts by itself (no listening socket of its own):
    // connections are accepted here, where a stop can be taken safely.
    if (FCGX_InitRequest(&req_, -1, 0) != 0)
        return 1;
    int flags = fcntl(LISTEN_FD, F_GETFL);
    if (flags < 0 || fcntl(LISTEN_FD, F_SETFL, flags | O_NONBLOCK) != 0)
        return 1;

    // SIGTERM and SIGUSR2 are held back except while waiting for a
    // connection, so that they never cut parameters, a body or a page. Both
    // end the worker after the request in hand: SIGUSR2 is the one
    // multiwatch passes on without stopping itself, so that sending it to
    // multiwatch replaces every worker (the service's reload), each new one
    // reading the data source and its files afresh.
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
    writer.write = WriteToStream;
    page_output_ = fopencookie(&sink_, "w", writer);
    if (!page_output_)
        return 1;
    // A buffer of our own: given none, the C library keeps its small default.
    static char pageBuffer[PAGE_BUFFER];
    std::setvbuf(page_output_, pageBuffer, _IOFBF, sizeof pageBuffer);
    CgiWritePageUnlocked(page_output_);
    cookie_io_functions_t errorWriter = {};
    errorWriter.write = WriteToErrorStream;
    log_ = fopencookie(&error_stream_, "w", errorWriter);
    if (!log_)
        return 1;

    int status = 0;
    for (;;) {
        draining_ = draining_ || Stopping();
        Next next;
        if (draining_)
            next = TakeQueued();
        else
            next = WaitForConnection();
        if (next == Next::Fail)
            status = 1;
        if (next == Next::Fail || next == Next::Stop) {
            // Once nothing is queued the socket goes at once: where it is
            // this worker's own, a manager connecting now is refused (and
            // tries another worker) rather than left in a backlog.
            close(LISTEN_FD);
            break;
        }
        if (next == Next::Again)
            continue;
        // The BEGIN record and the parameters; a connection that fails or
        // times out before they are whole is closed by libfcgi. Marked
        // detached meanwhile, it is closed at once: libfcgi's lingering
        // close (waiting for the peer to close first) is for connections
        // that got a response, and would hold the worker on a silent peer.
        req_.detached = 1;
        int accepted = FCGX_Accept_r(&req_);
        if (accepted != 0) {
            req_.detached = 0;
            req_.ipcFd = -1;
            continue;
        }
        // libfcgi takes a read that failed (the read timeout) for the end of
        // the parameters: such a request is cut, and gets no answer.
        if (FCGX_GetError(req_.in) != 0) {
            FCGX_Free(&req_, 1);
            req_.detached = 0;
            continue;
        }
        req_.detached = 0;
        Answer();
        ++served_;
        GiveBackFreeMemory();
    }
    std::fclose(page_output_);
    std::fclose(log_);
    FCGX_Free(&req_, 0);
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
