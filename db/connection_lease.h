/*
 * Private to the recordset: the lease of a connection, the one object that
 * lends a recordset its connection and takes it back. Not for programs; it
 * brings in the ODBC headers.
 *
 * Lending: while connections are kept (SetKeeping), an Open gets the kept
 * connection when it was made with the same connect text, its data source's
 * file has not changed and no other lease holds it; one opened while
 * another lease holds it gets a connection of its own (two cursors on one
 * connection share its transaction, and on a server that aborts the
 * transaction for an error, as PostgreSQL does, one cursor's failure would
 * end the other's rows without a word); any other Open makes a new
 * connection, which becomes the kept one. While connections are not kept,
 * every Open gets a connection of its own.
 *
 * Giving back (GiveBack, or the destructor): the lease counts the users of
 * its connection, and the last user of the kept connection ends its
 * transaction (a rollback: the recordset only reads) and keeps its
 * statement, cursor closed and buffers unbound, for the next Open of the
 * same text when the statement ran without a failure to the end of its
 * result (one left before its end is not kept: the SQLite driver would go
 * on from where it stopped). A lease that saw a failure (NoteFailure), or
 * whose connection cannot end its transaction, drops the connection: it is
 * not lent again, and the next Open connects afresh.
 *
 * Ownership: a lease holds its connection through a shared pointer, and the
 * kept slot holds one more while the connection is kept. Dropping a
 * connection (a failure, keeping turned off, another text, a file that
 * changed) only empties the kept slot and marks it unusable for new leases;
 * its handles, and the statements kept on it, are freed when its last
 * holder lets go, so a recordset that still reads from it reads on
 * undisturbed. The statement a lease took is the lease's until it is given
 * back.
 */
#ifndef ORVAK_DB_CONNECTION_LEASE_H
#define ORVAK_DB_CONNECTION_LEASE_H

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <vector>

class OdbcConnection;
struct SharedConnection;

// Whether one connection is kept across recordsets (a program that serves
// many requests) or each Open connects for itself.
enum class Keeping { perOpen, acrossOpens };

class ConnectionLease {
  public:
    // How the statement's result stood when the lease was given back.
    enum class Result { readToItsEnd, leftBeforeItsEnd };

    // What TakeStatement gave: a statement kept from an earlier Open of the
    // same text, prepared and with its result's names, or a new one to be
    // prepared.
    enum class Statement { prepared, toPrepare };

    // Keep one connection from now on, or stop keeping it: the kept one is
    // dropped (a lease that holds it reads on, and it closes with that
    // lease).
    static void SetKeeping(Keeping keeping);

    ConnectionLease() = default;
    ~ConnectionLease() { GiveBack(Result::leftBeforeItsEnd); }
    ConnectionLease(const ConnectionLease &) = delete;
    ConnectionLease &operator=(const ConnectionLease &) = delete;

    // Lend a connection for an Open with `given` (the recordset's connect
    // text), after giving back whatever this lease held. Raises
    // CDBException; the lease then holds nothing.
    void Lend(const std::string &given);

    bool Held() const { return static_cast<bool>(m_shared); }

    // True when the lease holds the kept connection made by an earlier
    // Open (which the server may have ended since).
    bool ReusesTheKeptConnection() const { return m_reused; }

    // The lent connection; only while Held().
    OdbcConnection &Connection() const;

    // The statement for `text` on the lent connection, taken once a lend
    // and the lease's until it is given back: the one kept for that text
    // (Statement::prepared, its result's column names swapped into
    // `names`), else a new one (Statement::toPrepare, `names` untouched).
    // Raises CDBException.
    Statement TakeStatement(const std::string &text, std::vector<std::string> &names);

    // The statement taken, or SQL_NULL_HSTMT.
    SQLHSTMT StatementHandle() const { return m_stmt; }

    // The data source failed since the connection was lent: giving back
    // drops the connection.
    void NoteFailure() noexcept { m_failed = true; }

    // Give the connection back with the statement's result standing as
    // `result`; a statement kept for the next Open takes `names` (the
    // column names its result reported) along. Nothing when nothing is
    // held.
    void GiveBack(Result result, std::vector<std::string> &&names = {}) noexcept;

  private:
    std::shared_ptr<SharedConnection> m_shared;
    SQLHSTMT m_stmt = SQL_NULL_HSTMT;
    std::string m_text; // of the statement
    bool m_reused = false;
    bool m_failed = false;
};

#endif
