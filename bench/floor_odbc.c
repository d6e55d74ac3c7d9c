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
#include "listing_page.h"
#include "odbc_peer.h"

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

static void Fail(SQLSMALLINT type, SQLHANDLE handle, const char *what) {
    OdbcDiagnose("floor_odbc", type, handle, what);
    printf("Content-type: text/html; "
           "charset=utf-8\n\n<HTML><BODY>\n<H1><CENTER>Error<HR></CENTER></H1>"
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
    CHECK(OdbcConnect(&env, &dbc), SQL_HANDLE_DBC, dbc, "connect");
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
        fputs("Content-type: text/html; charset=utf-8\n\n<HTML><BODY>\n<H1><CENTER>Query "
              "results<HR></CENTER>"
              "</H1>No records found<BR></BODY></HTML>\n",
              stdout);
        return 0;
    }
    CHECK(rc, SQL_HANDLE_STMT, stmt, "fetch");

    fputs(LISTING_TITLE_START, stdout);
    PutEscaped(filtered ? state : "[All]");
    fputs(LISTING_TABLE_START, stdout);
    for (int c = 0; c < 4; ++c)
        printf(LISTING_HEADING_CELL, listingShown[c].width, listingShown[c].label);
    fputs("</TR>\n", stdout);
    for (; SQL_SUCCEEDED(rc); rc = SQLFetch(stmt)) {
        fputs("<TR>\n", stdout);
        for (int c = 0; c < 4; ++c) {
            int col = listingShown[c].offset;
            printf(LISTING_VALUE_CELL, listingShown[c].width);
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
