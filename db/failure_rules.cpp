// The rules that tell what a failure of the data source is.

#include "failure_rules.h"

#include "framework/ascii.h"

#include <cstring>

namespace {

// One rule: a failure whose SQLSTATE starts with `state` (null: any) and
// whose message holds `words` (null: any; ASCII letters without regard to
// case) is of `kind`. The first rule that matches decides, so the ones that
// keep a failure from being tried again come first.
struct FailureRule {
    const char *state;
    const char *words;
    FailureKind kind;
};

const FailureRule RULES[] = {
    // The driver's own timeouts (query, login): the request has waited.
    {"HYT00", nullptr, FailureKind::timeout},
    {"HYT01", nullptr, FailureKind::timeout},
    // A server that did not answer in time, in psqlODBC's 08001: not
    // waited for again.
    {nullptr, "timeout expired", FailureKind::unanswered},
    // A server that answered and refused the login: a wait mends no wrong
    // password, and every request would wait out the retry time. psqlODBC
    // gives 08001 for it, with the server's words.
    {"28", nullptr, FailureKind::loginRefused},
    {nullptr, "authentication failed", FailureKind::loginRefused},
    {nullptr, "does not exist", FailureKind::loginRefused},
    {nullptr, "no pg_hba.conf entry", FailureKind::loginRefused},
    {nullptr, "Access denied", FailureKind::loginRefused},
    {nullptr, "permission denied", FailureKind::loginRefused},
    // A connection that could not be made or was lost (psqlODBC's 08001
    // for every failed connect, the MariaDB connector's 08S01).
    {"08", nullptr, FailureKind::connection},
    // The server shut down or is starting (PostgreSQL's admin shutdown,
    // crash shutdown, cannot connect now).
    {"57P01", nullptr, FailureKind::connection},
    {"57P02", nullptr, FailureKind::connection},
    {"57P03", nullptr, FailureKind::connection},
    // A hot standby cancelled the statement for a conflict with recovery:
    // the same statement on a new connection reads again. A read-only
    // statement meets no other serialization failure.
    {"40001", nullptr, FailureKind::connection},
    // The MariaDB connector's HY000 for a refused or lost connection (its
    // errors 2002, 2003, 2006 and 2013), and the words of drivers that give
    // no connection class.
    {nullptr, "server closed the connection", FailureKind::connection},
    {nullptr, "could not connect", FailureKind::connection},
    {nullptr, "Connection refused", FailureKind::connection},
    {nullptr, "Can't connect to", FailureKind::connection},
    {nullptr, "Lost connection to", FailureKind::connection},
    {nullptr, "has gone away", FailureKind::connection},
    {nullptr, "connection has been lost", FailureKind::connection},
};

// Whether `text` holds `words`, ASCII letters without regard to case.
bool HoldsNoCase(const char *text, const char *words) {
    const size_t length = std::strlen(words);
    for (; *text; ++text) {
        size_t i = 0;
        while (i < length && text[i] && AsciiUpper(text[i]) == AsciiUpper(words[i]))
            ++i;
        if (i == length)
            return true;
    }
    return false;
}

} // namespace

FailureKind KindOfFailure(const char *sqlState, const char *message) {
    if (!sqlState)
        sqlState = "";
    if (!message)
        message = "";
    for (const FailureRule &rule : RULES) {
        if (rule.state && std::strncmp(sqlState, rule.state, std::strlen(rule.state)) != 0)
            continue;
        if (rule.words && !HoldsNoCase(message, rule.words))
            continue;
        return rule.kind;
    }
    return FailureKind::other;
}
