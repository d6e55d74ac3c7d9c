/*
 * CCustomerset: the typed view of the Customers table of the data source
 * ORVAK.
 *
 * Promises: the fifteen columns are bound to members in table order, and the
 * state filter's one parameter to m_strStateParam while m_nParams is 1. The
 * object owns its members; the recordset base owns the connection it opens.
 */
#ifndef ORVAK_APP_CUSTOMERSET_H
#define ORVAK_APP_CUSTOMERSET_H

#include "db/recordset.h"

#include <cstdint>

class CCustomerset : public CRecordset {
    ORVAK_DECLARE_DYNAMIC(CCustomerset)
  public:
    explicit CCustomerset(CDatabase *database = nullptr);
    ~CCustomerset() override = default;

    std::int32_t m_CustomerID;
    CString m_CompanyName;
    CString m_ContactFirstName;
    CString m_ContactLastName;
    CString m_BillingAddress;
    CString m_City;
    CString m_StateOrProvince;
    CString m_PostalCode;
    CString m_Country;
    CString m_ContactTitle;
    CString m_PhoneNumber;
    CString m_FaxNumber;
    CString m_EmailAddress;
    CString m_Notes;
    CString m_LevelOfExperience;

    CString m_strStateParam; // bound while m_nParams is 1

    CString GetDefaultConnect() override;
    CString GetDefaultSQL() override;
    void DoFieldExchange(CFieldExchange *pFX) override;

    void AssertValid() const override;
    void Dump(CDumpContext &dc) const override;
};

#endif
