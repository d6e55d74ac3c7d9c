// Every public call of the library with null arguments: none crashes. A null
// text counts as empty text where the call has a meaning for it; otherwise
// the call gives its failure result (or writes nothing). Each case runs in a
// child process of its own, inside one request whose page output and error
// stream are memory streams, so a case that crashes fails alone and is
// named; the bytes each case wrote and its result are checked.

#include "cgi/fastcgi.h"
#include "cgi/html.h"
#include "cgi/input.h"
#include "cgi/mail.h"
#include "cgi/request.h"
#include "cgi_internal.h"
#include "failure_log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Table rows of NullCase go through RunCases, which hands each to RunInChild. That function forks,
// and the child calls RunHere, which prepares the surroundings the row's Run value asks for, makes
// the call and packs the result, the early end, the page and the log into one text. The text
// travels back through a pipe, and the parent unpacks it into an Outcome that RunCases compares
// with the row. Changes a call makes to the environment, the descriptors or the library's state
// end with its child, so rows need no clean-up and do not depend on their order.
const char PROGRAM[] = "nulls_test";
// Must agree with REQUEST_ENVIRONMENT below: method, then script name, a question mark and the
// query string. Logged puts this text into each expected log line, so changing one without the
// other breaks the rows that check the log.
const char REQUEST[] = "GET /cgi-bin/t?Name=Ann&Name=Bob";
// Name occurs twice so that lookups have a first value, Ann, to choose over Bob. The closing null
// marks the end of the list.
char *REQUEST_ENVIRONMENT[] = {const_cast<char *>("REQUEST_METHOD=GET"),
                               const_cast<char *>("QUERY_STRING=Name=Ann&Name=Bob"),
                               const_cast<char *>("SCRIPT_NAME=/cgi-bin/t"), nullptr};

// Where a case runs.
// A listening socket (abstract, so nothing is left behind) as standard
// input, as a FastCGI manager starts a worker.
bool ListenOnStandardInput() {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Writing starts at the second byte, and the first stays zero from the initialiser, which is
    // what makes the address abstract. The process id keeps test processes running at the same
    // time from asking for the same name.
    std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "nulls-test-%d",
                  static_cast<int>(getpid()));
    // The chain stops at the first step that fails. The last step compares with 0 because dup2
    // returns the new descriptor, here standard input.
    return fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
           listen(fd, 1) == 0 && dup2(fd, 0) == 0;
}

// RunHere branches on Driver alone; the other two differ only in the environment passed to
// CgiBeginRequest, the array above or null.
enum class Run {
    Request,            // a request with REQUEST_ENVIRONMENT
    ProcessEnvironment, // a request that reads the process environment
    Driver,             // no request: the call is a driver; its page goes to standard output
};

// Rows fill the fields in order, so a row that sets run must also spell out ended and log. A row
// with ended true expects result 0, because the exception leaves the call before RunHere can store
// an answer.
struct NullCase {
    const char *name;
    std::function<int()> call; // void calls answer 0
    int result;
    std::string page;     // every byte of the page output
    bool ended = false;   // the request ended early (an error page)
    std::string log = ""; // the request's error stream
    Run run = Run::Request;
};

// The starting values are also the answer when no child could be started: exitStatus stays -1,
// which RunCases reports as a failure.
struct Outcome {
    int exitStatus = -1; // of the child; -1 when it did not exit
    int signal = 0;
    int result = 0;
    bool ended = false;
    std::string page, log;
};

// Takes over a buffer made by open_memstream and frees it, so the caller must not use the pointer
// again. A null buffer gives empty text whatever the size says.
std::string StreamBytes(char *bytes, size_t size) {
    std::string s(bytes ? bytes : "", bytes ? size : 0);
    std::free(bytes);
    return s;
}

// The rewind is needed because the captured output was written through a duplicate of this file's
// descriptor, which shares its position and leaves it at the end. The file stays open.
std::string FileBytes(FILE *file) {
    std::string s;
    std::rewind(file);
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        s.append(chunk, n);
    return s;
}

