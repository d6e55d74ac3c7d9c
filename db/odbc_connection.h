/*
 * Private to the recordset: one ODBC connection (environment, connection
 * handle, what was learnt about it). Not for programs; it brings in the
 * ODBC headers. Who uses it, and when it is kept, dropped and freed, is the
 * lease's to say (connection_lease.h).
 */
#ifndef ORVAK_DB_ODBC_CONNECTION_H
#define ORVAK_DB_ODBC_CONNECTION_H

#include "data_source_file.h"

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>

class WatchedSockets;

// What a connection is made for: one Open alone (no connection is kept), an
// Open of its own beside the kept one, or keeping. Only the kept one learns
// the file its data source names; the calls of both in a process that keeps
// a connection (one that serves many requests) are watched.
enum class ConnectionRole { oneOpen, besideTheKept, kept };

class OdbcConnection {
  public:
    // Connect with `given` (the recordset's connect text, "ODBC;" prefix
    // and all) for `role`. A watched connection learns the sockets it talks
    // over, whose calls are then bounded. Raises CDBException.
    OdbcConnection(const std::string &given, ConnectionRole role);
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection &) = delete;
    OdbcConnection &operator=(const OdbcConnection &) = delete;

    SQLHDBC Dbc() const { return m_dbc; }
    const std::string &Given() const { return m_given; }
    bool Kept() const { return m_kept; }

    // True while the data source still names what this connection opened:
    // one stat for a file data source, nothing for a server.
    bool StillCurrent() const { return m_file.StillCurrent(); }

    // The sockets a call waits on, or null when there is nothing to bound
    // (a connection per Open, a file data source, no timeout set).
    WatchedSockets *Watch() const { return m_watch.get(); }

    // The data source's identifier quote, asked for once; empty when it
    // has none. Raises CDBException.
    const std::string &IdentifierQuote();

  private:
    std::string m_given;
    bool m_kept;
    std::string m_quote; // the identifier quote, once asked for
    bool m_quoteKnown = false;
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

#endif
