// The log line of an error page, as the tests expect it.

#include "failure_log.h"

// Program "p", text "H: m" and request "- -" give "p: H: m [- -]" and a line break.
std::string FailureLogLine(const std::string &program, const std::string &text,
                           const std::string &request) {
    return program + ": " + text + " [" + request + "]\n";
}

std::string CheckFailureLog(const std::string &program, const std::string &response,
                            const std::string &err) {
    const std::string open = "<H1><CENTER>", close = "<HR></CENTER></H1>";
    size_t at = response.find("Content-type: text/html; charset=utf-8\n\n<HTML><BODY>\n");
    size_t heading = response.find(open);
    bool errorPage = at != std::string::npos && heading != std::string::npos;
    std::string name;
    if (errorPage) {
        size_t end = response.find(close, heading);
        name = response.substr(heading + open.size(), end - heading - open.size());
    }
    // A page headed "Query results" has the same layout as an error page but reports no failure,
    // so it must log nothing.
    if (!errorPage || name == "Query results")
        return err.empty() ? "" : "nothing expected on standard error, got: " + err;
    const std::string start = program + ": " + name + ": ";
    // The first line break must also be the last byte, which rules out a second line. The prefix
    // and size tests come first so that err.size() - 2 cannot wrap around.
    if (err.compare(0, start.size(), start) != 0 || err.size() < 3 ||
        err.compare(err.size() - 2, 2, "]\n") != 0 || err.find('\n') != err.size() - 1)
        return "expected one log line starting \"" + start + "\", got: " + err;
    return "";
}
