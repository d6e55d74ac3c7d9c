// Fuzz target: request acquisition and URL decoding, then every lookup and
// the whole iteration over the field block, compared with the decoding rules
// written out plainly below.
//
// Input: byte 0 and byte 1 choose how the request arrives, the rest is the
// request data. Most inputs run in this process, through the same public
// path a program takes (CgiReadInput), in three ways that cannot end in an
// error page: as a debug input file, as QUERY_STRING and as a body whose
// CONTENT_LENGTH the target writes itself in one of the forms an atoi-like
// reading accepts. Between inputs Finish puts the request state back as a
// new run finds it (no field block, no input file), so that every input
// starts alike.
//
// Inputs whose byte 0 has both top bits set are raw requests: the data is
// "REQUEST_METHOD\nCONTENT_TYPE\nCONTENT_LENGTH\nbody" (a field starting with
// 0x01 is left unset; the body is also the QUERY_STRING). Those can end in
// an error page, which exits the process, so they run in a child: this
// binary started again with --request-child before libFuzzer takes over.
// Its coverage does not reach the fuzzer; the parent predicts the whole
// response and the child checks the block it accepted.
//
// Any difference is reported on standard error and ends in abort(), so
// libFuzzer keeps the input.

#include "cgi/input.h"
#include "cgi_internal.h"
#include "expected_escape.h"
#include "scratch.h"
#include "visible_bytes.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

std::string selfPath;    // this binary, started again for raw requests
const char *source = ""; // which way the current request arrived, for reports
std::string currentData; // the request data of the current run, for reports

[[noreturn]] void Fail(const char *format, ...) {
    std::fprintf(stderr, "\n*** request fuzzer: %s: ", source);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n*** request data: \"%s\"\n", VisibleBytes(currentData).c_str());
    std::abort();
}

// ---- What the block must hold ----

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool EqualNoCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    }
    return true;
}

// A digit byte's value: letters (after ASCII upper-casing) from 'A' = 10 on,
// every other byte, taken as signed, from '0'; nothing is checked.
int DigitValue(char c) {
    signed char u = static_cast<signed char>(Upper(c));
    return u >= 'A' ? u - 55 : static_cast<signed char>(c) - 48;
}

// Plain text decoded: '+' is a space and '&' the NUL that ends an entry.
std::string PlainDecoded(const std::string &text) {
    std::string out = text;
    for (char &c : out)
        c = c == '+' ? ' ' : c == '&' ? '\0' : c;
    return out;
}

// `data` decoded by the rules, escape by escape rather than byte by byte:
//   - the text ends at its first NUL ("a=1<NUL>b" is "a=1");
//   - "%XY" is the byte 16 * value(X) + value(Y), digits unchecked
//     ("%zz" is 'S');
//   - a '%' with no byte before the end yields nothing and ends the text
//     ("a=1%" is "a=1", "a=%<NUL>b" is "a=");
//   - a '%' with one byte before the end takes the end as its second digit
//     and ends the text ("a=%4" is "a=" 0x10).
std::string Decoded(const std::string &data) {
    const std::string text = data.substr(0, data.find('\0'));
    std::string out;
    size_t at = 0;
    for (size_t escape; (escape = text.find('%', at)) != std::string::npos; at = escape + 3) {
        out += PlainDecoded(text.substr(at, escape - at));
        size_t digits = text.size() - escape - 1;
        if (digits == 0)
            return out;
        char second = digits == 1 ? '\0' : text[escape + 2];
        out += static_cast<char>(
            static_cast<unsigned char>(16 * DigitValue(text[escape + 1]) + DigitValue(second)));
        if (digits == 1)
            return out;
    }
    return out + PlainDecoded(text.substr(at));
}

// The entries a reader sees: up to the first empty one.
std::vector<std::string> Entries(const std::string &decoded) {
    std::vector<std::string> entries;
    for (size_t at = 0; at < decoded.size();) {
        size_t end = decoded.find('\0', at);
        if (end == std::string::npos)
            end = decoded.size();
        if (end == at)
            break;
        entries.push_back(decoded.substr(at, end - at));
        at = end + 1;
    }
    return entries;
}

// The value of `entry` when it is a field named `name`.
bool ValueOf(const std::string &entry, const std::string &name, std::string &value) {
    if (entry.size() <= name.size() || entry[name.size()] != '=' ||
        !EqualNoCase(entry.substr(0, name.size()), name))
        return false;
    value = entry.substr(name.size() + 1);
    return true;
}

