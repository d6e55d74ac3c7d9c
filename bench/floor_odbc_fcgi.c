/*
 * The floor of a persistent listing over ODBC: floor_odbc's page as a
 * FastCGI responder (libfcgi, FCGX API), started by the process manager
 * with the listening socket on standard input. The connection to ORVAK, the
 * prepared select of all customers and its fifteen bound columns are made
 * once; each request executes the statement, reads the rows with SQLFetch,
 * writes the page through the request's output stream and closes the
 * cursor. FLOOR_ROWSET (1 to 100, default 1) sets how many rows each
 * SQLFetch brings (a block fetch into column-wise bound arrays). The query string is not read:
 * every request gets the default listing. A database failure ends the request's output with a short
 * error notice and ends the responder, so that the manager starts a fresh one.
 */
#include "escape_runs.h"
#include "listing_page.h"
#include "odbc_peer.h"
#include <fcgiapp.h>

#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TEXT_SIZE 256 /* 255 characters and the NUL, as the listing binds them */
#define TEXT_COLUMNS 14
#define MAX_ROWSET 100

static const char selectAll[] =
    "SELECT \"CustomerID\",\"CompanyName\",\"ContactFirstName\",\"ContactLastName\","
    "\"BillingAddress\",\"City\",\"StateOrProvince\",\"PostalCode\",\"Country\","
    "\"ContactTitle\",\"PhoneNumber\",\"FaxNumber\",\"EmailAddress\",\"Notes\","
    "\"LevelOfExperience\" FROM \"Customers\"";

/* Column-wise bound arrays: row i of a block in element i. */
static SQLINTEGER id[MAX_ROWSET];
static SQLLEN idLen[MAX_ROWSET];
static char text[TEXT_COLUMNS][MAX_ROWSET][TEXT_SIZE];
static SQLLEN textLen[TEXT_COLUMNS][MAX_ROWSET];
static SQLULEN fetched;

static void Diagnose(SQLSMALLINT type, SQLHANDLE handle, const char *what) {
    OdbcDiagnose("floor_odbc_fcgi", type, handle, what);
}

static void PutStream(const char *bytes, size_t size, void *context) {
    FCGX_PutStr(bytes, (int)size, (FCGX_Stream *)context);
}

/* Write `value` with "<", ">", "&", the double quote and line breaks escaped. */
static void PutEscaped(const char *value, FCGX_Stream *out) {
    PutEscapedRuns(value, PutStream, out);
}

/* The page of one request; returns 0 when the database failed. */
static int WritePage(SQLHSTMT stmt, FCGX_Stream *out) {
    if (!SQL_SUCCEEDED(SQLExecute(stmt))) {
        Diagnose(SQL_HANDLE_STMT, stmt, "execute");
        return 0;
    }
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) {
        FCGX_PutS(
            "Content-type: text/html; charset=utf-8\n\n<HTML><BODY>\n<H1><CENTER>Query results<HR>"
            "</CENTER></H1>No records found<BR></BODY></HTML>\n",
            out);
        SQLCloseCursor(stmt);
        return 1;
    }
    if (!SQL_SUCCEEDED(rc)) {
        Diagnose(SQL_HANDLE_STMT, stmt, "fetch");
        return 0;
    }
    FCGX_PutS(LISTING_TITLE_START "[All]" LISTING_TABLE_START, out);
    for (int c = 0; c < 4; ++c)
        FCGX_FPrintF(out, LISTING_HEADING_CELL, listingShown[c].width, listingShown[c].label);
    FCGX_PutS("</TR>\n", out);
    for (; SQL_SUCCEEDED(rc); rc = SQLFetch(stmt)) {
        for (SQLULEN row = 0; row < fetched; ++row) {
            FCGX_PutS("<TR>\n", out);
            for (int c = 0; c < 4; ++c) {
                int col = listingShown[c].offset;
                FCGX_FPrintF(out, LISTING_VALUE_CELL, listingShown[c].width);
                if (textLen[col][row] != SQL_NULL_DATA)
                    PutEscaped(text[col][row], out);
                FCGX_PutS("</TD>\n", out);
            }
            FCGX_PutS("</TR>\n", out);
        }
    }
    if (rc != SQL_NO_DATA) {
        Diagnose(SQL_HANDLE_STMT, stmt, "fetch");
        return 0;
    }
    FCGX_PutS("</TABLE>\n<HR><CENTER><FONT SIZE=-1>Customer listing floor</FONT></CENTER>"
              "</BODY></HTML>",
              out);
    SQLCloseCursor(stmt);
    return 1;
}

int main(void) {
    if (FCGX_Init() != 0 || FCGX_IsCGI()) {
        fprintf(stderr, "floor_odbc_fcgi: standard input is not a FastCGI listening socket\n");
        return 1;
    }
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT stmt;
    if (!SQL_SUCCEEDED(OdbcConnect(&env, &dbc))) {
        Diagnose(SQL_HANDLE_DBC, dbc, "connect");
        return 1;
    }
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    const char *setting = getenv("FLOOR_ROWSET");
    long rowset = setting ? strtol(setting, NULL, 10) : 1;
    if (rowset < 1 || rowset > MAX_ROWSET) {
        fprintf(stderr, "floor_odbc_fcgi: FLOOR_ROWSET must be 1 to %d\n", MAX_ROWSET);
        return 1;
    }
    int ok = SQL_SUCCEEDED(
                 SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0)) &&
             SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rowset, 0)) &&
             SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)) &&
             SQL_SUCCEEDED(SQLPrepare(stmt, (SQLCHAR *)selectAll, SQL_NTS)) &&
             SQL_SUCCEEDED(SQLBindCol(stmt, 1, SQL_C_SLONG, id, 0, idLen));
    for (int c = 0; ok && c < TEXT_COLUMNS; ++c)
        ok = SQL_SUCCEEDED(
            SQLBindCol(stmt, (SQLUSMALLINT)(c + 2), SQL_C_CHAR, text[c], TEXT_SIZE, textLen[c]));
    if (!ok) {
        Diagnose(SQL_HANDLE_STMT, stmt, "prepare");
        return 1;
    }

    FCGX_Request request;
    if (FCGX_InitRequest(&request, 0, 0) != 0)
        return 1;
    while (ok && FCGX_Accept_r(&request) >= 0) {
        ok = WritePage(stmt, request.out);
        if (!ok)
            FCGX_PutS(LISTING_FAILED_PAGE, request.out);
        FCGX_Finish_r(&request);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
