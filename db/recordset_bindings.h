/*
 * Private to the recordset: the binding list that field exchange fills and
 * the buffers the values of the current record are read into. Not for
 * programs; it brings in the ODBC headers.
 *
 * Ownership: the members that `member` points at belong to the recordset
 * class; the buffer of each binding belongs to the list. Once the list is
 * complete its elements never move, because the driver keeps the addresses
 * of the parameters bound with SQLBindParameter until the statement is
 * freed. Output columns are not bound: their values are read with
 * SQLGetData when they are needed.
 */
#ifndef ORVAK_DB_RECORDSET_BINDINGS_H
#define ORVAK_DB_RECORDSET_BINDINGS_H

#include "framework/cstring.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct FieldBinding {
    enum Kind { longValue, textValue };

    Kind kind = textValue;
    std::string name;       // as bound: the bracketed column name
    void *member = nullptr; // std::int32_t or CString of the recordset class
    SQLLEN maxLength = 0;   // text: the usual size of a value, the first buffer's
    SQLSMALLINT columnType = SQL_VARCHAR;
    SQLSMALLINT scale = 0;

    // Output column: the value of the record numbered `record`, once read.
    std::unique_ptr<char[]> text; // text: `capacity` bytes, grown to the longest value
    size_t capacity = 0;
    size_t length = 0; // text: bytes of the value
    bool null = false;
    bool wanted = false;      // read by name on an earlier record of this run
    unsigned long record = 0; // the record whose value is held; 0 none
    SQLINTEGER number = 0;    // long: the value; a parameter's value as bound
    std::string paramText;    // text parameter: the value as bound
    SQLLEN indicator = 0;     // parameter: length or SQL_NULL_DATA
};

struct RecordsetBindings {
    std::vector<FieldBinding> columns;
    std::vector<FieldBinding> params;
};

#endif
