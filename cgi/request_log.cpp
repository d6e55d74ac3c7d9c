// Failures an operator can see: one line per failure on the request's error
// stream, and the HTTP status of an error page when the server asks for one.

#include "cgi/html.h"
#include "cgi/input.h"
#include "cgi/request.h"
#include "cgi_internal.h"
#include "framework/ascii.h"
#include "framework/connect_syntax.h"
#include "request_state.h"

#include <cerrno> // program_invocation_short_name
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const size_t TEXT_LIMIT = 1023;   // bytes of the formatted text in a line
const size_t REQUEST_LIMIT = 256; // bytes of the request in a line

// Keys whose values never reach a log: a driver may quote its connect text,
// in its own syntax or the driver manager's.
const char *const SECRET_KEYS[] = {"PWD", "PASSWORD", "PASSWD"};

bool IsWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// When a secret key's setting starts at text[at] (the key as a word of its
// own, ASCII letters in any case, blanks around '='), the position of its
// value; else 0.
size_t SecretValueAt(const char *text, size_t size, size_t at) {
    if (at > 0 && IsWordByte(text[at - 1]))
        return 0;
    for (const char *key : SECRET_KEYS) {
        size_t i = at;
        for (const char *k = key; *k && i < size && AsciiUpper(text[i]) == *k; ++k)
            ++i;
        if (i - at != std::strlen(key) || (i < size && IsWordByte(text[i])))
            continue;
        while (i < size && ConnectBlank(text[i]))
            ++i;
        if (i >= size || text[i] != '=')
            continue;
        ++i;
        while (i < size && ConnectBlank(text[i]))
            ++i;
        return i;
    }
    return 0;
}

// The end of a secret value that starts at text[at]: braced or quoted as a
// connect string has it; a plain one to the next ';', or to a blank that is
// followed by the next "key=" of a blank-separated list.
size_t SecretValueEnd(const char *text, size_t size, size_t at) {
    const size_t end = ConnectValueEnd(text, size, at, true);
    if (at < size && (text[at] == '{' || text[at] == '\'' || text[at] == '"'))
        return end;
    for (size_t i = at; i < end; ++i) {
        if (!ConnectBlank(text[i]))
            continue;
        size_t j = i;
        while (j < end && ConnectBlank(text[j]))
            ++j;
        size_t word = j;
        while (j < end && (IsWordByte(text[j]) || text[j] == '_'))
            ++j;
        while (j < end && ConnectBlank(text[j]))
            ++j;
        if (j > word && j < end && text[j] == '=')
            return i;
    }
    return end;
}

// One log line in a buffer of its own: it is written when no memory is left.
struct LogLine {
    char bytes[2048];
    size_t length = 0;

    // Append `size` bytes if they fit, else nothing.
    bool Add(const char *text, size_t size) {
        if (size > sizeof bytes - length)
            return false;
        std::memcpy(bytes + length, text, size);
        length += size;
        return true;
    }
    bool Add(const char *text) { return Add(text, std::strlen(text)); }

    // `text` for one log line, at most `limit` bytes of it: control bytes
    // and bytes of 0x80 and above as \xNN, so that a value cannot start a
    // line of its own or reach a terminal raw, and the value of a secret
    // key as "***". `used` counts the bytes written against the limit.
    void AddForLog(const char *text, size_t limit, size_t &used) {
        const size_t size = std::strlen(text);
        for (size_t at = 0; at < size;) {
            if (size_t value = SecretValueAt(text, size, at)) {
                // The key, the blanks and '=' as they are, then the mark.
                for (; at < value; ++at)
                    if (!AddByte(text[at], limit, used))
                        return;
                if (used + 3 > limit || !Add("***", 3))
                    return;
                used += 3;
                at = SecretValueEnd(text, size, value);
                continue;
            }
            if (!AddByte(text[at++], limit, used))
                return;
        }
    }

    bool AddByte(char c, size_t limit, size_t &used) {
        unsigned char byte = static_cast<unsigned char>(c);
        char escaped[5] = {c, 0, 0, 0, 0};
        size_t size = 1;
        if (byte < 0x20 || byte >= 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            size = 4;
        }
        if (used + size > limit || !Add(escaped, size))
            return false;
        used += size;
        return true;
    }
};

bool StatusesOn() {
    static const bool on = CgiSetting(CGI_SETTING_ERROR_STATUS) != 0;
    return on;
}

} // namespace

void CgiLogFailure(const char *format, ...) {
    if (!format)
        format = "";
    char text[TEXT_LIMIT + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);

    LogLine line;
    size_t used = 0;
    line.AddForLog(program_invocation_short_name, 255, used);
    line.Add(": ");
    used = 0;
    line.AddForLog(text, TEXT_LIMIT, used);
    const char *method = CgiGetEnv("REQUEST_METHOD");
    const char *script = CgiGetEnv("SCRIPT_NAME");
    const char *query = CgiGetEnv("QUERY_STRING");
    line.Add(" [");
    used = 0;
    line.AddForLog(method ? method : "-", REQUEST_LIMIT, used);
    line.AddForLog(" ", REQUEST_LIMIT, used);
    line.AddForLog(script && *script ? script : "-", REQUEST_LIMIT, used);
    if (query && *query) {
        line.AddForLog("?", REQUEST_LIMIT, used);
        line.AddForLog(query, REQUEST_LIMIT, used);
    }
    line.Add("]\n");
    FILE *log = requestState.log ? requestState.log : stderr;
    std::fwrite(line.bytes, 1, line.length, log);
    std::fflush(log);
}

void HtmlSetErrorStatus(int status) {
    requestState.errorStatus = status;
}

bool HtmlErrorPageIsFailure(void) {
    return requestState.errorStatus != 200;
}

const char *HtmlErrorStatusLine(void) {
    if (!StatusesOn() || !HtmlErrorPageIsFailure())
        return "";
    switch (requestState.errorStatus) {
    case 400:
        return "Status: 400 Bad Request\n";
    case 411:
        return "Status: 411 Length Required\n";
    case 413:
        return "Status: 413 Content Too Large\n";
    case 415:
        return "Status: 415 Unsupported Media Type\n";
    case 503:
        return "Status: 503 Service Unavailable\n";
    default:
        return "Status: 500 Internal Server Error\n";
    }
}

int HtmlStatusOfSqlState(const char *sqlState) {
    // Classes and states of a data source that could not be reached or did
    // not answer in time: another worker, or the same one a moment later,
    // may well succeed.
    static const char *const UNAVAILABLE[] = {
        "08",    // connection exception: not connected, lost, refused
        "HYT00", // timeout expired (a statement, or the watch of a call)
        "HYT01", // connection timeout expired
        "57P01", // the server is shutting down (admin shutdown)
        "57P02", // the server crashed (crash shutdown)
        "57P03", // the server cannot take connections now
        "53300", // too many connections
        "40003", // the statement's completion is unknown (the connection went)
    };
    if (!sqlState || std::strlen(sqlState) != 5)
        return 500;
    for (const char *prefix : UNAVAILABLE) {
        if (std::strncmp(sqlState, prefix, std::strlen(prefix)) == 0)
            return 503;
    }
    // A data exception: a value the request gave that the data source
    // cannot take (an invalid character, a value too long).
    if (std::strncmp(sqlState, "22", 2) == 0)
        return 400;
    return 500;
}
