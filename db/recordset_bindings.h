/*
 * Private to the recordset: the binding list that field exchange fills and
 * the buffers the driver fetches into. Not for programs; it brings in the
 * ODBC headers.
 *
 * Ownership: the members that `member` points at belong to the recordset
 * class; the buffer and indicator of each binding belong to the list. Once
 * the list is complete its elements never move, because the driver keeps the
 * addresses bound with SQLBindCol and SQLBindParameter until the statement
 * is freed.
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
    SQLLEN maxLength = 0;   // text: the most bytes kept of a value
    SQLSMALLINT columnType = SQL_VARCHAR;
    SQLSMALLINT scale = 0;

    std::unique_ptr<char[]> text; // text: maxLength + 1 bytes
    SQLINTEGER number = 0;        // long: the fetched value
    std::string paramText;        // text parameter: the value as bound
    SQLLEN indicator = 0;         // length or SQL_NULL_DATA

    // Bytes of the fetched text value, cut to the buffer.
    size_t TextLength() const;
};

struct RecordsetBindings {
    std::vector<FieldBinding> columns;
    std::vector<FieldBinding> params;
};

#endif
