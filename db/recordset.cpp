// The recordset base over the ODBC driver manager: connect, build and run the
// statement, stream the rows into the bound members.

#include "db/recordset.h"
#include "call_watchdog.h"
#include "framework/ascii.h"
#include "odbc_check.h"
#include "odbc_connection.h"
#include "recordset_bindings.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

ORVAK_IMPLEMENT_DYNAMIC(CRecordset, CObject)

namespace {

[[noreturn]] void Misuse(const char *message) {
    throw CDBException("", message);
}

SQLCHAR *Text(const std::string &s) {
    return reinterpret_cast<SQLCHAR *>(const_cast<char *>(s.c_str()));
}

// More statement texts than a page asks for are not kept.
const size_t KEPT_STATEMENTS = 64;

// The name a bound column has in the result set: the last part of "[Name]",
// "[Table].[Name]" or a bare name; false for an expression, whose result
// name is the driver's to choose.
bool ResultNameOf(const std::string &bound, std::string &name) {
    size_t at = 0;
    for (;;) {
        std::string part;
        if (at < bound.size() && bound[at] == '[') {
            size_t close = bound.find(']', at + 1);
            if (close == std::string::npos)
                return false;
            part = bound.substr(at + 1, close - at - 1);
            if (part.empty() || part.find('[') != std::string::npos)
                return false;
            at = close + 1;
        } else {
            size_t start = at;
            while (at < bound.size() &&
                   (std::isalnum(static_cast<unsigned char>(bound[at])) || bound[at] == '_'))
                ++at;
            if (at == start)
                return false;
            part = bound.substr(start, at - start);
        }
        if (at == bound.size()) {
            name = part;
            return true;
        }
        if (bound[at] != '.')
            return false;
        ++at;
    }
}

bool IsTimeout(const CDBException &e) {
    return std::strcmp(e.SqlState(), "HYT00") == 0 || std::strcmp(e.SqlState(), "HYT01") == 0;
}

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

// A failure to reach the server or of a connection it ended, which a wait
// may mend (a restart, a failover, a moment without free connection
// slots). psqlODBC gives 08001 for every failed connect and the server's
// 57P01 for a connection the server closed; the MariaDB connector gives
// HY000 for a refused connect ("Can't connect to server", its errors 2002
// and 2003) and 08S01 for a lost one. A server that did not answer in time
// ("timeout expired") is not asked again, nor is one that answered and
// refused the login (psqlODBC gives that 08001 too, with the server's
// words): a wait mends no wrong password, and every request would wait out
// the retry time before its error page.
bool IsConnectionFailure(const CDBException &e) {
    const char *state = e.SqlState();
    if (std::strncmp(state, "28", 2) == 0)
        return false;
    for (const char *words : {"timeout expired", "authentication failed", "does not exist",
                              "no pg_hba.conf entry", "Access denied", "permission denied"}) {
        if (HoldsNoCase(e.what(), words))
            return false;
    }
    // 40001: a hot standby cancelled the statement for a conflict with recovery.
    if (std::strncmp(state, "08", 2) == 0 || std::strcmp(state, "57P01") == 0 ||
        std::strcmp(state, "57P02") == 0 || std::strcmp(state, "57P03") == 0 ||
        std::strcmp(state, "40001") == 0)
        return true;
    for (const char *words :
         {"server closed the connection", "could not connect", "Connection refused",
          "Can't connect to", "Lost connection to", "has gone away", "connection has been lost"}) {
        if (HoldsNoCase(e.what(), words))
            return true;
    }
    return false;
}

// The waits between tries on a server that cannot be reached: short at
// first, for a connection the server has just dropped, then a few times a
// second while it restarts.
const std::chrono::milliseconds FIRST_RETRY_WAIT(50);
const std::chrono::milliseconds LONGEST_RETRY_WAIT(250);

// Whether the statement timeout has passed since `started`.
bool WaitedItsBound(std::chrono::steady_clock::time_point started) {
    const unsigned seconds = StatementTimeoutSeconds();
    return seconds > 0 &&
           std::chrono::steady_clock::now() - started >= std::chrono::seconds(seconds);
}

} // namespace

