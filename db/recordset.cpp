// The recordset base over the ODBC driver manager: connect, build and run the
// statement, stream the rows into the bound members.

#include "db/recordset.h"
#include "call_watchdog.h"
#include "connection_lease.h"
#include "failure_rules.h"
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
    // The connection and the statement, held while open.
    ConnectionLease lease;
    SQLHSTMT stmt = SQL_NULL_HSTMT; // the lease's statement
    bool described = false;         // resultNames came with a kept statement

    RecordsetBindings bindings;
    std::vector<std::string> resultNames; // as the result set reports them
    CString sql;
    bool eof = true;
    bool moved = false; // a move since the statement last ran

    // Reading the current record's values. Records are numbered from 1 as
    // they are fetched; a column holds the value of the record its number
    // names. `passed` counts the columns of the current record up to the
    // last one read: the driver reads a column before it only when it reads
    // columns in any order (`anyOrder`, asked once per Open when it first
    // matters: 1 yes, 0 no, -1 not asked).
    bool fill = true; // the members take every record's values
    unsigned long record = 0;
    size_t passed = 0;
    int anyOrder = -1;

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
    void BuildStatement(const char *table, const CString &filter, const CString &sort);
    void PrepareAndBind();
    void Execute();
    void DescribeResult();
    void CheckResultNames() const;
    void Fetch();
    bool AnyOrder();
    void GrowText(FieldBinding &c, size_t capacity);
    void ReadText(FieldBinding &c, SQLUSMALLINT number);
    void ReadColumn(size_t column);
    const FieldBinding &Value(size_t column);
    void MoveToMembers();
    void EmptyMembers();
    size_t Column(const char *name);
    template <class Call>
    SQLRETURN Waiting(Call call, SQLSMALLINT handleType, SQLHANDLE handle, const char *operation);
};

// A call that may wait on the server, under the connection's bound: when the
// watchdog cut it short, the failure says so instead of the driver's words
// about a lost connection.
template <class Call>
SQLRETURN CRecordset::Impl::Waiting(Call call, SQLSMALLINT handleType, SQLHANDLE handle,
                                    const char *operation) {
    WatchedSockets *watch = lease.Connection().Watch();
    BoundedCall bounded(watch);
    SQLRETURN rc = call();
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA && bounded.TimedOut()) {
        char message[200];
        std::snprintf(message, sizeof message,
                      "SQLSTATE HYT00: Timeout expired: the data source did not answer "
                      "within %u s, and the connection was closed",
                      watch->Seconds());
        throw CDBException("HYT00", message);
    }
    return OdbcCheck(rc, handleType, handle, operation);
}

