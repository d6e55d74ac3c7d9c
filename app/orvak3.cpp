// The customer listing: program entry, the listing page and the renderer
// that turns a recordset into table rows.

#include "cgi/fastcgi.h"
#include "cgi/html.h"
#include "cgi/input.h"
#include "customerset.h"
#include "platform/ascii.h"
#include "platform/winapp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <unistd.h>

// One column of a table rendered from a recordset. A list ends with an entry
// whose fieldName is null.
struct ColumnSpec {
    const char *fieldName; // result-set column that fills the data cells
    const char *label;     // header cell text
    int width;             // positive percent, negative pixels, 0 none
    int align;             // an HtmlAlign code
    int valign;            // an HtmlVAlign code
};

void ListCustomers(const char *state, const char *orderBy);
void WriteRecordsetTable(CRecordset &recordset, const ColumnSpec *columns);

namespace {

CWinApp theApp;

const char FOOTER[] = "Customer records are confidential. Please report errors in a listing "
                      "to the sales office.";

// The names a sort may be given by, as the result set reports them.
const char *const SORT_COLUMNS[] = {
    "CustomerID",  "CompanyName",     "ContactFirstName", "ContactLastName", "BillingAddress",
    "City",        "StateOrProvince", "PostalCode",       "Country",         "ContactTitle",
    "PhoneNumber", "FaxNumber",       "EmailAddress",     "Notes",           "LevelOfExperience",
};

// The column a sort value names, or null when it names none.
const char *SortColumn(const char *orderBy) {
    if (!orderBy)
        return nullptr;
    for (const char *name : SORT_COLUMNS) {
        if (AsciiEqualNoCase(orderBy, name))
            return name;
    }
    return nullptr;
}

// An escaped copy for the page title, made in one buffer of the escaper's
// worst case so that a long value costs one allocation; the out-of-memory
// page when there is no memory for it.
using EscapedText = std::unique_ptr<char, decltype(&std::free)>;

EscapedText EscapedCopy(const char *text, CRecordset &open) {
    char *copy = static_cast<char *>(std::malloc(HtmlEscapedSize(std::strlen(text))));
    if (!copy) {
        open.Close(); // the error page does not return
        HtmlErrorPage("Error", "Out of memory");
    }
    return EscapedText(HtmlEscape(copy, text), std::free);
}

// The error page for a failed open: the message (at most 1023 characters)
// shown as text.
[[noreturn]] void DatabaseErrorPage(const CDBException &e) {
    char message[1024];
    e.GetErrorMessage(message, sizeof message);
    char shown[HtmlEscapedSize(sizeof message)];
    HtmlErrorPage("Error", "%s", HtmlEscape(shown, message));
}

// The data source failed between two rows: the table is closed and the page
// says how far the listing got and why it stopped, so the reader never gets a
// cut-off page.
void EndTableEarly(const char *why) {
    HtmlEndTable();
    HtmlPrintf("The listing stopped early: ");
    HtmlWriteEscaped(why);
    HtmlPrintf("<BR>\n");
}

// A bigger buffer saves write calls on a long listing. Set before anything is
// written; a terminal keeps its usual buffering.
void UseLargeOutputBuffer() {
    if (!isatty(1))
        std::setvbuf(stdout, nullptr, _IOFBF, 64 * 1024);
}

} // namespace

void WriteRecordsetTable(CRecordset &recordset, const ColumnSpec *columns) {
    HtmlBeginRow();
    for (const ColumnSpec *c = columns; c->fieldName; ++c) {
        HtmlBeginCell(c->width, c->align, c->valign, 0, 1);
        HtmlPrintf("%s", c->label);
        HtmlEndCell();
    }
    HtmlEndRow();

    CString value;
    recordset.MoveFirst();
    while (!recordset.IsEOF()) {
        HtmlBeginRow();
        for (const ColumnSpec *c = columns; c->fieldName; ++c) {
            HtmlBeginCell(c->width, c->align, c->valign, 0, 0);
            try {
                recordset.GetFieldValue(c->fieldName, value);
            } catch (const CDBException &) {
                value.Format("Bad fieldname: %s", c->fieldName);
            }
            HtmlWriteEscaped(value);
            HtmlEndCell();
        }
        HtmlEndRow();
        recordset.MoveNext();
    }
}