// The child's side: run the case, then its outcome as
// "<result> <ended> <page size> <log size>\n<page><log>".
std::string RunHere(const NullCase &c) {
    unsetenv("ORVAK_ERROR_STATUS"); // error pages as without the setting
    int result = 0;
    bool ended = false;
    std::string page, log;
    if (c.run == Run::Driver) {
        // A real file is used here because a driver writes to the process's standard output, which
        // can only be redirected to something with a descriptor. The driver's error stream is not
        // captured, so log stays empty for these rows.
        FILE *capture = std::tmpfile();
        if (!capture)
            _exit(3);
        // Text still buffered at this point would otherwise be flushed into the capture and
        // counted as part of the page.
        std::fflush(stdout);
        dup2(fileno(capture), STDOUT_FILENO);
        result = c.call();
        // The page may still sit in the stdio buffer; without this flush FileBytes could miss some
        // or all of it.
        std::fflush(stdout);
        page = FileBytes(capture);
    } else {
        char *pageBytes = nullptr, *logBytes = nullptr;
        size_t pageSize = 0, logSize = 0;
        // The buffer pointers and sizes are only valid after a flush or close of their streams, so
        // they are not read until both have been closed below.
        FILE *pageStream = open_memstream(&pageBytes, &pageSize);
        FILE *logStream = open_memstream(&logBytes, &logSize);
        if (!pageStream || !logStream)
            _exit(3);
        CgiBeginRequest(c.run == Run::Request ? REQUEST_ENVIRONMENT : nullptr, nullptr, pageStream,
                        logStream);
        try {
            result = c.call();
        } catch (const CgiRequestEnd &) {
            // The library leaves a request early by throwing CgiRequestEnd, as its error pages do.
            // Catching it here lets the request be closed and the page and log reported as for a
            // normal return.
            ended = true;
        }
        // Runs after an early end as well, and before the streams are closed, because the request
        // was given both of them.
        CgiEndRequest();
        std::fclose(pageStream);
        std::fclose(logStream);
        page = StreamBytes(pageBytes, pageSize);
        log = StreamBytes(logBytes, logSize);
    }
    std::ostringstream report;
    // The two sizes let the parent split page from log even though both may contain newlines or
    // spaces. A row that writes "after" and logs nothing reports "0 0 5 0", a newline, then
    // "after".
    report << result << ' ' << ended << ' ' << page.size() << ' ' << log.size() << '\n'
           << page << log;
    return report.str();
}

// Collects the whole report before looking at how the child ended, so an Outcome carries either
// the unpacked report or the signal or exit status that explains its absence.
Outcome RunInChild(const NullCase &c) {
    Outcome o;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return o;
    }
    // Both streams are emptied before the fork, since the child gets a copy of whatever is
    // buffered and could write the same text a second time.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string report = RunHere(c);
        // A write to a pipe may take only part of the bytes, so the loop continues from where the
        // last one stopped.
        for (size_t at = 0; at < report.size();) {
            ssize_t n = write(fds[1], report.data() + at, report.size() - at);
            // Status 4 means the report could not be delivered, while RunHere uses 3 when it
            // cannot open its capture streams. Both reach RunCases as nonzero and are reported
            // there.
            if (n <= 0)
                _exit(4);
            at += static_cast<size_t>(n);
        }
        // Leaves without exit handlers or stdio flushing, and keeps the child from returning into
        // the GoogleTest run and carrying on with the remaining tests.
        _exit(0);
    }
    // The parent must drop its own copy of the write end: read gives 0 only once no writer is
    // left, so the loop below would otherwise never finish.
    close(fds[1]);
    std::string report;
    char chunk[4096];
    // Reading comes before waitpid because a pipe holds a limited amount. A child with a larger
    // report would block in write and never exit if the parent waited first.
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        report.append(chunk, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    // Only an interrupted wait is repeated; the loop needs no body.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal fails this test, so exitStatus stays -1 and signal gets the
    // number instead.
    if (WIFEXITED(status))
        o.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        o.signal = WTERMSIG(status);
    std::istringstream in(report);
    size_t pageSize = 0, logSize = 0;
    // A child that died early leaves an empty report, the extraction fails, and page and log stay
    // empty. For "0 0 5 0", a newline and "after", the position after the newline is 8, so the
    // page is bytes 8 to 12 and the log starts at 13 with length 0. Starting at the very end is
    // allowed by substr and gives empty text.
    if (in >> o.result >> o.ended >> pageSize >> logSize && in.get() == '\n') {
        const size_t at = static_cast<size_t>(in.tellg());
        o.page = report.substr(at, pageSize);
        o.log = report.substr(at + pageSize, logSize);
    }
    return o;
}

