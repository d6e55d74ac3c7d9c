// Failures an operator can see: one line per failure on the request's error
// stream, and the HTTP status of an error page when the server asks for one.

#include "cgi/html.h"
#include "cgi/input.h"
#include "cgi/request.h"
#include "cgi_internal.h"
#include "framework/ascii.h"
#include "request_state.h"

#include <cerrno> // program_invocation_short_name
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const size_t TEXT_LIMIT = 1023;   // bytes of the formatted text in a line
const size_t REQUEST_LIMIT = 256; // bytes of the request in a line

// Keys whose values never reach a log: a driver may quote its connect text.
const char *const SECRET_KEYS[] = {"PWD=", "PASSWORD="};

// `text` for one log line: control bytes as \xNN, so a value cannot start a
// line of its own, and the value of a secret key as "***".
void AppendForLog(std::string &line, const char *text, size_t limit) {
    const size_t start = line.size();
    for (const char *p = text; *p && line.size() - start < limit; ++p) {
        for (const char *key : SECRET_KEYS) {
            if (AsciiStartsNoCase(p, key)) {
                size_t n = std::strlen(key);
                line.append(p, n);
                line += "***";
                p += n;
                while (*p && *p != ';' && *p != ' ' && *p != '}')
                    ++p;
                break;
            }
        }
        if (!*p)
            break;
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            line += escaped;
        } else {
            line += *p;
        }
    }
}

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

    std::string line = program_invocation_short_name;
    line += ": ";
    AppendForLog(line, text, TEXT_LIMIT);
    const char *method = CgiGetEnv("REQUEST_METHOD");
    const char *script = CgiGetEnv("SCRIPT_NAME");
    const char *query = CgiGetEnv("QUERY_STRING");
    std::string request = method ? method : "-";
    request += ' ';
    request += script && *script ? script : "-";
    if (query && *query) {
        request += '?';
        request += query;
    }
    line += " [";
    AppendForLog(line, request.c_str(), REQUEST_LIMIT);
    line += "]\n";
    FILE *log = requestState.log ? requestState.log : stderr;
    std::fwrite(line.data(), 1, line.size(), log);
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
    return requestState.errorStatus == 503 ? "Status: 503 Service Unavailable\n"
                                           : "Status: 500 Internal Server Error\n";
}