// The debug input file's data as the block sees it: trailing bytes that are
// at most 32 taken as signed (blanks, line ends, NUL, 0x80 and above) dropped.
std::string Trimmed(std::string data) {
    while (!data.empty() && static_cast<signed char>(data.back()) <= 32)
        data.pop_back();
    return data;
}

// ---- The library's block against it ----

std::string Shown(const char *value) {
    return value ? "\"" + VisibleBytes(value) + "\"" : std::string("null");
}

void CheckLookups(const std::vector<std::string> &entries, const char *blockEnd) {
    const char *block = CgiFieldBlock();
    std::vector<std::string> names = {"State", "OrderBy", "state", "ORDERBY", ""};
    for (size_t i = 0; i < entries.size() && i < 32; ++i) {
        const std::string &e = entries[i];
        size_t eq = e.find('=');
        std::string name = e.substr(0, eq);
        names.push_back(name);
        std::string swapped = name;
        for (char &c : swapped)
            c = std::isalpha(static_cast<unsigned char>(c)) ? static_cast<char>(c ^ 0x20) : c;
        names.push_back(swapped);
        if (eq != std::string::npos && e.find('=', eq + 1) != std::string::npos)
            names.push_back(e.substr(0, e.find('=', eq + 1))); // a name holding '='
    }
    for (const std::string &name : names) {
        std::vector<std::string> values;
        std::string value;
        for (const std::string &e : entries) {
            if (ValueOf(e, name, value))
                values.push_back(value);
        }
        const char *got = CgiGetField(name.c_str());
        if (!values.empty()) {
            if (!got || got < block || got >= blockEnd || values[0] != got)
                Fail("CgiGetField(\"%s\") gave %s, expected \"%s\" from the block",
                     VisibleBytes(name).c_str(), Shown(got).c_str(),
                     VisibleBytes(values[0]).c_str());
        } else {
            const char *env = std::getenv(name.c_str());
            if (got != env)
                Fail("CgiGetField(\"%s\") gave %s, expected the environment's %s",
                     VisibleBytes(name).c_str(), Shown(got).c_str(), Shown(env).c_str());
        }
        for (size_t n = 0; n <= values.size(); ++n) {
            const char *nth = CgiGetFieldN(name.c_str(), static_cast<int>(n));
            bool ok = n < values.size() ? nth && nth >= block && nth < blockEnd && values[n] == nth
                                        : nth == nullptr;
            if (!ok)
                Fail("CgiGetFieldN(\"%s\", %zu) gave %s, expected %s", VisibleBytes(name).c_str(),
                     n, Shown(nth).c_str(),
                     n < values.size() ? ("\"" + VisibleBytes(values[n]) + "\"").c_str() : "null");
        }
    }
}

// The block that CgiReadInput built from `data` is the decoded data, and
// lookups and iteration see exactly its entries.
void CheckBlock(const std::string &data) {
    std::vector<std::string> expected = Entries(Decoded(data));
    const char *block = CgiFieldBlock();
    if (!block)
        Fail("no field block after CgiReadInput returned");
    std::vector<std::string> stored;
    const char *e = block;
    for (; *e; e += std::strlen(e) + 1)
        stored.push_back(e);
    if (stored != expected) {
        std::string got, want;
        for (const auto &s : stored)
            got += "[" + VisibleBytes(s) + "]";
        for (const auto &s : expected)
            want += "[" + VisibleBytes(s) + "]";
        Fail("block holds %s, expected %s", got.c_str(), want.c_str());
    }

    char *first = CgiFirstField();
    if (first != block)
        Fail("CgiFirstField does not start at the block");
    std::vector<std::string> walked;
    for (char *entry = *first ? first : nullptr; entry; entry = CgiNextField())
        walked.push_back(entry);
    if (walked != expected)
        Fail("iteration gave %zu entries, expected %zu", walked.size(), expected.size());
    if (CgiNextField() != nullptr)
        Fail("CgiNextField went on after the end");

    CheckLookups(expected, e + 1);
}

void Finish() {
    CgiReleaseFieldBlock();
    CgiSetInputFile(nullptr);
}

// ---- Requests that cannot end in an error page, in this process ----

const char *const GET_METHODS[] = {"GET", "get", "Get", "gET"};
const char *const BODY_METHODS[] = {"POST", "post", "PUT", "HEAD", "", "DELETE", "G", "GETS"};
const char *const FORM_TYPES[] = {nullptr, "application/x-www-form-urlencoded",
                                  "APPLICATION/X-WWW-FORM-URLENCODED",
                                  "Application/X-Www-Form-UrlEncoded"};
// Spellings of the body length that an atoi-like reading takes as the length.
const char *const LENGTH_FORMS[] = {"%zu",    " %zu",  "\t\n+%zu",   "%zuabc",
                                    "000%zu", "%zu  ", " +0%zu;x=1", "\v\f\r%zu.5"};