void RunCases(const std::vector<NullCase> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = RunInChild(c);
        // The other cases still run when one crashes.
        if (o.signal != 0 || o.exitStatus != 0) {
            // Also reached when the child gave up with a status of its own or the pipe failed, so
            // the text names either the signal or the exit status.
            ADD_FAILURE() << "the call crashed: "
                          << (o.signal ? strsignal(o.signal) : "exit status ")
                          << (o.signal ? "" : std::to_string(o.exitStatus));
            continue;
        }
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.ended, c.ended);
        EXPECT_EQ(o.page, c.page);
        EXPECT_EQ(o.log, c.log);
    }
}

// A void call, answered 0.
std::function<int()> Void(std::function<void()> call) {
    // The lambda holds its own copy of the call, because it is stored in the table and runs long
    // after this function has returned.
    return [call] {
        call();
        return 0;
    };
}

// 0 when `value` is null, 1 otherwise.
int Null(const char *value) {
    return value ? 1 : 0;
}

// Builds the expected bytes from text that is already formatted and escaped; nothing is converted
// here. An empty heading drops the whole heading block, not just its words.
std::string ErrorPage(const std::string &heading, const std::string &message) {
    return "Content-type: text/html; charset=utf-8\n\n<HTML><BODY>\n" +
           (heading.empty() ? "" : "<H1><CENTER>" + heading + "<HR></CENTER></H1>") + message +
           "</BODY></HTML>\n";
}

// The layout of a log line is taken from FailureLogLine and not spelled out, so rows state only
// the logged text.
std::string Logged(const std::string &text) {
    return FailureLogLine(PROGRAM, text, REQUEST);
}

// A null text the compiler cannot see through, so that it does not warn of
// a null "%s" argument: that null is the point here.
const char *volatile noText = nullptr;
const char *NoText() {
    return noText;
}
// HtmlSelect is given no count, so the closing null is what ends the list.
const char *const THREE_OPTIONS[] = {"Red", "Green", "Blue", nullptr};

// The page and the log treat a null heading differently: the page leaves the heading out, while
// the log line still begins with "Error: ". A given heading appears in both.
TEST(NullArguments, PageFrameAndErrorPage) {
    RunCases({
        {"HtmlSetOutputFile(NULL) keeps the page output", Void([] {
             // The text printed afterwards has to arrive in the row's page stream, which shows
             // that the null did not redirect the output.
             HtmlSetOutputFile(nullptr);
             HtmlPrintf("after");
         }),
         0, "after"},
        {"HtmlBeginPage(NULL, NULL): no title, no colour",
         Void([] { HtmlBeginPage(nullptr, nullptr); }), 0,
         "Content-type: text/html; charset=utf-8\n\n<HTML>\n<BODY>\n"},
        {"HtmlPrintf(NULL) writes nothing", Void([] { HtmlPrintf(NoText(), 0); }), 0, ""},
        {"HtmlPrintf(\"%s\", NULL) writes nothing", Void([] { HtmlPrintf("%s", NoText()); }), 0,
         ""},
        {"HtmlSetFooter(NULL) clears the footer", Void([] {
             // A footer is set first so that there is something to clear; if the null were
             // ignored, "old" would show up in the page end.
             HtmlSetFooter("old");
             HtmlSetFooter(nullptr);
             HtmlEndPage();
         }),
         0, "</BODY></HTML>"},
        {"HtmlErrorPage(NULL, NULL): no heading, no message",
         Void([] { HtmlErrorPage(nullptr, NoText(), 0); }), 0, ErrorPage("", ""), true,
         Logged("Error: ")},
        {"HtmlErrorPage with a heading and no message",
         Void([] { HtmlErrorPage("Error", NoText(), 0); }), 0, ErrorPage("Error", ""), true,
         Logged("Error: ")},
        {"HtmlErrorPageShowing(NULL, NULL, NULL)",
         Void([] { HtmlErrorPageShowing(nullptr, NoText(), NoText()); }), 0, ErrorPage("", ""),
         true, Logged("Error: ")},
        {"HtmlErrorPageShowing shows a null text as empty",
         Void([] { HtmlErrorPageShowing("Error", "Bad <%s>.", NoText()); }), 0,
         ErrorPage("Error", "Bad <>."), true, Logged("Error: Bad <>.")},
    });
}

