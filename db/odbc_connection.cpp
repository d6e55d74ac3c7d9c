// One ODBC connection, and the recordset's settings.

#include "odbc_connection.h"
#include "call_watchdog.h"
#include "connect_text.h"
#include "odbc_check.h"
#include "sqlite_tuning.h"

#include "db/dbexception.h"
#include "framework/settings.h"

#include <cstdlib>
#include <initializer_list>

namespace {

// Seconds a connection attempt may take before it fails, unless a shorter
// statement timeout or a setting of its own says otherwise.
const unsigned DEFAULT_LOGIN_TIMEOUT_SECONDS = 10;

// The recordset's settings. A statement timeout of more than a day, or a
// connect retry of more than an hour, is taken for a mistake. The retry is
// long enough for a server's restart, short enough that a request waiting
// out a longer outage still ends before a visitor gives up.
enum { STATEMENT_TIMEOUT, CONNECT_RETRY, LOGIN_TIMEOUT };
const Setting SETTINGS[] = {
    /* STATEMENT_TIMEOUT */
    {"ORVAK_STATEMENT_TIMEOUT", SettingKind::Number, 10, 0, 86400, nullptr,
     "seconds any one call may wait on the database (0: no limit)"},
    /* CONNECT_RETRY */
    {"ORVAK_CONNECT_RETRY", SettingKind::Number, 2, 0, 3600, nullptr,
     "seconds an open goes on retrying a server it cannot reach"},
    /* LOGIN_TIMEOUT: unset, the statement timeout when that is shorter than 10 s, else 10 */
    {"ORVAK_LOGIN_TIMEOUT", SettingKind::Number, -1, 0, 3600, nullptr,
     "seconds one connection attempt may wait for the server"},
};
const SettingsTable TABLE = {SETTINGS, sizeof SETTINGS / sizeof SETTINGS[0]};

// psqlODBC's TCP keepalive, for a server that vanishes while the
// connection is idle: probes after this long without traffic, then at the
// interval (libpq's default count of the system's probes).
const char KEEPALIVE_IDLE_SECONDS[] = "30";
const char KEEPALIVE_INTERVAL_SECONDS[] = "10";

SQLCHAR *Text(const std::string &s) {
    return reinterpret_cast<SQLCHAR *>(const_cast<char *>(s.c_str()));
}

// The drivers whose own connection options bound waits on the server.
enum class DriverKind { other, psqlodbc, mariadb };

// The driver library the connect string leads to (its DRIVER=, or its
// DSN's Driver=, either a path or a section of odbcinst.ini), by file name.
DriverKind KindOfDriver(const std::string &connect) {
    std::string library;
    if (!DriverLibraryOf(connect, library))
        return DriverKind::other;
    size_t slash = library.rfind('/');
    std::string name = slash == std::string::npos ? library : library.substr(slash + 1);
    if (name.compare(0, 8, "psqlodbc") == 0)
        return DriverKind::psqlodbc;
    if (name.compare(0, 9, "libmaodbc") == 0)
        return DriverKind::mariadb;
    return DriverKind::other;
}

// Add `keyword`=`value` unless the data source sets the option under one of
// `names` itself.
void AddUnlessSet(const std::string &connect, std::string &text,
                  std::initializer_list<const char *> names, const char *keyword,
                  const std::string &value) {
    std::string set;
    for (const char *name : names) {
        if (DataSourceAttribute(connect, name, set))
            return;
    }
    if (!text.empty() && text.back() != ';')
        text += ';';
    text += keyword;
    text += '=';
    text += value;
}

// The connect string with the drivers' own bounds on waiting added where
// the data source leaves them out.
std::string WithWaitBounds(const std::string &connect) {
    std::string text = connect;
    const unsigned seconds = StatementTimeoutSeconds();
    switch (KindOfDriver(connect)) {
    case DriverKind::psqlodbc:
        AddUnlessSet(connect, text, {"KeepaliveTime", "D1"}, "KeepaliveTime",
                     KEEPALIVE_IDLE_SECONDS);
        AddUnlessSet(connect, text, {"KeepaliveInterval", "D2"}, "KeepaliveInterval",
                     KEEPALIVE_INTERVAL_SECONDS);
        break;
    case DriverKind::mariadb:
        // The connector's read and write timeouts are its client-side
        // bound (its query timeout attribute is not supported).
        if (seconds > 0) {
            AddUnlessSet(connect, text, {"READ_TIMEOUT"}, "READ_TIMEOUT", std::to_string(seconds));
            AddUnlessSet(connect, text, {"WRITE_TIMEOUT"}, "WRITE_TIMEOUT",
                         std::to_string(seconds));
        }
        break;
    case DriverKind::other:
        break;
    }
    return text;
}

// Whole seconds of a setting; Open has refused a value that does not parse.
unsigned Seconds(int which) {
    long value = 0;
    SettingRead(SETTINGS[which], value);
    return static_cast<unsigned>(value);
}

} // namespace

const SettingsTable &RecordsetSettings() {
    return TABLE;
}