const char UNREAD_TAIL[] = "&unread=1";

void SetOrUnset(const char *name, const char *value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

void RunDebugFile(const std::string &data) {
    source = "debug input file";
    std::string path = WriteScratchFile("request.txt", data.data(), data.size());
    CgiSetInputFile(path.c_str());
    CgiReadInput();
    // A file holding a query and trailing blanks gives the query's block.
    CheckBlock(Trimmed(data));
    Finish();
}

void RunQueryString(uint8_t choice, const std::string &data) {
    source = "QUERY_STRING";
    std::string query = data.substr(0, data.find('\0')); // an environment value ends at NUL
    setenv("REQUEST_METHOD", GET_METHODS[choice % 4], 1);
    SetOrUnset("QUERY_STRING", query.empty() && (choice & 4) ? nullptr : query.c_str());
    CgiReadInput();
    CheckBlock(query);
    Finish();
}

void RunBody(uint8_t flags, uint8_t choice, const std::string &data) {
    if (data.empty())
        return; // a zero length is an error page
    source = "body";
    bool tail = flags & 0x20;
    std::string input = tail ? data + UNREAD_TAIL : data;
    std::string path = WriteScratchFile("body", input.data(), input.size());
    if (!std::freopen(path.c_str(), "rb", stdin))
        Fail("cannot make the body standard input");
    char length[64];
    std::snprintf(length, sizeof length, LENGTH_FORMS[(flags >> 2) & 7], data.size());
    setenv("REQUEST_METHOD", BODY_METHODS[(choice >> 3) & 7], 1);
    SetOrUnset("CONTENT_TYPE", FORM_TYPES[flags & 3]);
    setenv("CONTENT_LENGTH", length, 1);
    CgiReadInput();
    CheckBlock(data);
    // Exactly CONTENT_LENGTH bytes are taken from standard input.
    std::string rest;
    char buf[64];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0)
        rest.append(buf, n);
    if (rest != (tail ? UNREAD_TAIL : ""))
        Fail("standard input left \"%s\" unread", VisibleBytes(rest).c_str());
    Finish();
    unsetenv("CONTENT_TYPE");
    unsetenv("CONTENT_LENGTH");
}

// ---- Raw requests, in a child ----

struct RawRequest {
    bool hasMethod = false, hasType = false, hasLength = false;
    std::string method, type, length, body;
};

RawRequest ParseRaw(const std::string &data) {
    RawRequest raw;
    std::string *fields[] = {&raw.method, &raw.type, &raw.length};
    bool *present[] = {&raw.hasMethod, &raw.hasType, &raw.hasLength};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        size_t end = data.find('\n', at);
        if (end == std::string::npos)
            end = data.size();
        std::string field = data.substr(at, end - at);
        *present[i] = field.empty() || field[0] != '\x01';
        *fields[i] = field.substr(0, field.find('\0'));
        at = end < data.size() ? end + 1 : end;
    }
    raw.body = data.substr(at);
    return raw;
}

enum class LengthKind { Zero, OutOfRange, Usable };

// CONTENT_LENGTH read as atoi reads it (white space, a sign, digits up to the
// first other byte), with zero, negative values and values beyond the int
// range refused.
LengthKind ReadLength(const std::string &text, size_t &value) {
    const char *p = text.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > INT_MAX)
            return LengthKind::OutOfRange;
    }
    if (v == 0)
        return LengthKind::Zero;
    if (negative)
        return LengthKind::OutOfRange;
    value = static_cast<size_t>(v);
    return LengthKind::Usable;
}

std::string ErrorPage(const std::string &heading, const std::string &message) {
    return "Content-type: text/html; charset=utf-8\n\n<HTML><BODY>\n<H1><CENTER>" + heading +
           "<HR></CENTER></H1>" + message + "</BODY></HTML>\n";
}

// The response a raw request must get: an error page, or nothing at all when
// the block is built (the child writes no page of its own). A second page is
// allowed where memory may run out.
void ExpectedResponse(const RawRequest &raw, std::string &page, std::string &orPage) {
    page.clear();
    orPage.clear();
    if (!raw.hasMethod) {
        page = ErrorPage("Critical Error", "Can't locate information for 'REQUEST_METHOD'");
    } else if (EqualNoCase(raw.method, "GET")) {
        // the query string never fails
    } else if (raw.hasType && !EqualNoCase(raw.type, "application/x-www-form-urlencoded")) {
        page = ErrorPage("Error", "Unsupported page type: " + ExpectedEscape(raw.type));
    } else if (!raw.hasLength) {
        page = ErrorPage("Critical Error", "Can't locate information for 'CONTENT_LENGTH'");
    } else {
        size_t length = 0;
        switch (ReadLength(raw.length, length)) {
        case LengthKind::Zero:
            page = ErrorPage("Error", "Content Length is zero");
            break;
        case LengthKind::OutOfRange:
            page = ErrorPage("Error", "Content Length is out of range");
            break;
        case LengthKind::Usable:
            if (length > raw.body.size()) {
                page = ErrorPage("Error", "Error reading input stream");
                orPage = ErrorPage("Error", "Can't allocate space for Content");
            }
            break;
        }
    }
}