// Pointers and buffers mean nothing outside the child, so rows that return one check it on the
// spot and send back 0 for right and 1 for wrong.
TEST(NullArguments, EscapingAndMarkup) {
    RunCases({
        {"HtmlEscape(NULL, NULL): a new empty copy",
         [] {
             char *copy = HtmlEscape(nullptr, nullptr);
             // Judged before the free, since the copy belongs to the caller and is gone
             // afterwards.
             int result = copy && copy[0] == '\0' ? 0 : 1;
             std::free(copy);
             return result;
         },
         0, ""},
        {"HtmlEscape(buffer, NULL): the buffer holds the empty text",
         [] {
             // Starts out non-empty so that an untouched buffer is noticed: its first byte would
             // still be 'o' and the row would answer 1.
             char buffer[HtmlEscapedSize(3)] = "old";
             return HtmlEscape(buffer, nullptr) == buffer && buffer[0] == '\0' ? 0 : 1;
         },
         0, ""},
        {"HtmlWriteEscaped(NULL) writes nothing", Void([] { HtmlWriteEscaped(nullptr); }), 0, ""},
        {"HtmlPrintfEscaped(NULL) writes nothing", Void([] { HtmlPrintfEscaped(NoText(), "x"); }),
         0, ""},
        {"HtmlPrintfEscaped shows a null text as empty",
         Void([] { HtmlPrintfEscaped("<%s>", NoText()); }), 0, "<>"},
        {"HtmlLink(NULL, NULL): empty target and text", [] { return HtmlLink(nullptr, nullptr); },
         0, "<A HREF=\"\"></A>"},
        {"HtmlLink with a target and no text", [] { return HtmlLink("a", nullptr); }, 0,
         "<A HREF=\"a\"></A>"},
        {"HtmlCenterText(NULL)", Void([] { HtmlCenterText(nullptr); }), 0, "<CENTER></CENTER>\n"},
        {"HtmlBoldText(NULL)", Void([] { HtmlBoldText(nullptr); }), 0, "<B></B>"},
        {"HtmlItalicText(NULL)", Void([] { HtmlItalicText(nullptr); }), 0, "<I></I>"},
        {"HtmlIncludeFile(NULL): the notice, with no path", Void([] { HtmlIncludeFile(nullptr); }),
         0, "<P>[Unable to include file:]</P>"},
    });
}

