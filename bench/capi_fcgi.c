/*
 * The floor below ODBC: orvak3's default listing, byte for byte, from a
 * persistent FastCGI responder (libfcgi, FCGX API) on the SQLite C API.
 * The database (ORVAK_BENCH_DB) is opened read only and the select of all
 * fifteen columns prepared once; each request steps the statement, takes
 * the text of every column of a row (as a recordset fills its members),
 * writes the four shown ones escaped and resets the statement. With
 * ORVAK_BENCH_COLUMNS=shown it takes the text of the four shown columns
 * only (as a recordset that reads by name does). SQLite runs
 * as the library is configured by default. The query string is not read.
 * A database failure ends the request with a short error notice and ends
 * the responder.
 */
#include "escape_runs.h"
#include "listing_page.h"
#include <fcgiapp.h>

#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char selectAll[] =
    "SELECT \"CustomerID\",\"CompanyName\",\"ContactFirstName\",\"ContactLastName\","
    "\"BillingAddress\",\"City\",\"StateOrProvince\",\"PostalCode\",\"Country\","
    "\"ContactTitle\",\"PhoneNumber\",\"FaxNumber\",\"EmailAddress\",\"Notes\","
    "\"LevelOfExperience\" FROM \"Customers\"";

#define COLUMNS 15

/* CompanyName's index in the result (CustomerID = 0). */
enum { COMPANY = 1 };

static const char footer[] = "Customer records are confidential. Please report errors in a "
                             "listing to the sales office.";

static void PutStream(const char *bytes, size_t size, void *context) {
    FCGX_PutStr(bytes, (int)size, (FCGX_Stream *)context);
}

/* Whether every column's text is taken, or only the shown ones'. */
static int allColumns = 1;

/* The page of one request; returns 0 when the database failed. */
static int WritePage(sqlite3 *db, sqlite3_stmt *stmt, FCGX_Stream *out) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) {
        FCGX_FPrintF(
            out,
            "Content-type: text/html; charset=utf-8\n\n<HTML><BODY>\n<H1><CENTER>Query results<HR>"
            "</CENTER></H1>No records found<BR><HR><CENTER><FONT SIZE=-1>%s</FONT>"
            "</CENTER></BODY></HTML>\n",
            footer);
        sqlite3_reset(stmt);
        return 1;
    }
    if (rc != SQLITE_ROW) {
        fprintf(stderr, "capi_fcgi: step failed: %s\n", sqlite3_errmsg(db));
        sqlite3_reset(stmt);
        return 0;
    }
    FCGX_PutS(LISTING_TITLE_START "[All]" LISTING_TABLE_START, out);
    for (int c = 0; c < 4; ++c)
        FCGX_FPrintF(out, LISTING_HEADING_CELL, listingShown[c].width, listingShown[c].label);
    FCGX_PutS("</TR>\n", out);
    for (; rc == SQLITE_ROW; rc = sqlite3_step(stmt)) {
        const unsigned char *text[COLUMNS];
        if (allColumns) {
            for (int i = 0; i < COLUMNS; ++i)
                text[i] = sqlite3_column_text(stmt, i);
        } else {
            for (int c = 0; c < 4; ++c) {
                const int column = COMPANY + listingShown[c].offset;
                text[column] = sqlite3_column_text(stmt, column);
            }
        }
        FCGX_PutS("<TR>\n", out);
        for (int c = 0; c < 4; ++c) {
            const int column = COMPANY + listingShown[c].offset;
            FCGX_FPrintF(out, LISTING_VALUE_CELL, listingShown[c].width);
            if (text[column])
                PutEscapedRuns((const char *)text[column], PutStream, out);
            FCGX_PutS("</TD>\n", out);
        }
        FCGX_PutS("</TR>\n", out);
    }
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) {
        fprintf(stderr, "capi_fcgi: step failed: %s\n", sqlite3_errmsg(db));
        return 0;
    }
    FCGX_FPrintF(out, "</TABLE>\n<HR><CENTER><FONT SIZE=-1>%s</FONT></CENTER></BODY></HTML>",
                 footer);
    return 1;
}

int main(void) {
    const char *path = getenv("ORVAK_BENCH_DB");
    if (!path) {
        fprintf(stderr, "capi_fcgi: ORVAK_BENCH_DB names no database\n");
        return 1;
    }
    const char *columns = getenv("ORVAK_BENCH_COLUMNS");
    allColumns = !(columns && strcmp(columns, "shown") == 0);
    if (FCGX_Init() != 0 || FCGX_IsCGI()) {
        fprintf(stderr, "capi_fcgi: standard input is not a FastCGI listening socket\n");
        return 1;
    }
    sqlite3 *db = NULL;
    sqlite3_stmt *stmt = NULL;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK ||
        sqlite3_prepare_v2(db, selectAll, -1, &stmt, NULL) != SQLITE_OK) {
        fprintf(stderr, "capi_fcgi: %s: %s\n", path, db ? sqlite3_errmsg(db) : "no memory");
        return 1;
    }

    FCGX_Request request;
    if (FCGX_InitRequest(&request, 0, 0) != 0)
        return 1;
    int ok = 1;
    while (ok && FCGX_Accept_r(&request) >= 0) {
        ok = WritePage(db, stmt, request.out);
        if (!ok)
            FCGX_PutS(LISTING_FAILED_PAGE, request.out);
        FCGX_Finish_r(&request);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return ok ? 0 : 1;
}
