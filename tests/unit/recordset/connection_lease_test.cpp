// The rules of the connection lease, over the SQLite driver: what the next
// lease gets after one is given back read to its end, left before its end
// or after a failure, with connections kept and not; a second lease while
// one reads; keeping turned off while a lease is held. Each connection is
// told apart by a temporary table of its own, which only it sees, and every
// lease writes a row in a transaction that giving back must end.

#include "connection_lease.h"
#include "odbc_connection.h"
#include "sqlite_fixture.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A write that finds the database locked by another connection's open
// transaction fails at once (a lease that left its transaction open
// shows as a failure, not a wait).
const std::string GIVEN = "ODBC;DSN=ORVAK;Timeout=1";
const std::string READ = "SELECT \"CustomerID\" FROM \"Customers\" ORDER BY \"CustomerID\"";
const std::vector<long> ALL = {1, 2, 3, 4, 5};
const std::vector<std::string> NAMES = {"CustomerID"};

class LeaseEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        source.reset(new SqliteDataSource({
            "CREATE TABLE \"Customers\" (\"CustomerID\" INTEGER PRIMARY KEY)",
            "INSERT INTO \"Customers\" VALUES (1), (2), (3), (4), (5)",
            "CREATE TABLE \"Visits\" (\"Lease\" INTEGER)",
        }));
    }
    void TearDown() override {
        ConnectionLease::SetKeeping(Keeping::perOpen);
        source.reset();
    }
    std::unique_ptr<SqliteDataSource> source;
};
::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new LeaseEnvironment);

// The first column of the first row of `sql`, run on the connection with a
// statement of the test's own; -1 when it fails or gives no row.
long Scalar(OdbcConnection &connection, const std::string &sql) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection.Dbc(), &stmt)))
        return -1;
    long value = -1;
    SQLINTEGER number = 0;
    SQLLEN indicator = 0;
    if (SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS)) &&
        SQL_SUCCEEDED(SQLFetch(stmt)) &&
        SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &number, 0, &indicator)))
        value = number;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return value;
}

bool Run(OdbcConnection &connection, const std::string &sql) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection.Dbc(), &stmt)))
        return false;
    const SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
}

// The number the connection was marked with, or -1 for an unmarked one.
long MarkOf(OdbcConnection &connection) {
    return Scalar(connection, "SELECT \"Number\" FROM temp.\"Mark\"");
}

// Mark a new connection with `number`, committed at once.
void Mark(OdbcConnection &connection, long number) {
    ASSERT_EQ(MarkOf(connection), -1) << "lent a connection marked before";
    ASSERT_TRUE(Run(connection, "CREATE TEMP TABLE \"Mark\" (\"Number\" INTEGER)"));
    ASSERT_TRUE(
        Run(connection, "INSERT INTO temp.\"Mark\" VALUES (" + std::to_string(number) + ")"));
}

// Mark a new connection, then open a transaction on it and write a row in
// it (one writer at a time: SQLite locks the database until the transaction
// ends).
void MarkAndWrite(OdbcConnection &connection, long number) {
    Mark(connection, number);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(connection.Dbc(), SQL_ATTR_AUTOCOMMIT,
                                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                                                SQL_IS_UINTEGER)));
    ASSERT_TRUE(Run(connection, "INSERT INTO \"Visits\" VALUES (" + std::to_string(number) + ")"));
}

long VisitsSeenBy(OdbcConnection &connection) {
    return Scalar(connection, "SELECT COUNT(*) FROM \"Visits\"");
}

// Fetch `rows` more rows of the lease's statement (all that are left for
// 0), adding their numbers to `ids`.
void ReadRows(ConnectionLease &lease, std::vector<long> &ids, size_t rows = 0) {
    SQLHSTMT stmt = lease.StatementHandle();
    for (size_t read = 0; rows == 0 || read < rows; ++read) {
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA)
            return;
        ASSERT_TRUE(SQL_SUCCEEDED(rc));
        SQLINTEGER id = 0;
        SQLLEN indicator = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &indicator)));
        ids.push_back(id);
    }
}

// Take the lease's statement for READ, prepare it when it is new, run it
// and read `rows` rows (0: to its end) into `ids`. What TakeStatement gave.
ConnectionLease::Statement StartReading(ConnectionLease &lease, std::vector<long> &ids,
                                        size_t rows) {
    std::vector<std::string> names;
    const ConnectionLease::Statement taken = lease.TakeStatement(READ, names);
    SQLHSTMT stmt = lease.StatementHandle();
    EXPECT_TRUE(stmt != SQL_NULL_HSTMT);
    if (taken == ConnectionLease::Statement::prepared) {
        EXPECT_EQ(names, NAMES) << "a kept statement comes with its result's names";
    } else {
        EXPECT_TRUE(names.empty());
        EXPECT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR *)READ.c_str(), SQL_NTS)));
    }
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt)));
    ReadRows(lease, ids, rows);
    return taken;
}

