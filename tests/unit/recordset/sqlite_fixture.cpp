/*
 * Builds a throwaway ODBC setup for tests and fills SQLite databases through the driver. The
 * constructor writes the two ini files into a temporary folder, points the environment at them,
 * then runs the caller's statements over a connection of their own. That order matters, because
 * the driver manager finds DSNs and driver names through those variables. ODBC errors surface as
 * std::runtime_error carrying the SQLSTATE and message text.
 */
#include "sqlite_fixture.h"

#include "odbc_drivers.h"
#include "process.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace {

void Write(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Reads only the first diagnostic record. The buffers start out empty, so a handle without records
// yields a lone space.
std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = "", text[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length);
    return std::string(reinterpret_cast<char *>(state)) + " " + reinterpret_cast<char *>(text);
}

void Require(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const std::string &what) {
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
        throw std::runtime_error(what + ": " + Diagnostic(type, handle));
}

// Run the statements through the driver on the data source the connect
// string names, one at a time.
void RunStatements(const std::string &connect, const std::vector<std::string> &statements) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // The ODBC version must be set before a connection handle can be allocated from the
    // environment.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    Require(SQLDriverConnect(dbc, nullptr, (SQLCHAR *)connect.c_str(), SQL_NTS, nullptr, 0, nullptr,
                             SQL_DRIVER_NOPROMPT),
            SQL_HANDLE_DBC, dbc, "connect");
    for (const std::string &sql : statements) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS);
        // Freeing the statement discards its diagnostics, so they are copied out first, even on
        // success.
        std::string diag = Diagnostic(SQL_HANDLE_STMT, stmt);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        // SQL_NO_DATA is accepted because an UPDATE or DELETE that matches no rows returns it
        // under ODBC 3. The first real failure stops the run; under ODBC's default autocommit,
        // earlier statements stay applied.
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NO_DATA)
            throw std::runtime_error(sql + ": " + diag);
    }
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

} // namespace

SqliteDataSource::SqliteDataSource(const std::vector<std::string> &statements) {
    m_folder = MakeTempDir();
    const std::string db = m_folder + "/customers.db";
    // The server sources of the tests name their drivers in connect strings.
    Write(m_folder + "/odbcinst.ini",
          "[SQLite3]\nDriver=" + SqliteOdbcDriver() + "\nUsageCount=1\n\n[PostgreSQL]\nDriver=" +
              PostgresOdbcDriver() + "\n\n[MariaDB]\nDriver=" + MariadbOdbcDriver() + "\n");
    // ORVAK_SETUP may create the database, so it is not set up as the others.
    Write(m_folder + "/odbc.ini", SqliteDsnSection("ORVAK", db) + "\n" +
                                      SqliteDsnSection("ORVAK_MISSING", MissingDatabase()) + "\n" +
                                      SqliteDsnSection("ORVAK_SWAP", SwapDatabase()) +
                                      "\n[ORVAK_SETUP]\nDriver=SQLite3\nDatabase=" + db + "\n");
    // ODBCSYSINI takes the folder holding odbcinst.ini, while ODBCINI takes the full file path.
    // The 1 overwrites values inherited from the caller's environment.
    setenv("ODBCSYSINI", m_folder.c_str(), 1);
    setenv("ODBCINI", (m_folder + "/odbc.ini").c_str(), 1);
    RunStatements("DSN=ORVAK_SETUP", statements);
}

// Connects without a DSN, so SQLite3 must be a driver name in the odbcinst.ini in effect, such as
// the one a live SqliteDataSource provides.
void MakeSqliteDatabase(const std::string &path, const std::vector<std::string> &statements) {
    RunStatements("DRIVER=SQLite3;Database=" + path, statements);
}

SqliteDataSource::~SqliteDataSource() {
    RemoveTree(m_folder);
}