struct CRecordset::Impl {
    // Held while open; shared with the other recordsets reading from the
    // kept connection.
    std::shared_ptr<OdbcConnection> conn;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool reused = false;    // the kept connection was made by an earlier Open
    bool described = false; // resultNames came with a kept statement
    bool failed = false;    // the data source failed since the connection was lent

    RecordsetBindings bindings;
    std::vector<std::string> resultNames; // as the result set reports them
    CString sql;
    bool eof = true;
    bool moved = false; // a move since the statement last ran

    // Names GetFieldValue found lately, by the caller's pointer; each use is
    // checked against the text, so a reused pointer cannot mislead.
    struct NameHint {
        const char *name;
        size_t column;
    };
    static const size_t HINTS = 8;
    NameHint hints[HINTS] = {};
    size_t nextHint = 0;

    void Release() noexcept;
    std::string IdentifierQuote();
    void BuildStatement(const char *table, const CString &filter, const CString &sort);
    void PrepareAndBind();
    void Execute();
    void DescribeResult();
    void CheckResultNames() const;
    void Fetch();
    void MoveToMembers();
    const FieldBinding &Column(const char *name);
    template <class Call>
    SQLRETURN Waiting(Call call, SQLSMALLINT handleType, SQLHANDLE handle, const char *operation);
};

// A call that may wait on the server, under the connection's bound: when the
// watchdog cut it short, the failure says so instead of the driver's words
// about a lost connection.
template <class Call>
SQLRETURN CRecordset::Impl::Waiting(Call call, SQLSMALLINT handleType, SQLHANDLE handle,
                                    const char *operation) {
    BoundedCall bounded(conn->Watch());
    SQLRETURN rc = call();
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA && bounded.TimedOut()) {
        char message[200];
        std::snprintf(message, sizeof message,
                      "SQLSTATE HYT00: Timeout expired: the data source did not answer "
                      "within %u s, and the connection was closed",
                      conn->Watch()->Seconds());
        throw CDBException("HYT00", message);
    }
    return OdbcCheck(rc, handleType, handle, operation);
}

void CRecordset::Impl::Release() noexcept {
    if (conn) {
        // The last user of a kept connection ends its transaction and may
        // keep its statement; anyone else only lets go of what is its own,
        // so that another recordset's cursor and transaction stay intact.
        const bool last = conn->users == 1;
        if (failed)
            conn->Drop();
        if (stmt != SQL_NULL_HSTMT) {
            BoundedCall bounded(conn->Watch());
            // A statement that ran without failing to the end of its result
            // is kept for the next Open of the same text, its cursor closed
            // and its buffers unbound (they belong to this object). One left
            // before its end is not: the SQLite driver would go on from where
            // it stopped.
            bool keep = last && eof && conn->Kept() && !conn->Dropped() &&
                        conn->statements.size() < KEPT_STATEMENTS &&
                        conn->statements.count(sql.Str()) == 0 &&
                        SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_CLOSE)) &&
                        SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_UNBIND)) &&
                        SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_RESET_PARAMS));
            if (keep) {
                try {
                    conn->statements.emplace(sql.Str(),
                                             OdbcConnection::Prepared{stmt, resultNames});
                } catch (...) {
                    keep = false;
                }
            }
            if (!keep)
                SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
        if (last && conn->Kept() && !conn->Dropped()) {
            // The kept connection goes back with no transaction open; one
            // that cannot end its transaction is dropped.
            BoundedCall bounded(conn->Watch());
            if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, conn->Dbc(), SQL_ROLLBACK)))
                conn->Drop();
        }
        --conn->users;
        conn.reset(); // a dropped connection goes with its last user
    }
    stmt = SQL_NULL_HSTMT;
    reused = false;
    described = false;
    failed = false;
    eof = true;
    moved = false;
}

std::string CRecordset::Impl::IdentifierQuote() {
    if (conn->quoteKnown)
        return conn->quote;
    SQLCHAR quote[8] = "";
    SQLSMALLINT length = 0;
    OdbcCheck(SQLGetInfo(conn->Dbc(), SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &length),
              SQL_HANDLE_DBC, conn->Dbc(), "Asking for the identifier quote");
    std::string text = reinterpret_cast<char *>(quote);
    // A blank means the data source has no quoting: names go bare.
    if (text == " ")
        text.clear();
    conn->quote = text;
    conn->quoteKnown = true;
    return text;
}

