/*
 * Reads the customers straight from the data source, as the reference for what the web page shows.
 * ExpectedListing builds one SELECT, with an optional filter and sort, and runs it on the
 * statement of a Query, which holds the connection for that single call. Failing ODBC calls go
 * through Query::Check, which turns the driver's diagnostics into an exception.
 */
#include "expected_customers.h"

#include <set>
#include <sql.h>
#include <sqlext.h>
#include <stdexcept>

namespace {

// A column name cannot be bound as a parameter and has to be put into the SQL text, so only names
// in this set are let through. The match is case-sensitive.
const std::set<std::string> kColumns = {
    "CustomerID",  "CompanyName",     "ContactFirstName", "ContactLastName", "BillingAddress",
    "City",        "StateOrProvince", "PostalCode",       "Country",         "ContactTitle",
    "PhoneNumber", "FaxNumber",       "EmailAddress",     "Notes",           "LevelOfExperience"};

// Owns the three handles and frees them in reverse order.
class Query {
  public:
    Query() {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
        SQLCHAR connect[] = "DSN=ORVAK";
        Check(SQLDriverConnect(dbc_, nullptr, connect, SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT),
              SQL_HANDLE_DBC, dbc_, "connect to ORVAK");
        connected_ = true;
        // When the allocation fails there is no statement to ask, so the diagnostics are read from
        // the connection.
        Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_HANDLE_DBC, dbc_,
              "allocate a statement");
    }
    ~Query() {
        if (stmt_)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        // SQLDisconnect belongs only to a connection that was made, and it has to come before the
        // connection handle is freed.
        if (connected_)
            SQLDisconnect(dbc_);
        if (dbc_)
            SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        if (env_)
            SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    SQLHSTMT Statement() const { return stmt_; }

    // Success with info passes as success. Otherwise the first diagnostic record is added to the
    // text: an SQLSTATE of five characters, which with its zero fills state, and the driver's
    // message.
    static void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const std::string &what) {
        if (SQL_SUCCEEDED(rc))
            return;
        SQLCHAR state[6] = {0};
        SQLCHAR message[1024] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        std::string text = "cannot " + what;
        if (handle && SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message,
                                                  sizeof message, &length)))
            text += std::string(": ") + reinterpret_cast<char *>(state) + " " +
                    reinterpret_cast<char *>(message);
        throw std::runtime_error(text);
    }

  private:
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    bool connected_ = false;
};

} // namespace

std::vector<std::vector<std::string>> ExpectedListing(const std::string &state,
                                                      const std::string &orderColumn) {
    if (!orderColumn.empty() && !kColumns.count(orderColumn))
        throw std::invalid_argument("not a column of Customers: " + orderColumn);
    std::string sql = "SELECT \"CompanyName\", \"ContactLastName\", \"ContactFirstName\", "
                      "\"StateOrProvince\" FROM \"Customers\"";
    // The state is bound and not pasted in, so quotes in it are plain data. An empty state leaves
    // the clause out and so selects all customers, not those with a blank state.
    if (!state.empty())
        sql += " WHERE \"StateOrProvince\" = ?";
    if (!orderColumn.empty())
        sql += " ORDER BY \"" + orderColumn + "\"";

    Query query;
    SQLHSTMT stmt = query.Statement();
    Query::Check(SQLPrepare(stmt, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS),
                 SQL_HANDLE_STMT, stmt, "prepare " + sql);
    std::string value = state; // bound: must outlive SQLExecute
    // The driver is given the address of this length and reads it at SQLExecute, so like the value
    // it has to live until then.
    SQLLEN valueLength = static_cast<SQLLEN>(value.size());
    if (!state.empty())
        Query::Check(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0,
                                      value.data(), valueLength, &valueLength),
                     SQL_HANDLE_STMT, stmt, "bind the state");
    Query::Check(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "execute " + sql);

    std::vector<std::vector<std::string>> rows;
    for (;;) {
        SQLRETURN rc = SQLFetch(stmt);
        // The end of the rows is not a success code, so it must be recognised before Check would
        // throw on it.
        if (rc == SQL_NO_DATA)
            break;
        Query::Check(rc, SQL_HANDLE_STMT, stmt, "fetch");
        std::vector<std::string> row;
        // ODBC counts columns from 1, here in the order of the SELECT list.
        for (SQLUSMALLINT column = 1; column <= 4; ++column) {
            char buffer[1024];
            SQLLEN indicator = 0;
            Query::Check(SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator),
                         SQL_HANDLE_STMT, stmt, "read a value");
            // For NULL the driver sets the indicator and need not touch the buffer, so the buffer
            // may be read only after this test.
            row.push_back(indicator == SQL_NULL_DATA ? std::string() : std::string(buffer));
        }
        rows.push_back(row);
    }
    return rows;
}
