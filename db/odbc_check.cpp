// The checked ODBC call: failures become CDBException with the driver's words.

#include "odbc_check.h"
#include "db/dbexception.h"

#include <sqlext.h>

#include <cstdio>
#include <string>

// Hands success, success with information and no-data back to the caller, and turns any other
// return code into a throw built from the handle's diagnostic records. Call it straight after the
// ODBC call it checks, because a later call on the same handle discards those records.
SQLRETURN OdbcCheck(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char *operation) {
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA)
        return rc;
    std::string message;
    char firstState[SQL_SQLSTATE_SIZE + 1] = "";
    // A failed environment allocation leaves a null handle, which has no records to read, so the
    // fallback text below is used.
    if (handle && rc != SQL_INVALID_HANDLE) {
        for (SQLSMALLINT record = 1;; ++record) {
            SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = "";
            SQLCHAR text[SQL_MAX_MESSAGE_LENGTH] = "";
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            // A text too long for the buffer comes back cut with SQL_SUCCESS_WITH_INFO and is
            // still kept.
            SQLRETURN got = SQLGetDiagRec(handleType, handle, record, state, &native, text,
                                          sizeof text, &length);
            if (got != SQL_SUCCESS && got != SQL_SUCCESS_WITH_INFO)
                break;
            // Open's retry decision reads this state through SqlState().
            if (record == 1)
                std::snprintf(firstState, sizeof firstState, "%s", reinterpret_cast<char *>(state));
            if (!message.empty())
                message += '\n';
            message += "SQLSTATE ";
            message += reinterpret_cast<char *>(state);
            message += ": ";
            message += reinterpret_cast<char *>(text);
        }
    }
    // With SQL_ERROR (-1) and no records, this gives for example "Fetching a record failed (ODBC
    // return code -1)", and the state stays empty.
    if (message.empty()) {
        char fallback[160];
        std::snprintf(fallback, sizeof fallback, "%s failed (ODBC return code %d)", operation,
                      static_cast<int>(rc));
        message = fallback;
    }
    throw CDBException(firstState, message.c_str());
}