// How a lease is given back.
enum class Back { readToItsEnd, leftBeforeItsEnd, afterAFailure };

// Read as `back` says and give the lease back so.
void ReadAndGiveBack(ConnectionLease &lease, Back back) {
    std::vector<long> ids;
    StartReading(lease, ids, back == Back::leftBeforeItsEnd ? 1 : 0);
    EXPECT_EQ(ids, back == Back::leftBeforeItsEnd ? std::vector<long>{1} : ALL);
    // A failure after the last row (reading a value, say) still counts.
    if (back == Back::afterAFailure)
        lease.NoteFailure();
    lease.GiveBack(back == Back::leftBeforeItsEnd ? ConnectionLease::Result::leftBeforeItsEnd
                                                  : ConnectionLease::Result::readToItsEnd,
                   std::vector<std::string>(NAMES));
    EXPECT_FALSE(lease.Held());
    EXPECT_TRUE(lease.StatementHandle() == SQL_NULL_HSTMT);
}

// What a lease is lent.
enum class Lent { theKeptConnection, aNewConnection };

// Each case starts with no connection kept.
void StartAfresh(Keeping keeping) {
    ConnectionLease::SetKeeping(Keeping::perOpen);
    ConnectionLease::SetKeeping(keeping);
}

struct GiveBackCase {
    const char *name;
    Keeping keeping;
    Back back;
    Lent next;                                // what the next lease is lent
    ConnectionLease::Statement nextStatement; // and the statement it takes
};

TEST(RecordsetLease, GivingBackDecidesWhatTheNextLeaseGets) {
    using Statement = ConnectionLease::Statement;
    const std::vector<GiveBackCase> cases = {
        {"kept, read to its end", Keeping::acrossOpens, Back::readToItsEnd, Lent::theKeptConnection,
         Statement::prepared},
        {"kept, left before its end", Keeping::acrossOpens, Back::leftBeforeItsEnd,
         Lent::theKeptConnection, Statement::toPrepare},
        {"kept, after a failure", Keeping::acrossOpens, Back::afterAFailure, Lent::aNewConnection,
         Statement::toPrepare},
        {"per open, read to its end", Keeping::perOpen, Back::readToItsEnd, Lent::aNewConnection,
         Statement::toPrepare},
        {"per open, left before its end", Keeping::perOpen, Back::leftBeforeItsEnd,
         Lent::aNewConnection, Statement::toPrepare},
        {"per open, after a failure", Keeping::perOpen, Back::afterAFailure, Lent::aNewConnection,
         Statement::toPrepare},
    };
    for (const GiveBackCase &c : cases) {
        SCOPED_TRACE(c.name);
        StartAfresh(c.keeping);
        ConnectionLease first;
        first.Lend(GIVEN);
        ASSERT_TRUE(first.Held());
        EXPECT_FALSE(first.ReusesTheKeptConnection()) << "nothing was kept before";
        MarkAndWrite(first.Connection(), 1);
        ReadAndGiveBack(first, c.back);

        ConnectionLease next;
        next.Lend(GIVEN);
        const bool kept = c.next == Lent::theKeptConnection;
        EXPECT_EQ(next.ReusesTheKeptConnection(), kept);
        EXPECT_EQ(MarkOf(next.Connection()), kept ? 1 : -1);
        // The row written in the first lease's transaction went with it.
        EXPECT_EQ(VisitsSeenBy(next.Connection()), 0);
        std::vector<long> ids;
        EXPECT_EQ(StartReading(next, ids, 0), c.nextStatement);
        EXPECT_EQ(ids, ALL);
        next.GiveBack(ConnectionLease::Result::readToItsEnd, std::vector<std::string>(NAMES));
    }
    StartAfresh(Keeping::perOpen);
}

struct SecondLeaseCase {
    const char *name;
    Keeping keeping;
    Back second; // how the second lease, lent while the first reads, goes back
};