void CRecordset::Impl::BuildStatement(const char *table, const CString &filter,
                                      const CString &sort) {
    std::string bracketed = "SELECT ";
    for (size_t i = 0; i < bindings.columns.size(); ++i) {
        if (i > 0)
            bracketed += ',';
        bracketed += bindings.columns[i].name;
    }
    bracketed += " FROM ";
    bracketed += table;
    if (!filter.IsEmpty()) {
        bracketed += " WHERE ";
        bracketed += filter.Str();
    }
    if (!sort.IsEmpty()) {
        bracketed += " ORDER BY ";
        bracketed += sort.Str();
    }
    std::string quote = IdentifierQuote();
    std::string statement;
    statement.reserve(bracketed.size() + 2 * bindings.columns.size() + 8);
    for (char c : bracketed) {
        if (c == '[' || c == ']')
            statement += quote;
        else
            statement += c;
    }
    sql = statement;
}

void CRecordset::Impl::PrepareAndBind() {
    std::string statement = sql.Str();
    const bool cached = conn->Kept() && !conn->Dropped();
    auto prepared = cached ? conn->statements.find(statement) : conn->statements.end();
    if (prepared != conn->statements.end()) {
        stmt = prepared->second.stmt;
        resultNames.swap(prepared->second.names);
        described = true;
        conn->statements.erase(prepared);
    } else {
        SQLHDBC dbc = conn->Dbc();
        OdbcCheck(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc,
                  "Allocating the statement");
        // The driver's own bound on executing and fetching, where it has
        // one; a driver without it keeps its own behaviour, so the result
        // is not looked at.
        if (unsigned seconds = StatementTimeoutSeconds())
            SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds)), 0);
        Waiting([&] { return SQLPrepare(stmt, Text(statement), SQL_NTS); }, SQL_HANDLE_STMT, stmt,
                "Preparing the statement");
    }

    SQLUSMALLINT number = 1;
    for (FieldBinding &p : bindings.params) {
        SQLRETURN rc;
        if (p.kind == FieldBinding::longValue) {
            p.number = *static_cast<std::int32_t *>(p.member);
            p.indicator = 0;
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                  &p.number, 0, &p.indicator);
        } else {
            // The value is copied here, so the statement can run again for
            // MoveFirst with the value it was opened with.
            p.paramText = static_cast<CString *>(p.member)->Str();
            p.indicator = static_cast<SQLLEN>(p.paramText.size());
            SQLULEN size = p.paramText.size() > static_cast<size_t>(p.maxLength)
                               ? p.paramText.size()
                               : static_cast<SQLULEN>(p.maxLength);
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, p.columnType,
                                  size > 0 ? size : 1, p.scale, &p.paramText[0], p.indicator + 1,
                                  &p.indicator);
        }
        OdbcCheck(rc, SQL_HANDLE_STMT, stmt, "Binding a parameter");
        ++number;
    }

    number = 1;
    for (FieldBinding &c : bindings.columns) {
        SQLRETURN rc;
        if (c.kind == FieldBinding::longValue) {
            rc = SQLBindCol(stmt, number, SQL_C_SLONG, &c.number, 0, &c.indicator);
        } else {
            c.text.reset(new char[static_cast<size_t>(c.maxLength) + 1]);
            c.text[0] = '\0';
            rc = SQLBindCol(stmt, number, SQL_C_CHAR, c.text.get(), c.maxLength + 1, &c.indicator);
        }
        OdbcCheck(rc, SQL_HANDLE_STMT, stmt, "Binding a column");
        ++number;
    }
}

void CRecordset::Impl::Execute() {
    Waiting([&] { return SQLExecute(stmt); }, SQL_HANDLE_STMT, stmt, "Executing the statement");
    eof = true;
    moved = false;
}

