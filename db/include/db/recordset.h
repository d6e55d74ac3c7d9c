/*
 * CRecordset: the recordset base over the ODBC driver manager.
 *
 * Promises: Open connects with the text of GetDefaultConnect (its "ODBC;"
 * prefix dropped, no prompt), builds
 *   SELECT <bound columns> FROM <GetDefaultSQL> [WHERE m_strFilter] [ORDER BY m_strSort]
 * with the data source's identifier quote in place of the square brackets,
 * binds the parameters (values never enter the statement text), executes it
 * and stands on the first record. Rows are read through a forward-only
 * cursor one at a time into buffers of this object, so memory does not grow
 * with the result; MoveFirst after a move executes the statement again.
 * Every value is read whole, however long: a text longer than the length
 * its RFX_Text call gives is not cut (the buffer grows to the longest value
 * read, and no further).
 *
 * Values are asked of the driver only when they are read. A column's value
 * is read the first time the current record's value is needed, by
 * GetFieldValue or by filling the members, and is kept until the next move.
 * The members: while FillsMembers() (the default), Open and every move put
 * the new record's values into every bound member. A
 * program that reads its values by name only turns that off with
 * FillMembers(false): from then on no member is written and the driver
 * converts and copies only the columns asked for by name; the members are
 * emptied at once (empty text, 0) and stay so, so that an unread member
 * never holds a record other than the current one. FillMembers(true) puts
 * the current record's values into them at once and on every move after.
 * The setting stays with the object across Close and Open. A driver that
 * reads a row's columns only in their order is asked for every column up to
 * the one wanted.
 *
 * Every bound column must come back under its own name (the bracketed name,
 * ASCII case-insensitive), else Open raises. Each call that waits on the
 * data source is bounded by ORVAK_STATEMENT_TIMEOUT (the driver's query
 * timeout; on a kept connection also a watch of the recordset's own). Every
 * failure of the data source raises CDBException.
 *
 * Owns: the statement and the fetch and parameter buffers, and a share of
 * its connection (environment and connection handle), released by Close and
 * by the destructor, which never throw. The bound members belong to the
 * derived class. While KeepConnection is on, one connection is kept for the
 * next Open with the same connect text, lent to one recordset at a time and
 * not lent once its data source's file has changed; the last user ends its
 * transaction. A connection that failed, or that KeepConnection(false)
 * lets go, is not lent again and is freed when the recordset using it
 * closes, so that no recordset loses its rows to another's failure.
 */
#ifndef ORVAK_DB_RECORDSET_H
#define ORVAK_DB_RECORDSET_H

#include "db/dbexception.h"
#include "db/fieldexchange.h"
#include "framework/cstring.h"
#include "framework/object.h"

#include <memory>

class CDatabase; // a shared connection; this platform opens its own instead

// Open with the recordset's m_nDefaultType.
const unsigned AFX_DB_USE_DEFAULT_TYPE = 0xFFFFFFFFu;

class CRecordset : public CObject {
    ORVAK_DECLARE_DYNAMIC(CRecordset)
  public:
    // Every type reads through a forward-only cursor; a snapshot's MoveFirst
    // is served by executing the statement again.
    enum OpenType : unsigned { dynaset, snapshot, forwardOnly, dynamic };
    enum OpenOptions : unsigned long { none = 0 };

    // Only a null database is supported: Open makes and owns its connection.
    explicit CRecordset(CDatabase *database = nullptr);
    ~CRecordset() override;
    CRecordset(const CRecordset &) = delete;
    CRecordset &operator=(const CRecordset &) = delete;

    // `sql`, when given, stands in place of GetDefaultSQL() as the table text.
    // True on success; every failure raises CDBException and leaves the
    // recordset closed.
    virtual bool Open(unsigned openType = AFX_DB_USE_DEFAULT_TYPE, const char *sql = nullptr,
                      unsigned long options = none);
    virtual void Close();
    bool IsOpen() const;

    // Keep one connection open across recordsets (a program that serves
    // many requests) or, with false, let the kept one go (it closes when the
    // recordset still using it closes) and return to a connection per Open.
    static void KeepConnection(bool keep);

    // True when there is no current record (also while closed).
    bool IsEOF() const;
    void MoveFirst();
    void MoveNext();

    // The current record's value of the result-set column `name` (ASCII
    // case-insensitive) as text, whole: empty for NULL, decimal for a
    // number. Any column, in any order, whether or not the members are
    // filled. Raises CDBException for an unknown name or without a current
    // record.
    void GetFieldValue(const char *name, CString &value);

    // Whether the bound members take each record's values (see above).
    // FillMembers(true) on a current record reads its values into them at
    // once, and raises CDBException as a move does.
    void FillMembers(bool fill);
    bool FillsMembers() const;

    // The statement text of the last Open, as sent to the data source.
    const CString &GetSQL() const;

    virtual CString GetDefaultConnect();
    virtual CString GetDefaultSQL();
    virtual void DoFieldExchange(CFieldExchange *pFX);

    void AssertValid() const override;
    void Dump(CDumpContext &dc) const override;

    unsigned m_nFields = 0;
    unsigned m_nParams = 0;
    unsigned m_nDefaultType = snapshot;
    CString m_strFilter;
    CString m_strSort;

  protected:
    CDatabase *m_pDatabase;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

struct SettingsTable;

/* The recordset's settings (framework/settings.h): ORVAK_STATEMENT_TIMEOUT,
 * ORVAK_CONNECT_RETRY and ORVAK_LOGIN_TIMEOUT. Open throws a CDBException naming one whose
 * value does not parse or is out of bounds, before it connects. */
const SettingsTable &RecordsetSettings();

#endif
