// One request from its beginning to its end, and the driver of a CGI run.

#include "cgi/request.h"
#include "cgi/html.h"
#include "cgi/input.h"
#include "cgi_internal.h"
#include "request_state.h"

#include "framework/settings.h"

#include <cstdio>
#include <cstdlib>
#include <stdio_ext.h>
#include <unistd.h>

RequestState requestState;

namespace {

bool inRequest = false; // between CgiBeginRequest and CgiEndRequest

// A bigger buffer saves write calls on a long page. Set before anything is
// written; a terminal keeps its usual buffering.
void UseLargeOutputBuffer() {
    // A buffer of our own: given none, the C library keeps its small default.
    static char buffer[64 * 1024];
    if (!isatty(STDOUT_FILENO))
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    CgiWritePageUnlocked(stdout);
}

} // namespace

void CgiWritePageUnlocked(FILE *stream) {
    if (stream)
        __fsetlocking(stream, FSETLOCKING_BYCALLER);
}

void CgiBeginRequest(char **environment, FILE *input, FILE *page, FILE *log) {
    requestState = RequestState();
    requestState.environment = environment;
    requestState.input = input;
    requestState.pageOutput = page;
    requestState.log = log;
    inRequest = true;
}

void CgiEndRequest(void) {
    std::fflush(HtmlPageStream());
    CgiCloseFileOutput();
    CgiReleaseFieldBlock();
    std::free(requestState.blankPageMessage);
    requestState = RequestState();
    inRequest = false;
}

bool CgiInRequest(void) {
    return inRequest;
}

int CgiServeOnce(int argc, char **argv, void (*page)(void)) {
    if (!page)
        return 1; // nothing to answer with: no request, nothing written
    UseLargeOutputBuffer();
    CgiBeginRequest(nullptr, nullptr, nullptr, nullptr);
    FILE *held = nullptr;
    try {
        SettingProblem problem;
        if (!CgiSettingsValid(nullptr, &problem))
            CgiRefuseSettings(problem);
        // A page held whole goes out with its length: a server then tells
        // its client of a run that ended before its page did.
        held = CgiHoldPage(stdout);
        if (held)
            requestState.pageOutput = held;
        CgiParseCommandLine(argc, argv);
        page();
    } catch (const CgiRequestEnd &) {
        // The error page or CgiExit ended the request.
    }
    CgiEndRequest();
    if (held)
        CgiSendHeldPage(held);
    return 0;
}
