// The recordset base over the ODBC driver manager: connect, build and run the
// statement, stream the rows into the bound members.

#include "platform/recordset.h"
#include "odbc_check.h"
#include "platform/ascii.h"
#include "recordset_bindings.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

ORVAK_IMPLEMENT_DYNAMIC(CRecordset, CObject)

namespace {

[[noreturn]] void Misuse(const char *message) {
    throw CDBException("", message);
}

SQLCHAR *Text(const std::string &s) {
    return reinterpret_cast<SQLCHAR *>(const_cast<char *>(s.c_str()));
}

} // namespace

namespace {

// The one connection kept across recordsets while KeepConnection is on: made
// by the first Open, lent to every later Open with the same connect text.
struct KeptConnection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    std::string connect;
    std::string quote; // the identifier quote, once asked for
    bool quoteKnown = false;
    // Prepared statements not in use, by statement text, with the column
    // names their result reports: a statement is prepared once per
    // connection.
    struct Prepared {
        SQLHSTMT stmt;
        std::vector<std::string> names;
    };
    std::map<std::string, Prepared> statements;
};
// More statement texts than a page asks for are not kept.
const size_t KEPT_STATEMENTS = 64;
bool keepConnection = false;
KeptConnection kept;

void Disconnect(SQLHENV env, SQLHDBC dbc, bool connected) noexcept {
    if (connected)
        SQLDisconnect(dbc);
    if (dbc != SQL_NULL_HDBC)
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env != SQL_NULL_HENV)
        SQLFreeHandle(SQL_HANDLE_ENV, env);
}

void DropKeptConnection() noexcept {
    for (auto &prepared : kept.statements)
        SQLFreeHandle(SQL_HANDLE_STMT, prepared.second.stmt);
    kept.statements.clear();
    Disconnect(kept.env, kept.dbc, kept.dbc != SQL_NULL_HDBC);
    kept = KeptConnection();
}

} // namespace

struct CRecordset::Impl {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool connected = false;
    bool borrowed = false;  // env and dbc are the kept connection's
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
    void Connect(const char *connect);
    std::string IdentifierQuote();
    void BuildStatement(const char *table, const CString &filter, const CString &sort);
    void PrepareAndBind();
    void Execute();
    void DescribeResult();
    void Fetch();
    void MoveToMembers();
    const FieldBinding &Column(const char *name);
};

void CRecordset::Impl::Release() noexcept {
    if (stmt != SQL_NULL_HSTMT) {
        // On a kept connection a statement that ran without failing is kept
        // for the next Open of the same text, its cursor closed and its
        // buffers unbound (they belong to this object).
        bool keep =
            borrowed && !failed && kept.dbc == dbc && kept.statements.size() < KEPT_STATEMENTS &&
            kept.statements.count(sql.Str()) == 0 && SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_CLOSE)) &&
            SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_UNBIND)) &&
            SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_RESET_PARAMS));
        if (keep) {
            try {
                kept.statements.emplace(sql.Str(), KeptConnection::Prepared{stmt, resultNames});
            } catch (...) {
                keep = false;
            }
        }
        if (!keep)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    if (borrowed) {
        // The kept connection goes back with no transaction open; one that
        // failed, or cannot end its transaction, is dropped, and the next
        // Open connects afresh.
        bool ended = SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK));
        if (failed || !ended)
            DropKeptConnection();
    } else {
        Disconnect(env, dbc, connected);
    }
    stmt = SQL_NULL_HSTMT;
    borrowed = false;
    reused = false;
    described = false;
    failed = false;
    connected = false;
    dbc = SQL_NULL_HDBC;
    env = SQL_NULL_HENV;
    eof = true;
    moved = false;
}

namespace {
// Seconds a connection attempt may take before it fails.
const unsigned LOGIN_TIMEOUT_SECONDS = 10;
} // namespace