void CheckRecordsetSettings() {
    SettingProblem problem;
    if (!SettingsValid(TABLE, &problem))
        throw CDBException("", problem.text);
}

unsigned StatementTimeoutSeconds() {
    static const unsigned seconds = Seconds(STATEMENT_TIMEOUT);
    return seconds;
}

unsigned ConnectRetrySeconds() {
    static const unsigned seconds = Seconds(CONNECT_RETRY);
    return seconds;
}

unsigned LoginTimeoutSeconds() {
    static const unsigned seconds = [] {
        long given = 0;
        SettingRead(SETTINGS[LOGIN_TIMEOUT], given);
        if (given >= 0)
            return static_cast<unsigned>(given);
        const unsigned statement = StatementTimeoutSeconds();
        return statement > 0 && statement < DEFAULT_LOGIN_TIMEOUT_SECONDS
                   ? statement
                   : DEFAULT_LOGIN_TIMEOUT_SECONDS;
    }();
    return seconds;
}

OdbcConnection::OdbcConnection(const std::string &given, ConnectionRole role)
    : m_given(given), m_kept(role == ConnectionRole::kept) {
    const bool kept = m_kept;
    const bool watched = role != ConnectionRole::oneOpen;
    try {
        OdbcCheck(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env), SQL_HANDLE_ENV, m_env,
                  "Allocating the ODBC environment");
        OdbcCheck(SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION,
                                reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  SQL_HANDLE_ENV, m_env, "Setting the ODBC version");
        OdbcCheck(SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc), SQL_HANDLE_ENV, m_env,
                  "Allocating the connection");
        const std::string connect = ConnectStringOf(given);
        TuneSqliteDriver(connect.c_str());
        // The drivers' own bounds matter to a connection that outlives a
        // request; a CGI run is bounded by its web server, and finding the
        // driver costs it a read of both ini files.
        const std::string text = watched ? WithWaitBounds(connect) : connect;
        // A server that accepts the connection and never answers must not
        // hold the request longer than a statement may take, so that a
        // front end's read timeout above the statement timeout also covers
        // the connect. Not every driver honours the setting; one that
        // refuses it keeps its own behaviour, so the result is not looked
        // at.
        SQLSetConnectAttr(m_dbc, SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(LoginTimeoutSeconds())),
                          0);
        // Only a kept connection outlives the request: only it needs to
        // know its file, and only a process that keeps connections (one
        // that serves many requests) needs its calls bounded.
        if (kept)
            m_file = DataSourceFile::Find(connect);
        DescriptorSnapshot before;
        if (watched)
            before = DescriptorSnapshot::Take();
        SQLCHAR completed[1024];
        SQLSMALLINT completedLength = 0;
        OdbcCheck(SQLDriverConnect(m_dbc, nullptr, Text(text), SQL_NTS, completed, sizeof completed,
                                   &completedLength, SQL_DRIVER_NOPROMPT),
                  SQL_HANDLE_DBC, m_dbc, "Connecting to the data source");
        m_connected = true;
        if (watched)
            m_watch = WatchedSockets::Find(before, StatementTimeoutSeconds());
    } catch (...) {
        Disconnect();
        throw;
    }
}

OdbcConnection::~OdbcConnection() {
    {
        BoundedCall call(m_watch.get());
        Disconnect();
    }
    m_watch.reset();
}

void OdbcConnection::Disconnect() noexcept {
    if (m_connected && !SQL_SUCCEEDED(SQLDisconnect(m_dbc))) {
        // A transaction still open refuses the disconnect: end it first.
        SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_ROLLBACK);
        SQLDisconnect(m_dbc);
    }
    m_connected = false;
    if (m_dbc != SQL_NULL_HDBC)
        SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
    if (m_env != SQL_NULL_HENV)
        SQLFreeHandle(SQL_HANDLE_ENV, m_env);
    m_dbc = SQL_NULL_HDBC;
    m_env = SQL_NULL_HENV;
}

const std::string &OdbcConnection::IdentifierQuote() {
    if (m_quoteKnown)
        return m_quote;
    SQLCHAR quote[8] = "";
    SQLSMALLINT length = 0;
    OdbcCheck(SQLGetInfo(m_dbc, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &length),
              SQL_HANDLE_DBC, m_dbc, "Asking for the identifier quote");
    m_quote = reinterpret_cast<char *>(quote);
    // A blank means the data source has no quoting: names go bare.
    if (m_quote == " ")
        m_quote.clear();
    m_quoteKnown = true;
    return m_quote;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVAK_LEAKS_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ORVAK_LEAKS_CHECKED)
// Built with the leak checker: psqlODBC leaks a result of its own (320
// bytes, made by its QR_Constructor) when the server ends the session in
// the middle of a statement, as a hot standby does for a conflict with
// recovery. Nothing of the program's holds it; it is not reported, so
// that the check stays on for everything else.
extern "C" const char *__lsan_default_suppressions() { // NOLINT(bugprone-reserved-identifier)
    return "leak:psqlodbca.so\n";
}
#endif
