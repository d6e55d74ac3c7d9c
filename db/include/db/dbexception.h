/*
 * CDBException: a failure of the data source, raised by the recordset.
 *
 * Promises: the message carries what the driver manager and the driver said
 * (one line per diagnostic record, each with its SQLSTATE), or, for a misuse
 * of the recordset, a plain description. Thrown by value; owns copies of its
 * texts.
 */
#ifndef ORVAK_DB_DBEXCEPTION_H
#define ORVAK_DB_DBEXCEPTION_H

#include "framework/cstring.h"

#include <exception>

class CDBException : public std::exception {
  public:
    // `sqlState` is the five-character SQLSTATE of the first diagnostic
    // record, or empty when the failure did not come from the data source.
    CDBException(const char *sqlState, const char *message)
        : m_strSqlState(sqlState), m_strError(message) {}

    // Copy the message into `buffer`, cut to `size` - 1 characters and
    // terminated; writes nothing when `size` is 0. Non-zero when anything was
    // copied. The help context, when asked for, is always 0.
    int GetErrorMessage(char *buffer, unsigned size, unsigned *helpContext = nullptr) const;

    const char *SqlState() const { return m_strSqlState; }
    const char *what() const noexcept override { return m_strError; }

  private:
    CString m_strSqlState;
    CString m_strError;
};

#endif