// A null name becomes an empty attribute, but a null value depends on the control: HtmlInput
// leaves the attribute out, HtmlCheckbox writes "checkbox", and the submit and reset buttons use
// their default captions. In rows such as HtmlSelect and HtmlReset a last argument of 1 also wraps
// the control in a paragraph, and 0 leaves it bare.
TEST(NullArguments, FormControls) {
    RunCases({
        {"HtmlBeginForm(NULL, 1): an empty action", Void([] { HtmlBeginForm(nullptr, 1); }), 0,
         "<FORM ACTION=\"\" METHOD=POST>\n"},
        {"HtmlCheckbox(NULL, 0, NULL, 0)", [] { return HtmlCheckbox(nullptr, 0, nullptr, 0); }, 0,
         "<INPUT TYPE=\"checkbox\" NAME=\"\" VALUE=\"checkbox\">\n"},
        {"HtmlRadio(NULL, NULL, 1, NULL, 1)",
         [] { return HtmlRadio(nullptr, nullptr, 1, nullptr, 1); }, 0,
         "<P><INPUT TYPE=\"radio\" NAME=\"\" VALUE=\"\" CHECKED=\"true\"></P>\n"},
        {"HtmlRadioGroup with no list writes no button",
         [] { return HtmlRadioGroup(nullptr, 1, 1, nullptr, 1); }, 0, ""},
        {"HtmlRadioGroup with no name",
         [] { return HtmlRadioGroup(nullptr, 0, 2, THREE_OPTIONS + 1, 0); }, 0,
         "<INPUT TYPE=\"radio\" NAME=\"\" VALUE=\"Green\">Green\n"
         "<INPUT TYPE=\"radio\" NAME=\"\" VALUE=\"Blue\" CHECKED=\"true\">Blue\n"},
        {"HtmlTextArea(NULL, NULL, ...)", [] { return HtmlTextArea(nullptr, nullptr, 2, 3, 0); }, 0,
         "<TEXTAREA NAME=\"\" ROWS=\"2\" COLS=\"3\"></TEXTAREA>\n"},
        {"HtmlInput(NULL, NULL, ...) has no VALUE",
         [] { return HtmlInput(nullptr, nullptr, 5, 0, 0); }, 0,
         "<INPUT NAME=\"\" TYPE=\"text\" SIZE=\"5\">\n"},
        {"HtmlTextInput(NULL, NULL, ...)", [] { return HtmlTextInput(nullptr, nullptr, 1, 1); }, 0,
         "<P><INPUT NAME=\"\" TYPE=\"text\" SIZE=\"1\"></P>\n"},
        {"HtmlPasswordInput(NULL, NULL, ...)",
         [] { return HtmlPasswordInput(nullptr, nullptr, 2, 0); }, 0,
         "<INPUT NAME=\"\" TYPE=\"password\" SIZE=\"2\">\n"},
        {"HtmlHidden(NULL, NULL)", Void([] { HtmlHidden(nullptr, nullptr); }), 0,
         "<INPUT TYPE=\"hidden\" NAME=\"\" VALUE=\"\">"},
        {"HtmlSelect(NULL, NULL, NULL, ...): an empty list",
         [] { return HtmlSelect(nullptr, nullptr, nullptr, 0, 1); }, 0,
         "<P><SELECT NAME=\"\">\n</SELECT></P>\n"},
        {"HtmlSelect with options and no selection marks none",
         [] { return HtmlSelect("s", nullptr, THREE_OPTIONS, 2, 0); }, 0,
         "<SELECT SIZE=\"2\" NAME=\"s\">\n<OPTION>Red\n<OPTION>Green\n<OPTION>Blue\n</SELECT>\n"},
        {"HtmlSubmit(NULL, NULL, 0): the default caption",
         Void([] { HtmlSubmit(nullptr, nullptr, 0); }), 0,
         "<INPUT NAME=\"\" TYPE=\"submit\" VALUE=\"Submit\">\n"},
        {"HtmlReset(NULL, NULL, 1): the default caption",
         Void([] { HtmlReset(nullptr, nullptr, 1); }), 0,
         "<P><INPUT NAME=\"\" TYPE=\"reset\" VALUE=\"Reset\"></P>\n"},
    });
}