void CRecordset::Impl::Connect(const char *connect) {
    const std::string given = connect;
    if (keepConnection && kept.dbc != SQL_NULL_HDBC && kept.connect == given) {
        env = kept.env;
        dbc = kept.dbc;
        connected = true;
        borrowed = true;
        reused = true;
        return;
    }
    OdbcCheck(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_HANDLE_ENV, env,
              "Allocating the ODBC environment");
    OdbcCheck(
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_HANDLE_ENV, env, "Setting the ODBC version");
    OdbcCheck(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_HANDLE_ENV, env,
              "Allocating the connection");
    // "ODBC;" is the framework's mark of an ODBC connect string, not part of it.
    if (std::strncmp(connect, "ODBC;", 5) == 0)
        connect += 5;
    std::string text = connect;
    // A server that accepts the connection and never answers must not hold
    // the request forever. Not every driver honours the setting; one that
    // refuses it keeps its own behaviour, so the result is not looked at.
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(LOGIN_TIMEOUT_SECONDS)), 0);
    SQLCHAR completed[1024];
    SQLSMALLINT completedLength = 0;
    OdbcCheck(SQLDriverConnect(dbc, nullptr, Text(text), SQL_NTS, completed, sizeof completed,
                               &completedLength, SQL_DRIVER_NOPROMPT),
              SQL_HANDLE_DBC, dbc, "Connecting to the data source");
    connected = true;
    if (keepConnection) {
        DropKeptConnection();
        kept.env = env;
        kept.dbc = dbc;
        kept.connect = given;
        borrowed = true;
    }
}

std::string CRecordset::Impl::IdentifierQuote() {
    if (borrowed && kept.quoteKnown)
        return kept.quote;
    SQLCHAR quote[8] = "";
    SQLSMALLINT length = 0;
    OdbcCheck(SQLGetInfo(dbc, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &length),
              SQL_HANDLE_DBC, dbc, "Asking for the identifier quote");
    std::string text = reinterpret_cast<char *>(quote);
    // A blank means the data source has no quoting: names go bare.
    if (text == " ")
        text.clear();
    if (borrowed) {
        kept.quote = text;
        kept.quoteKnown = true;
    }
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
    auto prepared = borrowed ? kept.statements.find(statement) : kept.statements.end();
    if (prepared != kept.statements.end()) {
        stmt = prepared->second.stmt;
        resultNames.swap(prepared->second.names);
        described = true;
        kept.statements.erase(prepared);
    } else {
        OdbcCheck(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc,
                  "Allocating the statement");
        OdbcCheck(SQLPrepare(stmt, Text(statement), SQL_NTS), SQL_HANDLE_STMT, stmt,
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
    OdbcCheck(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "Executing the statement");
    eof = true;
    moved = false;
}

void CRecordset::Impl::DescribeResult() {
    if (described) {
        for (NameHint &hint : hints)
            hint = NameHint{};
        return;
    }
    SQLSMALLINT count = 0;
    OdbcCheck(SQLNumResultCols(stmt, &count), SQL_HANDLE_STMT, stmt, "Counting the columns");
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
}

void CRecordset::Impl::Fetch() {
    if (OdbcCheck(SQLFetch(stmt), SQL_HANDLE_STMT, stmt, "Fetching a record") == SQL_NO_DATA) {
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
        if (hint.name == name && AsciiEqualNoCase(resultNames[hint.column].c_str(), name))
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
        // on a new connection, whose failure is the one reported.
        for (bool retry = true;; retry = false) {
            m_impl->Connect(connect);
            bool reused = m_impl->reused;
            try {
                m_impl->BuildStatement(table, m_strFilter, m_strSort);
                m_impl->PrepareAndBind();
                m_impl->Execute();
                m_impl->DescribeResult();
                m_impl->Fetch();
                break;
            } catch (const CDBException &) {
                if (!(retry && reused))
                    throw;
                m_impl->failed = true;
                m_impl->Release();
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
    // A forward-only cursor cannot go back: run the statement again.
    try {
        OdbcCheck(SQLFreeStmt(m_impl->stmt, SQL_CLOSE), SQL_HANDLE_STMT, m_impl->stmt,
                  "Closing the cursor");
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
    keepConnection = keep;
    if (!keep)
        DropKeptConnection();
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