void RunRaw(const std::string &data) {
    source = "raw request in a child";
    RawRequest raw = ParseRaw(data);
    std::string bodyPath = WriteScratchFile("raw-body", raw.body.data(), raw.body.size());
    std::string outPath = ScratchPath("raw-out");

    std::vector<std::string> envText;
    if (raw.hasMethod)
        envText.push_back("REQUEST_METHOD=" + raw.method);
    if (raw.hasType)
        envText.push_back("CONTENT_TYPE=" + raw.type);
    if (raw.hasLength)
        envText.push_back("CONTENT_LENGTH=" + raw.length);
    envText.push_back("QUERY_STRING=" + raw.body.substr(0, raw.body.find('\0')));
    for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char *v = std::getenv(keep))
            envText.push_back(std::string(keep) + "=" + v);
    }
    std::vector<char *> envp;
    for (auto &e : envText)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string flag = "--request-child";
    std::vector<char *> argv = {&selfPath[0], &flag[0], &bodyPath[0], nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, bodyPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid;
    int rc = posix_spawn(&pid, selfPath.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        Fail("cannot start the child: %s", std::strerror(rc));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFSIGNALED(status))
        Fail("the child ended by signal %d", WTERMSIG(status));
    if (WEXITSTATUS(status) != 0)
        Fail("the child ended with status %d", WEXITSTATUS(status));

    std::string out = ReadWholeFile(outPath);
    std::string page, orPage;
    ExpectedResponse(raw, page, orPage);
    if (out != page && (orPage.empty() || out != orPage))
        Fail("response \"%s\", expected \"%s\"", VisibleBytes(out).c_str(),
             VisibleBytes(page).c_str());
}

// The child: read the request from its own environment and standard input.
// An error page ends it inside CgiReadInput; otherwise it checks the block
// against the request and ends without writing anything.
[[noreturn]] void RequestChild(const char *bodyPath) {
    alarm(20); // a hang becomes a signal the parent reports
    source = "raw request, accepted by the child";
    CgiReadInput();
    const char *method = std::getenv("REQUEST_METHOD");
    std::string data;
    if (EqualNoCase(method, "GET")) {
        const char *query = std::getenv("QUERY_STRING");
        data = query ? query : "";
    } else {
        const char *type = std::getenv("CONTENT_TYPE");
        const char *length = std::getenv("CONTENT_LENGTH");
        size_t n = 0;
        std::string body = ReadWholeFile(bodyPath);
        currentData = body;
        if (type && !EqualNoCase(type, "application/x-www-form-urlencoded"))
            Fail("content type \"%s\" accepted", VisibleBytes(type).c_str());
        if (!length || ReadLength(length, n) != LengthKind::Usable || n > body.size())
            Fail("length \"%s\" accepted for %zu bytes", length ? VisibleBytes(length).c_str() : "",
                 body.size());
        data = body.substr(0, n);
    }
    currentData = data;
    CheckBlock(data);
    std::fflush(stdout);
    _exit(0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    if (*argc >= 3 && std::strcmp((*argv)[1], "--request-child") == 0)
        RequestChild((*argv)[2]);
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        std::perror("request fuzzer: /proc/self/exe");
        std::abort();
    }
    selfPath.assign(path, static_cast<size_t>(n));
    // Only the variables that each run sets itself may reach the lookups.
    for (const char *name : {"REQUEST_METHOD", "QUERY_STRING", "CONTENT_TYPE", "CONTENT_LENGTH",
                             "State", "OrderBy", "state", "ORDERBY"})
        unsetenv(name);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (size < 2)
        return 0;
    uint8_t flags = bytes[0], choice = bytes[1];
    std::string data(reinterpret_cast<const char *>(bytes) + 2, size - 2);
    currentData = data;
    if ((flags & 0xC0) == 0xC0) {
        RunRaw(data);
        return 0;
    }
    RunDebugFile(data);
    RunQueryString(choice, data);
    RunBody(flags, choice, data);
    return 0;
}