TEST(NullArguments, RequestInputAndFields) {
    // The leading space is intended: the message is the label followed by fixed words, and here
    // the label is empty.
    const std::string blank = ErrorPage("Error", " may not be blank");
    RunCases({
        {"CgiGetEnv(NULL) in a request", [] { return Null(CgiGetEnv(nullptr)); }, 0, ""},
        {"CgiGetEnv(NULL) in the process environment", [] { return Null(CgiGetEnv(nullptr)); }, 0,
         "", false, "", Run::ProcessEnvironment},
        {"CgiParseCommandLine with no argument vector", Void([] {
             // The count claims two arguments although there is no vector, so the call must check
             // the pointer and not rely on the count.
             CgiParseCommandLine(2, nullptr);
             HtmlPrintf("after");
         }),
         0, "after", false, "", Run::ProcessEnvironment},
        {"CgiParseCommandLine skips a null argument", Void([] {
             char *argv[] = {nullptr, nullptr};
             CgiParseCommandLine(2, argv);
             HtmlPrintf("after");
         }),
         0, "after", false, "", Run::ProcessEnvironment},
        {"CgiSetInputFile(NULL): the request is read as without a debug file",
         [] {
             // Comes before CgiReadInput because the choice of input has to be made before
             // reading. The comparison then gives 0 only if the query string was read and the
             // first Name was returned.
             CgiSetInputFile(nullptr);
             CgiReadInput();
             return std::strcmp(CgiGetField("Name"), "Ann");
         },
         0, ""},
        {"CgiGetField(NULL) before the request is read", [] { return Null(CgiGetField(nullptr)); },
         0, ""},
        {"CgiGetField(NULL)",
         [] {
             // With the input read there are real fields to search, unlike in the row above, and
             // the null name must match none of them.
             CgiReadInput();
             return Null(CgiGetField(nullptr));
         },
         0, ""},
        {"CgiGetFieldN(NULL, 0)",
         [] {
             CgiReadInput();
             return Null(CgiGetFieldN(nullptr, 0));
         },
         0, ""},
        {"CgiRequireEnv(NULL): the critical error page, no name shown",
         [] { return Null(CgiRequireEnv(nullptr)); }, 0,
         ErrorPage("Critical Error", "Can't locate information for ''"), true,
         Logged("Critical Error: Can't locate information for ''")},
        {"CgiCheckRequired(NULL) requires nothing",
         [] {
             CgiReadInput();
             CgiCheckRequired(nullptr);
             return 0;
         },
         0, ""},
        {"CgiCheckRequired with a null label shows an empty label", Void([] {
             // Each entry pairs a field name with its label, and a null name ends the list. The
             // request has no field called Missing, so the check fails and the null label gets
             // shown.
             static const RequiredField fields[] = {{"Missing", nullptr}, {nullptr, nullptr}};
             CgiReadInput();
             CgiCheckRequired(fields);
         }),
         0, blank, true, Logged("Error:  may not be blank")},
        {"CgiFieldsPresent(NULL): nothing is missing",
         [] {
             CgiReadInput();
             return Null(CgiFieldsPresent(nullptr));
         },
         0, ""},
        {"CgiSetBlankMessage(NULL) brings back the default format", Void([] {
             static const RequiredField fields[] = {{"Missing", "Missing"}, {nullptr, nullptr}};
             // A format of its own is set first to give the null something to undo. If it stayed
             // in force, the page would say "Missing!" and not "Missing may not be blank".
             CgiSetBlankMessage("%s!");
             CgiSetBlankMessage(nullptr);
             CgiReadInput();
             CgiCheckRequired(fields);
         }),
         0, ErrorPage("Error", "Missing may not be blank"), true,
         Logged("Error: Missing may not be blank")},
    });
}

// Its output is the evidence that a driver really called the page.
void PageThatRuns() {
    HtmlPrintf("ran");
}

// The worker row answers -1 when the socket cannot be set up, which keeps that apart from the
// expected 1. Nobody connects to that socket, so CgiServe has to turn down the null page before it
// waits for a connection.
TEST(NullArguments, DriversLogAndMail) {
    RunCases({
        {"CgiLogFailure(NULL): the line with no text", Void([] { CgiLogFailure(NoText(), 0); }), 0,
         "", false, FailureLogLine(PROGRAM, "", REQUEST)},
        {"CgiServeOnce with no page fails at once",
         [] { return CgiServeOnce(0, nullptr, nullptr); }, 1, "", false, "", Run::Driver},
        {"CgiServeOnce with no argument vector runs the page",
         [] { return CgiServeOnce(2, nullptr, PageThatRuns); }, 0, "ran", false, "", Run::Driver},
        {"CgiServe with no page, as a CGI run, fails at once",
         [] { return CgiServe(0, nullptr, nullptr); }, 1, "", false, "", Run::Driver},
        {"CgiServe with no page, as a persistent worker, fails at once",
         [] { return ListenOnStandardInput() ? CgiServe(0, nullptr, nullptr) : -1; }, 1, "", false,
         "", Run::Driver},
        {"CgiSendMail(NULL, NULL, NULL) is refused",
         [] { return CgiSendMail(nullptr, nullptr, nullptr); }, CGI_MAIL_REFUSED, ""},
        {"CgiSendMail with no subject and no text is sent",
         [] {
             // Set in the child only, so it needs no undoing and the refused row above runs
             // without it.
             setenv("ORVAK_MAIL_MODULE", MAIL_TRANSPORT, 1);
             return CgiSendMail("reader@example.org", nullptr, nullptr);
         },
         CGI_MAIL_SENT, ""},
    });
}

} // namespace
