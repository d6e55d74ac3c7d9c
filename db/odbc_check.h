/*
 * Private to the recordset: the one checked helper every ODBC call goes
 * through. Not for programs; it brings in the ODBC headers.
 */
#ifndef ORVAK_DB_ODBC_CHECK_H
#define ORVAK_DB_ODBC_CHECK_H

#include <sql.h>

// Return `rc` when it is SQL_SUCCESS, SQL_SUCCESS_WITH_INFO or SQL_NO_DATA;
// otherwise raise CDBException with the diagnostic records of `handle` (each
// "SQLSTATE xxxxx: message", one per line), or, when there are none, with
// `operation` and the return code.
SQLRETURN OdbcCheck(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char *operation);

#endif
