// The lease of a connection: lending the kept one or a new one, and taking
// it back (users, the transaction, the kept statements, a failed
// connection).

#include "connection_lease.h"
#include "call_watchdog.h"
#include "odbc_check.h"
#include "odbc_connection.h"

#include <map>
#include <utility>

namespace {

// More statement texts than a page asks for are not kept.
const size_t KEPT_STATEMENTS = 64;

} // namespace

// A connection with what its leases share: how many hold it, whether it is
// lent no more, and the statements kept on it.
struct SharedConnection {
    // A statement prepared on the connection and not in use, with the
    // column names its result reported when it was checked.
    struct Prepared {
        SQLHSTMT stmt;
        std::vector<std::string> names;
    };

    SharedConnection(const std::string &given, ConnectionRole role) : connection(given, role) {}

    // The kept statements go before their connection.
    ~SharedConnection() {
        BoundedCall call(connection.Watch());
        for (auto &prepared : statements)
            SQLFreeHandle(SQL_HANDLE_STMT, prepared.second.stmt);
    }
    SharedConnection(const SharedConnection &) = delete;
    SharedConnection &operator=(const SharedConnection &) = delete;

    OdbcConnection connection;
    // The leases holding it now: at most one, kept or not (the count keeps
    // the rules for the last user plain).
    unsigned users = 0;
    bool dropped = false; // not lent to new leases any more
    // By statement text; only on the kept connection.
    std::map<std::string, Prepared> statements;
};

namespace {

Keeping keeping = Keeping::perOpen;

// The kept connection; never destroyed at exit, where the driver manager
// may already be gone.
std::shared_ptr<SharedConnection> &KeptSlot() {
    static std::shared_ptr<SharedConnection> *slot = new std::shared_ptr<SharedConnection>;
    return *slot;
}

// Not lent again; freed when its last holder lets go.
void Drop(SharedConnection &shared) noexcept {
    shared.dropped = true;
    // The slot was made before any connection existed: nothing here throws.
    // cppcheck-suppress throwInNoexceptFunction
    std::shared_ptr<SharedConnection> &slot = KeptSlot();
    if (slot.get() == &shared)
        slot.reset(); // the caller holds it still
}

} // namespace

void ConnectionLease::SetKeeping(Keeping keep) {
    keeping = keep;
    if (keep == Keeping::perOpen) {
        std::shared_ptr<SharedConnection> kept = KeptSlot();
        if (kept)
            Drop(*kept);
    }
}

void ConnectionLease::Lend(const std::string &given) {
    GiveBack(Result::leftBeforeItsEnd);
    std::shared_ptr<SharedConnection> &slot = KeptSlot();
    const bool keep = keeping == Keeping::acrossOpens;
    if (keep && slot && !slot->dropped && slot->connection.Given() == given &&
        slot->connection.StillCurrent()) {
        if (slot->users == 0) {
            m_shared = slot;
            m_reused = true;
        } else {
            // Another lease holds it: this one gets a connection of its own
            // for as long as it is held.
            m_shared = std::make_shared<SharedConnection>(given, ConnectionRole::besideTheKept);
        }
        ++m_shared->users;
        return;
    }
    if (keep && slot) {
        // Another text, or a file that changed: whoever still reads from
        // it finishes, and it goes with them.
        std::shared_ptr<SharedConnection> old = slot;
        Drop(*old);
    }
    m_shared = std::make_shared<SharedConnection>(given, keep ? ConnectionRole::kept
                                                              : ConnectionRole::oneOpen);
    if (keep)
        slot = m_shared;
    ++m_shared->users;
}

OdbcConnection &ConnectionLease::Connection() const {
    return m_shared->connection;
}

ConnectionLease::Statement ConnectionLease::TakeStatement(const std::string &text,
                                                          std::vector<std::string> &names) {
    m_text = text;
    SharedConnection &shared = *m_shared;
    auto prepared = shared.statements.find(text);
    if (prepared != shared.statements.end() && !shared.dropped) {
        m_stmt = prepared->second.stmt;
        names.swap(prepared->second.names);
        shared.statements.erase(prepared);
        return Statement::prepared;
    }
    SQLHDBC dbc = shared.connection.Dbc();
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    OdbcCheck(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc,
              "Allocating the statement");
    m_stmt = stmt;
    return Statement::toPrepare;
}

void ConnectionLease::GiveBack(Result result, std::vector<std::string> &&names) noexcept {
    if (!m_shared)
        return;
    SharedConnection &shared = *m_shared;
    OdbcConnection &connection = shared.connection;
    // The last user of the kept connection ends its transaction and may
    // keep its statement; anyone else only lets go of what is its own, so
    // that another lease's cursor and transaction stay intact.
    const bool last = shared.users == 1;
    if (m_failed)
        Drop(shared);
    if (m_stmt != SQL_NULL_HSTMT) {
        BoundedCall bounded(connection.Watch());
        // Kept with its cursor closed and its buffers unbound (they belong
        // to the recordset).
        bool keep = last && result == Result::readToItsEnd && connection.Kept() &&
                    !shared.dropped && shared.statements.size() < KEPT_STATEMENTS &&
                    shared.statements.count(m_text) == 0 &&
                    SQL_SUCCEEDED(SQLFreeStmt(m_stmt, SQL_CLOSE)) &&
                    SQL_SUCCEEDED(SQLFreeStmt(m_stmt, SQL_UNBIND)) &&
                    SQL_SUCCEEDED(SQLFreeStmt(m_stmt, SQL_RESET_PARAMS));
        if (keep) {
            try {
                shared.statements.emplace(m_text,
                                          SharedConnection::Prepared{m_stmt, std::move(names)});
            } catch (...) {
                keep = false;
            }
        }
        if (!keep)
            SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
    }
    if (last && connection.Kept() && !shared.dropped) {
        // The kept connection goes back with no transaction open; one that
        // cannot end its transaction is dropped.
        BoundedCall bounded(connection.Watch());
        if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, connection.Dbc(), SQL_ROLLBACK)))
            Drop(shared);
    }
    --shared.users;
    m_shared.reset(); // a dropped connection goes with its last user
    m_stmt = SQL_NULL_HSTMT;
    m_text.clear();
    m_reused = false;
    m_failed = false;
}
