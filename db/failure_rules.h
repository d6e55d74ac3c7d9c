/*
 * Private to the recordset: what a failure of the data source is, read off
 * its SQLSTATE and the driver's words, by one table of rules. The kind
 * decides whether an open is tried again.
 */
#ifndef ORVAK_DB_FAILURE_RULES_H
#define ORVAK_DB_FAILURE_RULES_H

enum class FailureKind {
    timeout,      // the driver's timeout of a call: never asked again
    unanswered,   // a server that did not answer the login in time
    loginRefused, // the server answered and refused the login
    connection,   // the server could not be reached, or ended the session
    other,        // anything else: the statement, the data, the driver
};

/* The kind of the failure with `sqlState` (five characters, or empty) and
 * the driver's `message`: the first rule of the table that matches. */
FailureKind KindOfFailure(const char *sqlState, const char *message);

/* Whether a wait may mend a failure of `kind` (a restart, a failover, a
 * moment without free connection slots). */
inline bool WaitMayMend(FailureKind kind) {
    return kind == FailureKind::connection;
}

#endif
