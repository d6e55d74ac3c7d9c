// Request acquisition, URL decoding and field lookup.

#include "cgi/input.h"
#include "cgi/html.h"
#include "cgi_internal.h"
#include "framework/ascii.h"
#include "request_state.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char FORM_URLENCODED[] = "application/x-www-form-urlencoded";

// The value of a hexadecimal digit byte as the decoder takes it: letters
// count from 'A' = 10 upwards, everything else from '0'; nothing is checked.
int DigitValue(char c) {
    signed char u = static_cast<signed char>(AsciiUpper(c));
    return u >= 'A' ? u - 55 : static_cast<signed char>(c) - 48;
}

// Decode the form-urlencoded text in place. `length` is the size of the data;
// the buffer holds two more bytes, both NUL. The text ends at its first NUL,
// a raw one inside a body included, and nothing past it is read: a '%' with
// no byte before that end yields nothing, and a '%' with one byte before it
// takes the ending NUL as its second digit ("%4" gives 0x10) and ends there.
void DecodeInPlace(char *buf, size_t length) {
    size_t r = 0, w = 0;
    while (buf[r] != '\0') {
        char c = buf[r];
        if (c == '+') {
            buf[w++] = ' ';
            ++r;
        } else if (c == '%') {
            if (r + 2 > length || buf[r + 1] == '\0')
                break;
            buf[w++] = static_cast<char>(
                static_cast<unsigned char>(16 * DigitValue(buf[r + 1]) + DigitValue(buf[r + 2])));
            if (buf[r + 2] == '\0')
                break;
            r += 3;
        } else if (c == '&') {
            buf[w++] = '\0';
            ++r;
        } else {
            buf[w++] = c;
            ++r;
        }
    }
    buf[w] = '\0';
    buf[w + 1] = '\0';
}

// The debug input file as the request data; returns the length left after
// trimming, so that a file decodes exactly as the same text in QUERY_STRING.
size_t ReadDebugInput(const char *path) {
    FILE *in = std::fopen(path, "r");
    if (!in)
        HtmlErrorPageShowing("Error", "Can't open debug input file %s", path);
    // Only a regular file has a size to read: a folder or a pipe is refused.
    struct stat info;
    long size = -1;
    if (fstat(fileno(in), &info) == 0 && S_ISREG(info.st_mode) && std::fseek(in, 0, SEEK_END) == 0)
        size = std::ftell(in);
    if (size < 0 || std::fseek(in, 0, SEEK_SET) != 0) {
        std::fclose(in);
        HtmlErrorPageShowing("Error", "Can't open debug input file %s", path);
    }
    size_t length = static_cast<size_t>(size);
    requestState.fieldBlock = static_cast<char *>(std::calloc(length + 2, 1));
    if (!requestState.fieldBlock) {
        std::fclose(in);
        HtmlErrorPage("Error", "Out of memory loading debug input file");
    }
    size_t k = std::fread(requestState.fieldBlock, 1, length, in);
    // Trailing blanks, line ends and bytes of 0x80 and above are dropped.
    while (k > 0 && static_cast<signed char>(requestState.fieldBlock[k - 1]) <= 32)
        requestState.fieldBlock[--k] = '\0';
    std::fclose(in);
    return k;
}

size_t ReadQueryString() {
    const char *query = CgiGetEnv("QUERY_STRING");
    size_t length = query ? std::strlen(query) : 0;
    requestState.fieldBlock = static_cast<char *>(std::calloc(length + 2, 1));
    if (!requestState.fieldBlock)
        HtmlErrorPage("Error", "Can't allocate space for QUERY_STRING");
    if (query)
        std::memcpy(requestState.fieldBlock, query, length);
    return length;
}

// CONTENT_LENGTH read the way atoi reads it (leading white space, a sign,
// digits up to the first other byte), but range-checked: a negative value or
// one beyond the int range never becomes a size.
enum class Length { Valid, Zero, OutOfRange };

Length ParseContentLength(const char *text, size_t &length) {
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX)
            return Length::OutOfRange;
    }
    if (value == 0)
        return Length::Zero;
    if (negative)
        return Length::OutOfRange;
    length = static_cast<size_t>(value);
    return Length::Valid;
}

