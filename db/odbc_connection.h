/*
 * Private to the recordset: one ODBC connection (environment, connection
 * handle, what was learnt about it) and the connection kept across
 * recordsets while KeepConnection is on. Not for programs; it brings in the
 * ODBC headers.
 *
 * Ownership: every recordset that uses a connection holds it through a
 * std::shared_ptr, and the kept slot holds one more while the connection is
 * kept. Dropping a connection (a failure, KeepConnection(false), a data
 * source that changed under it) only empties the kept slot and marks it
 * unusable for new Opens; its handles are freed when its last holder lets
 * go, so a recordset that still reads from it reads on undisturbed. The
 * kept connection is lent to one recordset at a time: one opened while it
 * is in use gets a connection of its own, so that no two recordsets share a
 * transaction.
 */
#ifndef ORVAK_DB_ODBC_CONNECTION_H
#define ORVAK_DB_ODBC_CONNECTION_H

#include "data_source_file.h"

#include <sql.h>
#include <sqlext.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class WatchedSockets;

class OdbcConnection {
  public:
    // A statement prepared on this connection and not in use, with the
    // column names its result reported when it was checked.
    struct Prepared {
        SQLHSTMT stmt;
        std::vector<std::string> names;
    };

    // Connect with `given` (the recordset's connect text, "ODBC;" prefix
    // and all). A kept connection also learns the file its data source
    // names; a watched one, the sockets it talks over, whose calls are then
    // bounded. Raises CDBException.
    OdbcConnection(const std::string &given, bool kept, bool watched);
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection &) = delete;
    OdbcConnection &operator=(const OdbcConnection &) = delete;

    SQLHDBC Dbc() const { return m_dbc; }
    const std::string &Given() const { return m_given; }
    bool Kept() const { return m_kept; }

    // Not lent to new Opens any more; freed when its last holder lets go.
    bool Dropped() const { return m_dropped; }
    void Drop() noexcept;

    // True while the data source still names what this connection opened:
    // one stat for a file data source, nothing for a server.
    bool StillCurrent() const { return m_file.StillCurrent(); }

    // The sockets a call waits on, or null when there is nothing to bound
    // (a connection per Open, a file data source, no timeout set).
    WatchedSockets *Watch() const { return m_watch.get(); }

    // Recordsets reading from this connection now: at most one, kept or not
    // (the count keeps the rules for the last user plain).
    unsigned users = 0;

    std::string quote; // the identifier quote, once asked for
    bool quoteKnown = false;

    // Prepared statements not in use, by statement text (kept connections).
    std::map<std::string, Prepared> statements;

  private:
    std::string m_given;
    bool m_kept;
    bool m_dropped = false;
    SQLHENV m_env = SQL_NULL_HENV;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
    bool m_connected = false;
    DataSourceFile m_file;
    std::unique_ptr<WatchedSockets> m_watch;

    void Disconnect() noexcept;
};

// A CDBException naming the first setting of the recordset's table
// (RecordsetSettings) whose value does not parse or is out of bounds.
void CheckRecordsetSettings();

// Seconds an ODBC call that waits on the server may take
// (ORVAK_STATEMENT_TIMEOUT, read from the process environment once); 0 is
// no bound.
unsigned StatementTimeoutSeconds();

// Seconds one connection attempt may wait for the server (ORVAK_LOGIN_TIMEOUT,
// read from the process environment once; by default the statement timeout
// when that is shorter than 10, else 10); 0 is no bound.
unsigned LoginTimeoutSeconds();

// Seconds an Open may go on trying after its connection to the server
// failed (ORVAK_CONNECT_RETRY, read from the process environment once); 0
// is no waiting.
unsigned ConnectRetrySeconds();

// Keep one connection across recordsets, or stop keeping it.
void KeepConnections(bool keep);

// A connection for an Open with `given`: the kept one when it is usable for
// that text, its data source has not changed and no other recordset uses it
// (`reused` true); a new one of this Open's own while another uses it; else
// a new one, which becomes the kept one while keeping is on. Raises
// CDBException.
std::shared_ptr<OdbcConnection> LendConnection(const std::string &given, bool &reused);

#endif
