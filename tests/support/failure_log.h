/*
 * What a run leaves on standard error: an error page that reports a failure
 * writes one log line, "<program>: <heading>: <message> [<request>]"; every
 * other response (a listing, the empty-result page) writes nothing.
 */
#ifndef ORVAK_TEST_FAILURE_LOG_H
#define ORVAK_TEST_FAILURE_LOG_H

#include <string>

// The log line of a failure: `text` is "<heading>: <message>", `request`
// the bracketed part ("GET /cgi-bin/orvak3?State=WA", "- -" without one).
std::string FailureLogLine(const std::string &program, const std::string &text,
                           const std::string &request);

// What standard error must hold after a run that wrote `response`: one line
// of `program` naming the error page's heading, or nothing. Empty when it
// does; otherwise what is wrong.
std::string CheckFailureLog(const std::string &program, const std::string &response,
                            const std::string &err);

#endif
