// The FastCGI request loop over libfcgi: connections are accepted here, one
// request at a time is read and answered by libfcgi's request functions, and
// each runs the page between a request begin and end.

#include "cgi/fastcgi.h"
#include "cgi/html.h"
#include "cgi/request.h"
#include "cgi_internal.h"
#include "worker_settings.h"

#include <fcgiapp.h>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
const size_t PAGE_BUFFER = 64 * 1024;

// A stopping worker answers at most this many connections that were
// already queued, so that a stop is bounded even under load.
const long DRAIN_LIMIT = 1000;

volatile sig_atomic_t stopRequested = 0;

void OnTerminate(int) {
    stopRequested = 1;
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
};

// The FastCGI record header of `length` bytes of STDOUT.
void StdoutHeader(unsigned char header[8], int requestId, size_t length) {
    const unsigned char FCGI_VERSION_1 = 1, FCGI_STDOUT = 6;
    header[0] = FCGI_VERSION_1;
    header[1] = FCGI_STDOUT;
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
    for (size_t done = 0; sink->fd >= 0 && !sink->failed && done < size;) {
        unsigned char headers[RECORDS_PER_WRITE][8];
        iovec pieces[2 * RECORDS_PER_WRITE];
        int count = 0;
        for (int r = 0; r < RECORDS_PER_WRITE && done < size; ++r) {
            size_t length = size - done < RECORD_CONTENT ? size - done : RECORD_CONTENT;
            StdoutHeader(headers[r], sink->requestId, length);
            pieces[count++] = {headers[r], sizeof headers[r]};
            pieces[count++] = {const_cast<char *>(data + done), length};
            done += length;
        }
        if (!SendAll(sink->fd, pieces, count)) {
            sink->failed = true;
            HtmlMarkOutputFailed();
        }
    }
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

// On a kept connection the next request's records follow this one's body:
// the body is read to its end, at most what was announced, so that no byte
// of it is ever taken for a record. A peer that sends more than it
// announced, or whose body does not end, loses the connection instead.
void ReadBodyToEnd(FCGX_Request &req, BodySource &body) {
    if (!req.keepConnection)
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
        if (body.taken > announced || FCGX_GetError(req.in) != 0) {
            req.keepConnection = 0;
            return;
        }
        if (got < want) // the end of the body
            return;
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
    Next WaitOnKeptConnection();
    Next TakeQueued();
    bool Adopt(int fd);
    void DropConnection();
    void Answer();
    bool Stopping() const;

    void (*page_)(void);
    WorkerSettings settings_;
    FCGX_Request req_ = {};
    sigset_t waitMask_ = {}; // the signal mask while waiting: SIGTERM let in
    PageSink sink_;
    FILE *page_output_ = nullptr;
    FCGX_Stream *error_stream_ = nullptr;
    FILE *log_ = nullptr;
    long served_ = 0;
    long drained_ = 0;
    bool draining_ = false;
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

void Worker::DropConnection() {
    if (req_.ipcFd >= 0)
        close(req_.ipcFd);
    req_.ipcFd = -1;
    req_.keepConnection = 0;
}

// Wait for a connection with SIGTERM let in; the wait is the only place a
// stop is taken.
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

// Between two requests on a kept connection: the next BEGIN, or the
// connection goes when it idles past the read timeout, when another
// connection waits for this worker, or on a stop.
Next Worker::WaitOnKeptConnection() {
    pollfd fds[2] = {{req_.ipcFd, POLLIN, 0}, {LISTEN_FD, POLLIN, 0}};
    timespec limit = {settings_.readTimeout, 0};
    int ready = ppoll(fds, 2, settings_.readTimeout > 0 ? &limit : nullptr, &waitMask_);
    if (ready < 0 && errno != EINTR)
        return Next::Fail;
    if (ready > 0 && fds[0].revents)
        return Next::Request;
    if (ready < 0) { // a stop: a request already on its way is still answered
        pollfd kept = {req_.ipcFd, POLLIN, 0};
        if (poll(&kept, 1, 0) > 0)
            return Next::Request;
    }
    DropConnection();
    return Next::Again;
}

// While stopping: the next connection already queued, without waiting.
Next Worker::TakeQueued() {
    if (req_.ipcFd >= 0) {
        pollfd kept = {req_.ipcFd, POLLIN, 0};
        if (drained_ < DRAIN_LIMIT && poll(&kept, 1, 0) > 0) {
            ++drained_;
            return Next::Request;
        }
        DropConnection();
    }
    while (drained_ < DRAIN_LIMIT) {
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
    BodySource body;
    body.stream = req_.in;
    cookie_io_functions_t reader = {};
    reader.read = ReadFromStream;
    FILE *input = fopencookie(&body, "r", reader);
    if (!input) { // no memory for the stream: no answer rather than a wrong one
        req_.keepConnection = 0;
        return;
    }
    sink_.fd = req_.ipcFd;
    sink_.requestId = req_.requestId;
    sink_.failed = false;
    error_stream_ = req_.err;
    CgiBeginRequest(req_.envp, input, page_output_, log_);
    try {
        page_();
    } catch (const CgiRequestEnd &) {
        // The error page or CgiExit ended the request.
    }
    std::fflush(page_output_);
    std::clearerr(page_output_);
    if (sink_.failed)
        req_.keepConnection = 0;
    CgiEndRequest();
    sink_.fd = -1;
    error_stream_ = nullptr;
    std::fclose(input);
    ReadBodyToEnd(req_, body);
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

    // SIGTERM is held back except while waiting for a connection, so that it
    // never cuts parameters, a body or a page.
    struct sigaction action = {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &waitMask_);
    sigdelset(&waitMask_, SIGTERM);

    cookie_io_functions_t writer = {};
    writer.write = WriteToStream;
    page_output_ = fopencookie(&sink_, "w", writer);
    if (!page_output_)
        return 1;
    // A buffer of our own: given none, the C library keeps its small default.
    static char pageBuffer[PAGE_BUFFER];
    std::setvbuf(page_output_, pageBuffer, _IOFBF, sizeof pageBuffer);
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
        else if (req_.ipcFd >= 0)
            next = WaitOnKeptConnection();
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
        req_.detached = 0;
        if (accepted != 0) {
            req_.ipcFd = -1;
            continue;
        }
        Answer();
        ++served_;
        FCGX_Finish_r(&req_);
    }
    DropConnection();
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
    Worker worker(page, ReadWorkerSettings());
    return worker.Serve();
}

int CgiServe(int argc, char **argv, void (*page)(void)) {
    return CgiIsFastCgi() ? CgiServeFastCgi(page) : CgiServeOnce(argc, argv, page);
}
