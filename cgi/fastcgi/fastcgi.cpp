// The FastCGI request loop over libfcgi: one request at a time, its streams
// as the library's input and page output, the per-request state reset.

#include "cgi/fastcgi.h"
#include "cgi/html.h"
#include "cgi/input.h"

#include <fcgiapp.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t stopRequested = 0;

void OnTerminate(int) {
    stopRequested = 1;
}

// Page bytes go to the request's output stream. A failed write (the client
// went away) is reported as done: what is buffered for one request must
// never stay behind for the next.
ssize_t WriteToStream(void *cookie, const char *data, size_t size) {
    FCGX_Stream *stream = *static_cast<FCGX_Stream **>(cookie);
    if (stream && size > 0)
        FCGX_PutStr(data, static_cast<int>(size), stream);
    return static_cast<ssize_t>(size);
}

ssize_t ReadFromStream(void *cookie, char *data, size_t size) {
    FCGX_Stream *stream = static_cast<FCGX_Stream *>(cookie);
    int got = FCGX_GetStr(data, static_cast<int>(size), stream);
    return got < 0 ? -1 : got;
}

// ORVAK_MAX_REQUESTS as a count, or 0 for no limit.
long RequestLimit() {
    const char *text = std::getenv("ORVAK_MAX_REQUESTS");
    if (!text || !*text)
        return 0;
    char *end = nullptr;
    long limit = std::strtol(text, &end, 10);
    return (*end == '\0' && limit > 0) ? limit : 0;
}

// The last request: the listening socket is closed before it is answered,
// so that a server connecting meanwhile is refused and turns to another
// worker instead of waiting in a backlog that nobody will accept from.
// Standard input becomes /dev/null.
void StopListening() {
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 0);
        close(null);
    }
}

// The page buffer: a listing page is written to the socket in one piece.
const size_t PAGE_BUFFER = 64 * 1024;

} // namespace

bool CgiIsFastCgi(void) {
    int listening = 0;
    socklen_t length = sizeof listening;
    return getsockopt(0, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening;
}

int CgiServeFastCgi(void (*request)(void)) {
    if (FCGX_Init() != 0)
        return 1;
    FCGX_Request req;
    if (FCGX_InitRequest(&req, 0, FCGI_FAIL_ACCEPT_ON_INTR) != 0)
        return 1;

    // SIGTERM is held back while a request runs, so that it interrupts only
    // the wait for the next one.
    struct sigaction action = {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);

    FCGX_Stream *outStream = nullptr;
    cookie_io_functions_t writer = {};
    writer.write = WriteToStream;
    FILE *page = fopencookie(&outStream, "w", writer);
    if (!page)
        return 1;
    std::setvbuf(page, nullptr, _IOFBF, PAGE_BUFFER);

    const long limit = RequestLimit();
    CgiSetPersistent(1);
    for (long served = 0; limit == 0 || served < limit; ++served) {
        sigprocmask(SIG_UNBLOCK, &term, nullptr);
        int accepted = stopRequested ? -1 : FCGX_Accept_r(&req);
        sigprocmask(SIG_BLOCK, &term, nullptr);
        if (accepted < 0)
            break;
        if (limit != 0 && served + 1 == limit)
            StopListening();

        cookie_io_functions_t reader = {};
        reader.read = ReadFromStream;
        FILE *body = fopencookie(req.in, "r", reader);
        if (!body) { // no memory for the stream: no answer rather than a wrong one
            FCGX_Finish_r(&req);
            continue;
        }
        outStream = req.out;
        CgiResetInput();
        CgiResetFields();
        HtmlResetPage(page);
        CgiSetEnvironment(req.envp);
        CgiSetInputStream(body);
        try {
            request();
        } catch (const CgiRequestEnd &) {
            // The error page or CgiExit ended the request.
        }
        std::fflush(page);
        std::clearerr(page);
        outStream = nullptr;
        CgiResetInput();
        CgiResetFields();
        HtmlResetPage(nullptr);
        std::fclose(body);
        FCGX_Finish_r(&req);
    }
    CgiSetPersistent(0);
    std::fclose(page);
    FCGX_Free(&req, 1);
    return 0;
}
