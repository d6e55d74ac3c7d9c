/*
 * Field exchange: how a recordset class names its output columns and
 * statement parameters and ties each to a member.
 *
 * Promises: a recordset's DoFieldExchange calls SetFieldType and then one
 * RFX_ function per column or parameter, in statement order; each call
 * records the name and the member in the recordset's binding list. The
 * members are the caller's and must outlive the open recordset; the
 * recordset owns the buffers the values are read into and moves each
 * record's values into the members while it fills them (see recordset.h).
 */
#ifndef ORVAK_DB_FIELDEXCHANGE_H
#define ORVAK_DB_FIELDEXCHANGE_H

#include "framework/cstring.h"

#include <cstdint>

// ODBC's type code for variable-length text (the driver manager's headers
// define it the same way), the column type RFX_Text is usually given.
#ifndef SQL_VARCHAR
#define SQL_VARCHAR 12
#endif

struct RecordsetBindings; // the binding list, private to the recordset

class CFieldExchange {
  public:
    enum FieldType : unsigned { outputColumn = 0, param = 1 };

    // Made by the recordset around its binding list.
    explicit CFieldExchange(RecordsetBindings &bindings) : m_bindings(bindings) {}

    // The bindings that follow are output columns, or statement parameters.
    void SetFieldType(unsigned fieldType) { m_nFieldType = fieldType; }
    unsigned GetFieldType() const { return m_nFieldType; }

    RecordsetBindings &Bindings() { return m_bindings; }

  private:
    RecordsetBindings &m_bindings;
    unsigned m_nFieldType = outputColumn;
};

// Bind a 32-bit signed member to the column `name` (or to the next
// parameter). A NULL value reads as 0.
void RFX_Long(CFieldExchange *pFX, const char *name, std::int32_t &value);

// Bind a text member to the column `name` (or to the next parameter). A
// value is read whole whatever its length; `maxLength` is the size it
// usually has at most (the first buffer's, which grows for a longer value)
// and a parameter's column size. A NULL value reads as empty text.
// `columnType` is the SQL type of a parameter.
void RFX_Text(CFieldExchange *pFX, const char *name, CString &value, int maxLength = 255,
              int columnType = SQL_VARCHAR, short scale = 0);

#endif
