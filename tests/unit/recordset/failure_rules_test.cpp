// What each failure the drivers give is, as the recordset's rules read it:
// the SQLSTATEs and words of SQLite, psqlODBC and the MariaDB connector.

#include "failure_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One failure as a driver reports it, and the kind it must be read as. State and message are plain
// pointers, so that a row can also pass null for both.
struct Case {
    const char *name;
    const char *state;
    const char *message;
    FailureKind kind;
};

// The SQLSTATE alone does not settle the kind: 08001 stands here for an unanswered login, a
// refused login and a server that is not listening, and HY000 for a lost connection as well as a
// missing SQLite file. Rows that share a state therefore differ in their words, and a change to
// the rules has to keep them apart.
TEST(FailureRules, EachDriversFailureHasItsKind) {
    // "Timeout expired" is a timeout under HYT00 but unanswered under 08001, so neither part can
    // be judged without the other. The upper-case row requires words to match in any case, and the
    // last row requires null pointers to be accepted and read as other.
    const std::vector<Case> cases = {
        {"query timeout", "HYT00", "[unixODBC]Timeout expired", FailureKind::timeout},
        {"connection timeout", "HYT01", "Connection timeout expired", FailureKind::timeout},
        {"server that never answers the login", "08001", "[unixODBC]timeout expired\n",
         FailureKind::unanswered},
        {"wrong password", "08001",
         "[unixODBC]connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password "
         "authentication failed for user \"orvak\"",
         FailureKind::loginRefused},
        {"unknown role", "08001",
         "[unixODBC]connection to server failed: FATAL:  role \"stranger\" does not exist",
         FailureKind::loginRefused},
        {"no pg_hba.conf entry", "08001", "FATAL:  no pg_hba.conf entry for host",
         FailureKind::loginRefused},
        {"MariaDB access denied", "28000",
         "[ma-3.1.15][10.11]Access denied for user 'stranger'@'127.0.0.1'",
         FailureKind::loginRefused},
        {"database the login may not use", "08004", "permission denied for database orvak",
         FailureKind::loginRefused},
        {"server not listening", "08001",
         "[unixODBC]connection to server at \"127.0.0.1\", port 1 failed: Connection refused",
         FailureKind::connection},
        {"connection lost mid-read", "08S01", "[ma-3.1.15]Lost connection to server during query",
         FailureKind::connection},
        {"server shut down", "57P01", "FATAL:  terminating connection due to administrator command",
         FailureKind::connection},
        {"server crashed", "57P02",
         "terminating connection because of crash of another server "
         "process",
         FailureKind::connection},
        {"server starting", "57P03", "FATAL:  the database system is starting up",
         FailureKind::connection},
        {"standby recovery conflict", "40001",
         "ERROR:  canceling statement due to conflict with recovery", FailureKind::connection},
        {"MariaDB refused connect", "HY000",
         "[ma-3.1.15]Can't connect to server on '127.0.0.1' "
         "(111)",
         FailureKind::connection},
        {"MariaDB gone away", "HY000", "MySQL server has gone away", FailureKind::connection},
        {"psqlODBC closed connection", "HY000", "server closed the connection unexpectedly",
         FailureKind::connection},
        {"words in another case", "HY000", "CONNECTION REFUSED", FailureKind::connection},
        {"missing table", "42S02", "[SQLite]no such table: Customers (1)", FailureKind::other},
        {"division by zero", "22012", "ERROR:  division by zero", FailureKind::other},
        {"invalid text", "22021", "ERROR:  invalid byte sequence for encoding \"UTF8\": 0xff",
         FailureKind::other},
        {"SQLite file missing", "HY000", "[SQLite]connect failed", FailureKind::other},
        {"no such data source", "IM002", "Data source name not found", FailureKind::other},
        {"no SQLSTATE", "", "The result set has no column named X", FailureKind::other},
        {"null state and message", nullptr, nullptr, FailureKind::other},
    };
    for (const Case &c : cases) {
        // All rows share one assertion, so the trace is what names the failing row.
        SCOPED_TRACE(c.name);
        // EXPECT rather than ASSERT lets the rows after a mismatch still be checked.
        EXPECT_EQ(KindOfFailure(c.state, c.message), c.kind);
    }
    // A server that is starting or refuses connections may be back a moment later, which is what
    // an Open that waits out a restart relies on. A wrong password or a missing table would only
    // give the same answer again.
    EXPECT_TRUE(WaitMayMend(FailureKind::connection));
    // The kinds are listed by hand, so one added to FailureKind is not covered until it is put
    // here or above.
    for (FailureKind kind : {FailureKind::timeout, FailureKind::unanswered,
                             FailureKind::loginRefused, FailureKind::other})
        EXPECT_FALSE(WaitMayMend(kind));
}

} // namespace
