/*
 * The floor of the listing over ODBC: connect to the data source ORVAK, run
 * the listing's select (all fifteen columns bound with SQLBindCol, rows read
 * with SQLFetch) and print the same page the listing prints, the four shown
 * values HTML-escaped. No framework, no field exchange, no lookup by name:
 * what a hand-written C program would do.
 *
 * As a CGI program it takes State from QUERY_STRING ("State=XX", decoded)
 * and binds it as the one parameter; otherwise it lists every customer.
 * A database failure prints a short error page; the exit status stays 0,
 * as for a CGI program, except that the diagnostics go to standard error too.
 */
#include "escape_runs.h"

#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TEXT_SIZE 256 /* 255 characters and the NUL, as the listing binds them */
#define TEXT_COLUMNS 14

static const char selectAll[] =
    "SELECT \"CustomerID\",\"CompanyName\",\"ContactFirstName\",\"ContactLastName\","
    "\"BillingAddress\",\"City\",\"StateOrProvince\",\"PostalCode\",\"Country\","
    "\"ContactTitle\",\"PhoneNumber\",\"FaxNumber\",\"EmailAddress\",\"Notes\","
    "\"LevelOfExperience\" FROM \"Customers\"";
static const char stateFilter[] = " WHERE \"StateOrProvince\" = ?";

/* Columns of the page, as indexes into the text columns (CompanyName = 0). */
enum { COMPANY = 0, FIRST = 1, LAST = 2, STATE = 5 };

static const char cellOpen[] = "<TD WIDTH=\"%d%%\" ALIGN=\"LEFT\" VALIGN=\"CENTER\">\n";

static void Fail(SQLSMALLINT type, SQLHANDLE handle, const char *what) {
    SQLCHAR state[6] = "", message[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
    fprintf(stderr, "floor_odbc: %s failed: %s %s\n", what, state, message);
    printf("Content-type: text/html\n\n<HTML><BODY>\n<H1><CENTER>Error<HR></CENTER></H1>"
           "%s failed</BODY></HTML>\n",
           what);
    exit(0);
}

#define CHECK(rc, type, handle, what)                                                              \
    do {                                                                                           \
        if (!SQL_SUCCEEDED(rc))                                                                    \
            Fail(type, handle, what);                                                              \
    } while (0)

static void PutStdout(const char *bytes, size_t size, void *context) {
    (void)context;
    fwrite(bytes, 1, size, stdout);
}

/* Write `text` with "<", ">", "&", the double quote and line breaks escaped. */
static void PutEscaped(const char *text) {
    PutEscapedRuns(text, PutStdout, NULL);
}

static int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* The decoded State value of the query string into `out`, or 0 when absent. */
static int StateFromQuery(char *out, size_t size) {
    const char *query = getenv("QUERY_STRING");
    if (!query)
        return 0;
    for (const char *p = query; p && *p; p = strchr(p, '&') ? strchr(p, '&') + 1 : NULL) {
        if (strncmp(p, "State=", 6) != 0)
            continue;
        size_t n = 0;
        for (p += 6; *p && *p != '&' && n + 1 < size; ++p) {
            if (*p == '+') {
                out[n++] = ' ';
            } else if (*p == '%' && HexValue(p[1]) >= 0 && HexValue(p[2]) >= 0) {
                out[n++] = (char)(HexValue(p[1]) * 16 + HexValue(p[2]));
                p += 2;
            } else {
                out[n++] = *p;
            }
        }
        out[n] = '\0';
        return n > 0;
    }
    return 0;
}

int main(void) {
    char state[TEXT_SIZE];
    int filtered = StateFromQuery(state, sizeof state);

    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    CHECK(SQLDriverConnect(dbc, NULL, (SQLCHAR *)"DSN=ORVAK", SQL_NTS, NULL, 0, NULL,
                           SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc, "connect");
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);

    char sql[sizeof selectAll + sizeof stateFilter];
    strcpy(sql, selectAll);
    if (filtered)
        strcat(sql, stateFilter);
    CHECK(SQLPrepare(stmt, (SQLCHAR *)sql, SQL_NTS), SQL_HANDLE_STMT, stmt, "prepare");
    SQLLEN stateLen = SQL_NTS;
    if (filtered)
        CHECK(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, state,
                               sizeof state, &stateLen),
              SQL_HANDLE_STMT, stmt, "bind parameter");

    SQLINTEGER id;
    SQLLEN idLen;
    static char text[TEXT_COLUMNS][TEXT_SIZE];
    SQLLEN textLen[TEXT_COLUMNS];
    CHECK(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idLen), SQL_HANDLE_STMT, stmt, "bind");
    for (int c = 0; c < TEXT_COLUMNS; ++c)
        CHECK(SQLBindCol(stmt, (SQLUSMALLINT)(c + 2), SQL_C_CHAR, text[c], TEXT_SIZE, &textLen[c]),
              SQL_HANDLE_STMT, stmt, "bind");
    CHECK(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "execute");

    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) {
        fputs("Content-type: text/html\n\n<HTML><BODY>\n<H1><CENTER>Query results<HR></CENTER>"
              "</H1>No records found<BR></BODY></HTML>\n",
              stdout);
        return 0;
    }
    CHECK(rc, SQL_HANDLE_STMT, stmt, "fetch");

    fputs("Content-type: text/html\n\n<HTML>\n<HEAD><TITLE>Customer Listing - State=", stdout);
    PutEscaped(filtered ? state : "[All]");
    fputs("  OrderBy=[Default]</TITLE></HEAD>\n<BODY>\nThe Results of your search were:<BR>"
          "<TABLE WIDTH=\"90%\" BORDER=\"2\" CELLSPACING=\"2\" CELLPADDING=\"2\">\n<TR>\n",
          stdout);
    static const struct {
        const char *label;
        int width;
        int column;
    } shown[] = {
        {"Company", 35, COMPANY}, {"Last", 25, LAST}, {"First", 25, FIRST}, {"State", 15, STATE}};
    for (int c = 0; c < 4; ++c)
        printf("<TH WIDTH=\"%d%%\" ALIGN=\"LEFT\" VALIGN=\"CENTER\">\n%s</TD>\n", shown[c].width,
               shown[c].label);
    fputs("</TR>\n", stdout);
    for (; SQL_SUCCEEDED(rc); rc = SQLFetch(stmt)) {
        fputs("<TR>\n", stdout);
        for (int c = 0; c < 4; ++c) {
            int col = shown[c].column;
            printf(cellOpen, shown[c].width);
            if (textLen[col] != SQL_NULL_DATA)
                PutEscaped(text[col]);
            fputs("</TD>\n", stdout);
        }
        fputs("</TR>\n", stdout);
    }
    if (rc != SQL_NO_DATA)
        Fail(SQL_HANDLE_STMT, stmt, "fetch");
    fputs("</TABLE>\n<HR><CENTER><FONT SIZE=-1>Customer listing floor</FONT></CENTER>"
          "</BODY></HTML>",
          stdout);

    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