void CRecordset::Impl::DescribeResult() {
    if (described) {
        // A kept statement's names were checked when it was first run.
        for (NameHint &hint : hints)
            hint = NameHint{};
        return;
    }
    SQLSMALLINT count = 0;
    Waiting([&] { return SQLNumResultCols(stmt, &count); }, SQL_HANDLE_STMT, stmt,
            "Counting the columns");
    if (static_cast<size_t>(count) != bindings.columns.size())
        Misuse("The result set does not have one column per bound member");
    resultNames.clear();
    for (NameHint &hint : hints)
        hint = NameHint{};
    for (SQLSMALLINT i = 1; i <= count; ++i) {
        SQLCHAR name[256] = "";
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        OdbcCheck(SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(i), name, sizeof name, &nameLength,
                                 &type, &size, &digits, &nullable),
                  SQL_HANDLE_STMT, stmt, "Describing a column");
        resultNames.emplace_back(reinterpret_cast<char *>(name));
    }
    CheckResultNames();
}

// Each bound column must come back under its own name. A data source that
// reads an unknown quoted name as a text literal (SQLite does) would
// otherwise open a table that lacks the column and fill it with that text.
void CRecordset::Impl::CheckResultNames() const {
    for (size_t i = 0; i < bindings.columns.size(); ++i) {
        std::string name;
        if (ResultNameOf(bindings.columns[i].name, name) &&
            !AsciiEqualNoCase(resultNames[i].c_str(), name.c_str()))
            Misuse(("The result set has no column named " + name).c_str());
    }
}

void CRecordset::Impl::Fetch() {
    if (Waiting([&] { return SQLFetch(stmt); }, SQL_HANDLE_STMT, stmt, "Fetching a record") ==
        SQL_NO_DATA) {
        eof = true;
        return;
    }
    eof = false;
    MoveToMembers();
}

void CRecordset::Impl::MoveToMembers() {
    for (const FieldBinding &c : bindings.columns) {
        bool null = c.indicator == SQL_NULL_DATA;
        if (c.kind == FieldBinding::longValue)
            *static_cast<std::int32_t *>(c.member) = null ? 0 : c.number;
        else
            static_cast<CString *>(c.member)->Assign(c.text.get(), c.TextLength());
    }
}

const FieldBinding &CRecordset::Impl::Column(const char *name) {
    // Readers ask with the same few name texts row after row: a name seen
    // before costs one comparison.
    for (const NameHint &hint : hints) {
        if (hint.name != name)
            continue;
        const char *result = resultNames[hint.column].c_str();
        if (std::strcmp(result, name) == 0 || AsciiEqualNoCase(result, name))
            return bindings.columns[hint.column];
    }
    for (size_t i = 0; i < resultNames.size(); ++i) {
        if (AsciiEqualNoCase(resultNames[i].c_str(), name)) {
            hints[nextHint] = {name, i};
            nextHint = (nextHint + 1) % HINTS;
            return bindings.columns[i];
        }
    }
    throw CDBException("", ("The result set has no column named " + std::string(name)).c_str());
}

CRecordset::CRecordset(CDatabase *database) : m_pDatabase(database), m_impl(new Impl) {}

CRecordset::~CRecordset() {
    m_impl->Release();
}

bool CRecordset::Open(unsigned openType, const char *sql, unsigned long options) {
    (void)options; // no option changes how this platform reads
    Close();
    m_impl->sql.Empty();
    if (openType == AFX_DB_USE_DEFAULT_TYPE)
        openType = m_nDefaultType;
    try {
        if (openType > dynamic)
            Misuse("Unknown recordset type");
        if (m_pDatabase)
            Misuse("A shared database connection is not supported; the recordset opens its own");
        m_impl->bindings = RecordsetBindings();
        CFieldExchange exchange(m_impl->bindings);
        DoFieldExchange(&exchange);
        if (m_impl->bindings.columns.empty() || m_impl->bindings.columns.size() != m_nFields)
            Misuse("The bound output columns do not match m_nFields");
        if (m_impl->bindings.params.size() != m_nParams)
            Misuse("The bound parameters do not match m_nParams");

        CString connect = GetDefaultConnect();
        CString table = sql ? CString(sql) : GetDefaultSQL();
        // A kept connection may have been dropped by the server since it was
        // last used: when anything fails on it, the open is tried once more
        // at once on a new connection. A connection that cannot be made, or
        // that the server ends, is tried again after a short wait, for up to
        // the retry time since the first try. The last try's failure is the
        // one reported.
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline =
            Clock::now() + std::chrono::seconds(ConnectRetrySeconds());
        std::chrono::milliseconds wait = FIRST_RETRY_WAIT;
        for (bool first = true;; first = false) {
            bool reused = false;
            const Clock::time_point started = Clock::now();
            try {
                m_impl->conn = LendConnection(connect.Str(), reused);
                m_impl->reused = reused;
                m_impl->BuildStatement(table, m_strFilter, m_strSort);
                m_impl->PrepareAndBind();
                m_impl->Execute();
                m_impl->DescribeResult();
                m_impl->Fetch();
                break;
            } catch (const CDBException &e) {
                // A timeout, or a failure that came only after the statement
                // timeout (a driver's own read timeout), is not tried again:
                // the request has waited its bound, and a new connection to a
                // server that does not answer would wait once more.
                if (IsTimeout(e) || WaitedItsBound(started))
                    throw;
                const bool atOnce = first && reused;
                const Clock::time_point now = Clock::now();
                if (!atOnce && (!IsConnectionFailure(e) || now >= deadline))
                    throw;
                m_impl->failed = true;
                m_impl->Release();
                if (!atOnce) {
                    std::this_thread::sleep_for(std::min<Clock::duration>(wait, deadline - now));
                    wait = std::min(2 * wait, LONGEST_RETRY_WAIT);
                }
            }
        }
    } catch (...) {
        m_impl->failed = true;
        m_impl->Release();
        throw;
    }
    return true;
}

