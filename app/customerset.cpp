// The customer recordset: data source, table and column bindings.

#include "customerset.h"

// Supplies what the CRecordset base needs to read Customers: a connect string, a table name and an
// exchange routine tying result columns to members. ListCustomers constructs it with a null
// database, sets filter, parameter and sort, then calls Open. Those settings must precede Open,
// which builds the query from them.
ORVAK_IMPLEMENT_DYNAMIC(CCustomerset, CRecordset)

CCustomerset::CCustomerset(CDatabase *database) : CRecordset(database) {
    m_CustomerID = 0;
    // Must equal the RFX calls made under outputColumn below: one long plus fourteen texts. Adding
    // or dropping a column means changing both.
    m_nFields = 15;
    m_nDefaultType = snapshot;
}

CString CCustomerset::GetDefaultConnect() {
    return "ODBC;DSN=ORVAK";
}

CString CCustomerset::GetDefaultSQL() {
    return "[Customers]";
}

void CCustomerset::DoFieldExchange(CFieldExchange *pFX) {
    pFX->SetFieldType(CFieldExchange::outputColumn);
    RFX_Long(pFX, "[CustomerID]", m_CustomerID);
    RFX_Text(pFX, "[CompanyName]", m_CompanyName, 255, SQL_VARCHAR, 0);
    RFX_Text(pFX, "[ContactFirstName]", m_ContactFirstName, 255, SQL_VARCHAR, 0);
    RFX_Text(pFX, "[ContactLastName]", m_ContactLastName, 255, SQL_VARCHAR, 0);
    RFX_Text(pFX, "[BillingAddress]", m_BillingAddress, 255, SQL_VARCHAR, 0);
    RFX_Text(pFX, "[City]", m_City, 255, SQL_VARCHAR, 0);
    RFX_Text(pFX, "[StateOrProvince]", m_StateOrProvince, 255, SQL_VARCHAR, 0);
    RFX_Text(pFX, "[PostalCode]", m_PostalCode, 255, SQL_VARCHAR, 0);
    RFX_Text(pFX, "[Country]", m_Country, 255, SQL_VARCHAR, 0);
    RFX_Text(pFX, "[ContactTitle]", m_ContactTitle, 255, SQL_VARCHAR, 0);
    RFX_Text(pFX, "[PhoneNumber]", m_PhoneNumber, 255, SQL_VARCHAR, 0);
    RFX_Text(pFX, "[FaxNumber]", m_FaxNumber, 255, SQL_VARCHAR, 0);
    RFX_Text(pFX, "[EmailAddress]", m_EmailAddress, 255, SQL_VARCHAR, 0);
    RFX_Text(pFX, "[Notes]", m_Notes, 255, SQL_VARCHAR, 0);
    RFX_Text(pFX, "[LevelOfExperience]", m_LevelOfExperience, 255, SQL_VARCHAR, 0);
    // ListCustomers sets m_nParams to 1 together with a filter holding one "?"; without a state it
    // leaves both alone and this block is skipped.
    if (m_nParams == 1) {
        // Switches the exchange from columns to parameters, so the next call supplies the "?"
        // value instead of binding a sixteenth column.
        pFX->SetFieldType(CFieldExchange::param);
        RFX_Text(pFX, "[StateOrProvince]", m_strStateParam, 255, SQL_VARCHAR, 0);
    }
}

void CCustomerset::AssertValid() const {
    CRecordset::AssertValid();
}

void CCustomerset::Dump(CDumpContext &dc) const {
    CRecordset::Dump(dc);
}