size_t ContentLength() {
    size_t length = 0;
    if (!CgiGetEnv("CONTENT_LENGTH"))
        HtmlSetErrorStatus(411); // no length where a body is required
    const char *text = CgiRequireEnv("CONTENT_LENGTH");
    switch (ParseContentLength(text, length)) {
    case Length::Zero:
        HtmlSetErrorStatus(411); // no body where one is required
        HtmlErrorPage("Error", "Content Length is zero");
    case Length::OutOfRange: {
        // A length too large to take, or a negative one.
        const char *p = text;
        while (std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        HtmlSetErrorStatus(*p == '-' ? 400 : 413);
        HtmlErrorPage("Error", "Content Length is out of range");
    }
    case Length::Valid:
        break;
    }
    return length;
}

// Before an error page that is written while the request body is still
// unread: read the announced body and drop it, so that the server is not
// left sending into a closed pipe and delivers the page whole. Reads at most
// CONTENT_LENGTH bytes and stops early at the end of the input; a missing or
// unusable length reads nothing.
void DiscardUnreadBody() {
    // A request's own input stream is dropped with the request.
    if (requestState.input)
        return;
    const char *text = CgiGetEnv("CONTENT_LENGTH");
    size_t left = 0;
    if (!text || ParseContentLength(text, left) != Length::Valid)
        return;
    // Unbuffered reads, so that not one byte past the body is taken from
    // the input.
    char buffer[4096];
    while (left > 0) {
        ssize_t got = read(STDIN_FILENO, buffer, left < sizeof buffer ? left : sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        left -= static_cast<size_t>(got);
    }
}

// Read exactly `length` bytes of the body into `body`; false when fewer
// arrive. Standard input is read unbuffered, so that not one byte past the
// body is taken from a pipe or a file; a request's own stream is its body.
bool ReadExactly(char *body, size_t length) {
    if (requestState.input)
        return std::fread(body, 1, length, requestState.input) == length;
    size_t got = 0;
    while (got < length) {
        ssize_t n = read(STDIN_FILENO, body + got, length - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

size_t ReadBody() {
    const char *type = CgiGetField("CONTENT_TYPE");
    if (type && !AsciiEqualNoCase(type, FORM_URLENCODED)) {
        DiscardUnreadBody();
        HtmlSetErrorStatus(415);
        HtmlErrorPageShowing("Error", "Unsupported page type: %s", type);
    }
    size_t length = ContentLength();
    char *body = static_cast<char *>(std::malloc(length + 2));
    if (!body) {
        DiscardUnreadBody();
        HtmlSetErrorStatus(413); // more than this process can hold
        HtmlErrorPage("Error", "Can't allocate space for Content");
    }
    // HtmlErrorPage does not return: body is not null here.
    // cppcheck-suppress nullPointerRedundantCheck
    if (!ReadExactly(body, length)) {
        std::free(body);
        HtmlSetErrorStatus(400); // the body was shorter than its length said
        HtmlErrorPage("Error", "Error reading input stream");
    }
    body[length] = '\0';
    body[length + 1] = '\0';
    requestState.fieldBlock = body;
    return length;
}

} // namespace

void CgiParseCommandLine(int argc, char **argv) {
    // Under a web server a query string without '=' can arrive as arguments;
    // a visitor must not choose the files the program reads or writes.
    if (CgiGetEnv("GATEWAY_INTERFACE"))
        return;
    for (int i = 0; argv && i < argc; ++i) {
        const char *arg = argv[i];
        if (!arg || arg[0] != '-')
            continue;
        if (AsciiUpper(arg[1]) == 'I')
            CgiSetInputFile(arg + 2);
        if (AsciiUpper(arg[1]) == 'O')
            HtmlSetOutputFile(arg + 2);
    }
}

void CgiSetInputFile(const char *path) {
    requestState.debugInputPath = path;
}

void CgiReadInput(void) {
    size_t length;
    if (requestState.debugInputPath) {
        length = ReadDebugInput(requestState.debugInputPath);
    } else {
        const char *method = CgiRequireEnv("REQUEST_METHOD");
        length = AsciiEqualNoCase(method, "GET") ? ReadQueryString() : ReadBody();
    }
    DecodeInPlace(requestState.fieldBlock, length);
}

char *CgiGetField(const char *name) {
    if (!name)
        return nullptr;
    if (requestState.fieldBlock) {
        for (char *entry = requestState.fieldBlock; *entry; entry += std::strlen(entry) + 1) {
            if (char *value = CgiEntryValue(entry, name))
                return value;
        }
    }
    return CgiGetEnv(name);
}

char *CgiEntryValue(char *entry, const char *name) {
    size_t i = 0;
    for (; name[i]; ++i) {
        if (AsciiUpper(entry[i]) != AsciiUpper(name[i]))
            return nullptr; // also where the entry ends first
    }
    return entry[i] == '=' ? entry + i + 1 : nullptr;
}

char *CgiRequireEnv(const char *name) {
    char *value = CgiGetEnv(name);
    if (!value)
        HtmlErrorPage("Critical Error", "Can't locate information for '%s'", name ? name : "");
    return value;
}

const char *CgiFieldBlock(void) {
    return requestState.fieldBlock;
}

void CgiReleaseFieldBlock(void) {
    std::free(requestState.fieldBlock);
    requestState.fieldBlock = nullptr;
}

char *CgiGetEnv(const char *name) {
    if (!name)
        return nullptr;
    if (!requestState.environment)
        return std::getenv(name);
    size_t length = std::strlen(name);
    for (char **entry = requestState.environment; *entry; ++entry) {
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=')
            return *entry + length + 1;
    }
    return nullptr;
}