void CRecordset::Close() {
    m_impl->Release();
}

bool CRecordset::IsOpen() const {
    return m_impl->stmt != SQL_NULL_HSTMT;
}

bool CRecordset::IsEOF() const {
    return m_impl->eof;
}

void CRecordset::MoveFirst() {
    if (!IsOpen())
        Misuse("The recordset is not open");
    if (!m_impl->moved)
        return; // already on the first record, or the result is empty
    // A forward-only cursor cannot go back: run the statement again. A result
    // left before its end is prepared again first: closing its cursor does
    // not take the SQLite driver back to the first row.
    try {
        m_impl->Waiting([&] { return SQLFreeStmt(m_impl->stmt, SQL_CLOSE); }, SQL_HANDLE_STMT,
                        m_impl->stmt, "Closing the cursor");
        if (!m_impl->eof) {
            std::string statement = m_impl->sql.Str();
            m_impl->Waiting([&] { return SQLPrepare(m_impl->stmt, Text(statement), SQL_NTS); },
                            SQL_HANDLE_STMT, m_impl->stmt, "Preparing the statement");
        }
        m_impl->Execute();
        m_impl->Fetch();
    } catch (...) {
        m_impl->failed = true;
        throw;
    }
}

void CRecordset::MoveNext() {
    if (!IsOpen() || m_impl->eof)
        Misuse("No current record to move from");
    m_impl->moved = true;
    try {
        m_impl->Fetch();
    } catch (...) {
        m_impl->failed = true;
        throw;
    }
}

void CRecordset::KeepConnection(bool keep) {
    KeepConnections(keep);
}

void CRecordset::GetFieldValue(const char *name, CString &value) {
    if (!IsOpen() || m_impl->eof)
        Misuse("No current record");
    const FieldBinding &c = m_impl->Column(name ? name : "");
    if (c.indicator == SQL_NULL_DATA) {
        value.Empty();
    } else if (c.kind == FieldBinding::longValue) {
        char digits[16];
        int length = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(c.number));
        value.Assign(digits, static_cast<size_t>(length));
    } else {
        value.Assign(c.text.get(), c.TextLength());
    }
}

const CString &CRecordset::GetSQL() const {
    return m_impl->sql;
}

CString CRecordset::GetDefaultConnect() {
    return "ODBC;";
}

CString CRecordset::GetDefaultSQL() {
    return "";
}

void CRecordset::DoFieldExchange(CFieldExchange *pFX) {
    (void)pFX;
}

void CRecordset::AssertValid() const {
    CObject::AssertValid();
}

void CRecordset::Dump(CDumpContext &dc) const {
    CObject::Dump(dc);
    dc << "m_nFields = " << static_cast<long>(m_nFields) << "\n";
    dc << "m_nParams = " << static_cast<long>(m_nParams) << "\n";
    dc << "m_strFilter = " << m_strFilter << "\n";
    dc << "m_strSort = " << m_strSort << "\n";
    dc << "open = " << (IsOpen() ? "yes" : "no") << "\n";
}