TEST(RecordsetLease, ASecondLeaseWhileOneReadsGetsAConnectionOfItsOwn) {
    const std::vector<SecondLeaseCase> cases = {
        {"kept, the second read to its end", Keeping::acrossOpens, Back::readToItsEnd},
        {"kept, the second left before its end", Keeping::acrossOpens, Back::leftBeforeItsEnd},
        {"kept, the second failed", Keeping::acrossOpens, Back::afterAFailure},
        {"per open, the second read to its end", Keeping::perOpen, Back::readToItsEnd},
        {"per open, the second failed", Keeping::perOpen, Back::afterAFailure},
    };
    for (const SecondLeaseCase &c : cases) {
        SCOPED_TRACE(c.name);
        StartAfresh(c.keeping);
        const bool keeping = c.keeping == Keeping::acrossOpens;
        {
            // Made the kept connection with a statement kept on it.
            ConnectionLease made;
            made.Lend(GIVEN);
            MarkAndWrite(made.Connection(), 1);
            ReadAndGiveBack(made, Back::readToItsEnd);
        }
        ConnectionLease reader;
        reader.Lend(GIVEN);
        EXPECT_EQ(reader.ReusesTheKeptConnection(), keeping);
        std::vector<long> ids;
        EXPECT_EQ(StartReading(reader, ids, 1), keeping ? ConnectionLease::Statement::prepared
                                                        : ConnectionLease::Statement::toPrepare);
        {
            ConnectionLease second;
            second.Lend(GIVEN);
            EXPECT_FALSE(second.ReusesTheKeptConnection());
            MarkAndWrite(second.Connection(), 2);
            ReadAndGiveBack(second, c.second);
        }
        // The first reads on undisturbed, in its own transaction.
        ReadRows(reader, ids);
        EXPECT_EQ(ids, ALL);
        reader.GiveBack(ConnectionLease::Result::readToItsEnd, std::vector<std::string>(NAMES));

        // The kept connection is still the one the first lease had, with
        // its statement; the second lease's connection is gone.
        ConnectionLease next;
        next.Lend(GIVEN);
        EXPECT_EQ(next.ReusesTheKeptConnection(), keeping);
        EXPECT_EQ(MarkOf(next.Connection()), keeping ? 1 : -1);
        EXPECT_EQ(VisitsSeenBy(next.Connection()), 0);
        ids.clear();
        EXPECT_EQ(StartReading(next, ids, 0), keeping ? ConnectionLease::Statement::prepared
                                                      : ConnectionLease::Statement::toPrepare);
        EXPECT_EQ(ids, ALL);
    }
    StartAfresh(Keeping::perOpen);
}

struct KeepingOffCase {
    const char *name;
    bool keptAgainWhileHeld; // keeping on again and a lease lent before the first goes back
    Back back;
};

TEST(RecordsetLease, KeepingTurnedOffWhileHeldLetsTheLeaseReadOnAndDropsTheConnection) {
    const std::vector<KeepingOffCase> cases = {
        {"read to its end", false, Back::readToItsEnd},
        {"left before its end", false, Back::leftBeforeItsEnd},
        {"kept again and another lent, read to its end", true, Back::readToItsEnd},
        {"kept again and another lent, after a failure", true, Back::afterAFailure},
    };
    for (const KeepingOffCase &c : cases) {
        SCOPED_TRACE(c.name);
        StartAfresh(Keeping::acrossOpens);
        ConnectionLease held;
        held.Lend(GIVEN);
        MarkAndWrite(held.Connection(), 1);
        std::vector<long> ids;
        StartReading(held, ids, 1);
        ConnectionLease::SetKeeping(Keeping::perOpen);
        long keptMark = -1;
        if (c.keptAgainWhileHeld) {
            // The dropped connection is not lent again: a new one is kept.
            ConnectionLease::SetKeeping(Keeping::acrossOpens);
            ConnectionLease another;
            another.Lend(GIVEN);
            EXPECT_FALSE(another.ReusesTheKeptConnection());
            Mark(another.Connection(), 2);
            ReadAndGiveBack(another, Back::readToItsEnd);
            keptMark = 2;
        }
        if (c.back == Back::leftBeforeItsEnd) {
            held.GiveBack(ConnectionLease::Result::leftBeforeItsEnd);
        } else {
            ReadRows(held, ids);
            EXPECT_EQ(ids, ALL);
            if (c.back == Back::afterAFailure)
                held.NoteFailure();
            held.GiveBack(ConnectionLease::Result::readToItsEnd, std::vector<std::string>(NAMES));
        }

        ConnectionLease::SetKeeping(Keeping::acrossOpens);
        ConnectionLease next;
        next.Lend(GIVEN);
        EXPECT_EQ(next.ReusesTheKeptConnection(), c.keptAgainWhileHeld);
        EXPECT_EQ(MarkOf(next.Connection()), keptMark);
        EXPECT_EQ(VisitsSeenBy(next.Connection()), 0);
        ids.clear();
        EXPECT_EQ(StartReading(next, ids, 0), c.keptAgainWhileHeld
                                                  ? ConnectionLease::Statement::prepared
                                                  : ConnectionLease::Statement::toPrepare);
        EXPECT_EQ(ids, ALL);
    }
    StartAfresh(Keeping::perOpen);
}

TEST(RecordsetLease, AnotherConnectTextDropsTheKeptConnection) {
    StartAfresh(Keeping::acrossOpens);
    {
        ConnectionLease lease;
        lease.Lend(GIVEN);
        MarkAndWrite(lease.Connection(), 1);
        ReadAndGiveBack(lease, Back::readToItsEnd);
    }
    {
        ConnectionLease other;
        other.Lend(GIVEN + ";");
        EXPECT_FALSE(other.ReusesTheKeptConnection());
        EXPECT_EQ(MarkOf(other.Connection()), -1);
    }
    ConnectionLease again;
    again.Lend(GIVEN);
    EXPECT_FALSE(again.ReusesTheKeptConnection());
    EXPECT_EQ(MarkOf(again.Connection()), -1);
    StartAfresh(Keeping::perOpen);
}

} // namespace