void CRecordset::Impl::Release() noexcept {
    // A statement that ran without failing to the end of its result may be
    // kept, with the names its result reported.
    lease.GiveBack(eof ? ConnectionLease::Result::readToItsEnd
                       : ConnectionLease::Result::leftBeforeItsEnd,
                   std::move(resultNames));
    resultNames.clear();
    stmt = SQL_NULL_HSTMT;
    described = false;
    eof = true;
    moved = false;
    passed = 0;
    anyOrder = -1;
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
    const std::string &quote = lease.Connection().IdentifierQuote();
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
    described = lease.TakeStatement(statement, resultNames) == ConnectionLease::Statement::prepared;
    stmt = lease.StatementHandle();
    if (!described) {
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
    // The output columns are not bound: each value is read with SQLGetData
    // when it is needed (see Value).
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
    ++record;
    passed = 0;
    if (fill)
        MoveToMembers();
}

bool CRecordset::Impl::AnyOrder() {
    if (anyOrder < 0) {
        SQLUINTEGER extensions = 0;
        SQLRETURN rc = SQLGetInfo(lease.Connection().Dbc(), SQL_GETDATA_EXTENSIONS, &extensions,
                                  sizeof extensions, nullptr);
        anyOrder = SQL_SUCCEEDED(rc) && (extensions & SQL_GD_ANY_ORDER) != 0 ? 1 : 0;
    }
    return anyOrder == 1;
}

void CRecordset::Impl::GrowText(FieldBinding &c, size_t capacity) {
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (c.length > 0)
        std::memcpy(grown.get(), c.text.get(), c.length);
    c.text.swap(grown);
    c.capacity = capacity;
}

// A text value whole, in as many pieces as its length needs: a piece that
// fills the buffer (01004, the driver saying how much is left or that it
// cannot tell) is continued into a larger buffer, so that a value is never
// cut, within a character or elsewhere. The buffer keeps its size for the
// next records: memory grows with the longest value, not with the rows.
void CRecordset::Impl::ReadText(FieldBinding &c, SQLUSMALLINT number) {
    if (!c.text)
        GrowText(c, static_cast<size_t>(c.maxLength) + 1);
    c.length = 0;
    c.null = false;
    for (;;) {
        if (c.capacity - c.length < 2)
            GrowText(c, 2 * c.capacity);
        const size_t room = c.capacity - c.length;
        SQLLEN indicator = 0;
        const SQLRETURN rc = OdbcCheck(SQLGetData(stmt, number, SQL_C_CHAR, c.text.get() + c.length,
                                                  static_cast<SQLLEN>(room), &indicator),
                                       SQL_HANDLE_STMT, stmt, "Reading a value");
        if (rc == SQL_NO_DATA)
            return; // the last piece ended exactly at its buffer's end
        if (indicator == SQL_NULL_DATA) {
            c.null = true;
            return;
        }
        const bool fits = indicator != SQL_NO_TOTAL && static_cast<size_t>(indicator) < room;
        if (fits) {
            c.length += static_cast<size_t>(indicator);
            return;
        }
        // The piece filled the buffer but for its terminator. Not every
        // driver writes the terminator of such a piece, so the bytes are
        // counted, not looked for.
        c.length += room - 1;
        if (rc == SQL_SUCCESS)
            return; // a driver that cut without saying so: nothing more comes
        const size_t left =
            indicator == SQL_NO_TOTAL ? c.capacity : static_cast<size_t>(indicator) - (room - 1);
        GrowText(c, c.length + left + 1);
    }
}

void CRecordset::Impl::ReadColumn(size_t column) {
    FieldBinding &c = bindings.columns[column];
    const auto number = static_cast<SQLUSMALLINT>(column + 1);
    if (c.kind == FieldBinding::longValue) {
        SQLLEN indicator = 0;
        OdbcCheck(SQLGetData(stmt, number, SQL_C_SLONG, &c.number, 0, &indicator), SQL_HANDLE_STMT,
                  stmt, "Reading a value");
        c.null = indicator == SQL_NULL_DATA;
        if (c.null)
            c.number = 0;
    } else {
        ReadText(c, number);
    }
    c.record = record;
    passed = std::max(passed, column + 1);
}

// The current record's value of a column, read from the driver the first
// time it is asked for on this record. The columns read by name on an
// earlier record are read on the way, in the order of the result, so that
// from the second record on a reader that asks for the same columns in any
// order has the driver go through the row once. A driver that reads
// columns only in their order reads every column on the way.
const FieldBinding &CRecordset::Impl::Value(size_t column) {
    FieldBinding &c = bindings.columns[column];
    if (c.record == record)
        return c;
    for (size_t before = passed; before < column; ++before) {
        if (bindings.columns[before].wanted || !AnyOrder())
            ReadColumn(before);
    }
    ReadColumn(column);
    c.wanted = true;
    return c;
}

void CRecordset::Impl::MoveToMembers() {
    for (size_t i = 0; i < bindings.columns.size(); ++i) {
        const FieldBinding &c = Value(i);
        if (c.kind == FieldBinding::longValue)
            *static_cast<std::int32_t *>(c.member) = c.number;
        else if (c.null)
            static_cast<CString *>(c.member)->Empty();
        else
            static_cast<CString *>(c.member)->Assign(c.text.get(), c.length);
    }
}

void CRecordset::Impl::EmptyMembers() {
    for (const FieldBinding &c : bindings.columns) {
        if (c.kind == FieldBinding::longValue)
            *static_cast<std::int32_t *>(c.member) = 0;
        else
            static_cast<CString *>(c.member)->Empty();
    }
}

size_t CRecordset::Impl::Column(const char *name) {
    // Readers ask with the same few name texts row after row: a name seen
    // before costs one comparison.
    for (const NameHint &hint : hints) {
        if (hint.name != name)
            continue;
        const char *result = resultNames[hint.column].c_str();
        if (std::strcmp(result, name) == 0 || AsciiEqualNoCase(result, name))
            return hint.column;
    }
    for (size_t i = 0; i < resultNames.size(); ++i) {
        if (AsciiEqualNoCase(resultNames[i].c_str(), name)) {
            hints[nextHint] = {name, i};
            nextHint = (nextHint + 1) % HINTS;
            return i;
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
        CheckRecordsetSettings();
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
            const Clock::time_point started = Clock::now();
            try {
                m_impl->lease.Lend(connect.Str());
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
                const FailureKind kind = KindOfFailure(e.SqlState(), e.what());
                if (kind == FailureKind::timeout || WaitedItsBound(started))
                    throw;
                const bool atOnce = first && m_impl->lease.ReusesTheKeptConnection();
                const Clock::time_point now = Clock::now();
                if (!atOnce && (!WaitMayMend(kind) || now >= deadline))
                    throw;
                m_impl->lease.NoteFailure();
                m_impl->Release();
                if (!atOnce) {
                    std::this_thread::sleep_for(std::min<Clock::duration>(wait, deadline - now));
                    wait = std::min(2 * wait, LONGEST_RETRY_WAIT);
                }
            }
        }
    } catch (...) {
        m_impl->lease.NoteFailure();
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
        m_impl->lease.NoteFailure();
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
        m_impl->lease.NoteFailure();
        throw;
    }
}

void CRecordset::KeepConnection(bool keep) {
    ConnectionLease::SetKeeping(keep ? Keeping::acrossOpens : Keeping::perOpen);
}

void CRecordset::FillMembers(bool fill) {
    m_impl->fill = fill;
    if (!fill) {
        m_impl->EmptyMembers();
        return;
    }
    if (!IsOpen() || m_impl->eof)
        return;
    try {
        m_impl->MoveToMembers();
    } catch (...) {
        m_impl->lease.NoteFailure();
        throw;
    }
}

bool CRecordset::FillsMembers() const {
    return m_impl->fill;
}

void CRecordset::GetFieldValue(const char *name, CString &value) {
    if (!IsOpen() || m_impl->eof)
        Misuse("No current record");
    const size_t column = m_impl->Column(name ? name : "");
    const FieldBinding *c;
    try {
        c = &m_impl->Value(column);
    } catch (...) {
        m_impl->lease.NoteFailure();
        throw;
    }
    if (c->null) {
        value.Empty();
    } else if (c->kind == FieldBinding::longValue) {
        char digits[16];
        int length = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(c->number));
        value.Assign(digits, static_cast<size_t>(length));
    } else {
        value.Assign(c->text.get(), c->length);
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
