/*
 * The data sources the recordset tests run on, one test body for each: the
 * SQLite database of the test program, and tables on a PostgreSQL and a
 * MariaDB server that the tests start themselves on loopback, and on another
 * PostgreSQL server behind a pgbouncer in transaction mode, each reached
 * through its real ODBC driver with a connect string of its own. A server is
 * started the first time a test asks for its source and stopped when the
 * test program ends. Where drivers answer differently (the identifier quote,
 * SQLSTATEs and messages), the source says what its driver answers.
 */
#ifndef ORVAK_TEST_DATA_SOURCES_H
#define ORVAK_TEST_DATA_SOURCES_H

#include <functional>
#include <string>
#include <vector>

struct DataSourceExpectations {
    char quote;               // the driver's identifier quote
    const char *downState;    // SQLSTATE when the source cannot be reached
    const char *downWords;    // part of the driver's message then
    const char *noTableState; // SQLSTATE of a statement naming a missing table
    const char *noTableWords; // part of the driver's message then
    // A text expression on a row of Customers (names in brackets, as the
    // recordset takes them) that fails when it is evaluated, so that a
    // result can break off at the row that evaluates it.
    const char *failingValue;
    // A table text of the customers that takes `pauseSeconds` to give its
    // first row ("%d" for the seconds), or null where the driver bounds no
    // statement (SQLite ignores the query timeout; the MariaDB connector
    // bounds its reads only on a kept connection).
    const char *pausingTable;
    bool boundedOnlyWhenKept;
};

struct DataSource {
    std::string name; // "sqlite", "postgres", "mariadb", "pgbouncer"
    DataSourceExpectations expect;
    std::string connect;            // "ODBC;..." for the fixture's table
    std::string unreachableConnect; // "ODBC;..." for a source that is not there
    std::string skipReason;         // not empty: the source cannot be had here
    std::string problem;            // not empty: it should be there, but failed
};

// The names of every data source, in test order.
std::vector<std::string> DataSourceNames();

// The source `name`, with its table made from `statements` (standard SQL:
// double-quoted identifiers) on first use.
const DataSource &GetDataSource(const std::string &name,
                                const std::vector<std::string> &statements);

// Stopping and starting again the server the source `name` reads from
// (directly, or behind pgbouncer), once the source is made; both empty for
// a source without a server. A test that stops it must start it again.
struct ServerSwitch {
    std::function<bool()> stop;                 // down at once; true when down
    std::function<bool(std::string &)> restart; // up on the same port; true when up
};
ServerSwitch ServerOf(const std::string &name);

// Stop the servers and remove their folders; the test program's end.
void ReleaseDataSources();

#endif
