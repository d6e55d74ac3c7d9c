/* The bench's ODBC peers: connecting to the data source ORVAK, and the first
   diagnostic of a failed call said on standard error. */
#ifndef ORVAK_BENCH_ODBC_PEER_H
#define ORVAK_BENCH_ODBC_PEER_H

#include <sql.h>
#include <sqlext.h>
#include <stdio.h>

static void OdbcDiagnose(const char *program, SQLSMALLINT type, SQLHANDLE handle,
                         const char *what) {
    SQLCHAR state[6] = "", message[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
    fprintf(stderr, "%s: %s failed: %s %s\n", program, what, state, message);
}

/* An ODBC 3 environment and a connection to DSN=ORVAK; what SQLDriverConnect
   returned. */
static SQLRETURN OdbcConnect(SQLHENV *env, SQLHDBC *dbc) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env);
    SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, *env, dbc);
    return SQLDriverConnect(*dbc, NULL, (SQLCHAR *)"DSN=ORVAK", SQL_NTS, NULL, 0, NULL,
                            SQL_DRIVER_NOPROMPT);
}

#endif