void ListCustomers(const char *state, const char *orderBy) {
    CCustomerset customers(nullptr);
    if (state && *state) {
        customers.m_strStateParam = state;
        customers.m_nParams = 1;
        customers.m_strFilter = "[StateOrProvince] = ?";
    }
    if (const char *column = SortColumn(orderBy)) {
        CString sort;
        sort.Format("[%s]", column);
        customers.m_strSort = sort;
    }

    try {
        customers.Open(AFX_DB_USE_DEFAULT_TYPE, nullptr, 0);
    } catch (const CDBException &e) {
        DatabaseErrorPage(e);
    } catch (const std::exception &) {
        HtmlErrorPage("Error", "Out of memory opening the customer list");
    }
    if (customers.IsEOF()) {
        // The error page does not return: the connection is closed first.
        customers.Close();
        HtmlErrorPage("Query results", "No records found<BR>");
    }

    const ColumnSpec columns[] = {
        {"CompanyName", "Company", 35, HTML_ALIGN_LEFT, HTML_VALIGN_CENTER},
        {"ContactLastName", "Last", 25, HTML_ALIGN_LEFT, HTML_VALIGN_CENTER},
        {"ContactFirstName", "First", 25, HTML_ALIGN_LEFT, HTML_VALIGN_CENTER},
        {"StateOrProvince", "State", 15, HTML_ALIGN_LEFT, HTML_VALIGN_CENTER},
        {nullptr, nullptr, 0, HTML_ALIGN_NONE, HTML_VALIGN_NONE},
    };

    {
        EscapedText shownState = EscapedCopy(state ? state : "[All]", customers);
        EscapedText shownOrderBy = EscapedCopy(orderBy ? orderBy : "[Default]", customers);
        HtmlBeginPage(nullptr, "Customer Listing - State=%s  OrderBy=%s", shownState.get(),
                      shownOrderBy.get());
    }
    HtmlPrintf("The Results of your search were:<BR>");
    HtmlBeginTable(90, 2, 2, 2);
    try {
        WriteRecordsetTable(customers, columns);
        HtmlEndTable();
    } catch (const CDBException &e) {
        EndTableEarly(e.what());
    } catch (const std::exception &) {
        EndTableEarly("out of memory");
    }
    HtmlEndPage();
}

// One request, from its input to the end of its page.
void AnswerRequest() {
    HtmlSetFooter(FOOTER);
    CgiReadInput();
    const char *state = CgiGetField("State");
    const char *orderBy = CgiGetField("OrderBy");
    ListCustomers(state, orderBy);
}

int main(int argc, char **argv, char **envp) {
    (void)envp;
    // Started by a FastCGI process manager: requests are answered in a loop
    // on one kept connection. The argument vector is the manager's, so -I
    // and -O do not apply, and standard output is not the response.
    if (CgiIsFastCgi()) {
        CRecordset::KeepConnection(true);
        int status = CgiServeFastCgi(AnswerRequest);
        CRecordset::KeepConnection(false);
        return status;
    }
    int status = 0;
    if (!AfxWinInit(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), 0)) {
        std::fputs("Fatal Error: MFC initialization failed\n", stderr);
        std::fflush(stderr);
        status = 1;
    } else {
        UseLargeOutputBuffer();
        HtmlSetFooter(FOOTER);
        CgiParseCommandLine(argc, argv);
        CgiReadInput();
        const char *state = CgiGetField("State");
        const char *orderBy = CgiGetField("OrderBy");
        ListCustomers(state, orderBy);
    }
    return status;
}
