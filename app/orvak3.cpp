// The customer listing: program entry, the listing page and the renderer
// that turns a recordset into table rows.

#include "cgi/fastcgi.h"
#include "cgi/html.h"
#include "cgi/input.h"
#include "cgi/request.h"
#include "customerset.h"
#include "framework/ascii.h"
#include "framework/utf8.h"
#include "framework/winapp.h"
#include "listing_modern.h"
#include "program_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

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

// An escaped copy for the page title, made in one buffer of the escaper's
// worst case so that a long value costs one allocation; the out-of-memory
// page when there is no memory for it.
using EscapedText = std::unique_ptr<char, decltype(&std::free)>;

EscapedText EscapedCopy(const char *text) {
    char *copy = static_cast<char *>(std::malloc(HtmlEscapedSize(std::strlen(text))));
    if (!copy)
        HtmlErrorPage("Error", "Out of memory");
    return EscapedText(HtmlEscape(copy, text), std::free);
}

// Whether a failure's page shows its detail (the driver's words, which may
// name the host, the port, the database and the login): unless the
// process setting ORVAK_ERROR_DETAIL turns it off; the log line keeps the
// detail either way.
bool ShowsFailureDetail() {
    return ProgramSetting(SETTING_ERROR_DETAIL) != 0;
}

// What a visitor is told instead of a failure's detail, by its status.
const char *PlainMessage(int status) {
    switch (status) {
    case 503:
        return "The customer list is not available at the moment. Please try again later.";
    case 400:
        return "The request cannot be answered: a value in it is not valid.";
    default:
        return "The customer list cannot be shown.";
    }
}

// The "Error" page showing `text` (at most 1023 characters) as text, or a
// plain message for `status` when failure detail stays off the page.
[[noreturn]] void ErrorPageShowing(const char *text, int status = 500) {
    char cut[1024];
    std::snprintf(cut, sizeof cut, "%s", text);
    HtmlSetErrorStatus(status);
    if (!ShowsFailureDetail()) {
        HtmlSetErrorDetail(cut);
        HtmlErrorPage("Error", "%s", PlainMessage(status));
    }
    HtmlErrorPageShowing("Error", "%s", cut);
}

// The error page for a failed open: the database's message shown as text,
// with the status of who failed by its SQLSTATE.
[[noreturn]] void DatabaseErrorPage(const CDBException &e) {
    char message[1024];
    e.GetErrorMessage(message, sizeof message);
    ErrorPageShowing(message, HtmlStatusOfSqlState(e.SqlState()));
}

const size_t STATE_COLUMN_LENGTH = 255; // characters of StateOrProvince

// Whether a State can be a value of the StateOrProvince column at all: in
// the charset the pages name (so the one the browser sent the form in) when
// that is UTF-8, and no longer than the column.
bool StateCanBeAValue(const char *state) {
    size_t characters = std::strlen(state);
    const char *charset = HtmlCharset();
    if (AsciiEqualNoCase(charset, "utf-8") || AsciiEqualNoCase(charset, "utf8")) {
        if (!Utf8Valid(state, &characters))
            return false;
    }
    return characters <= STATE_COLUMN_LENGTH;
}

// The answer to a request that no customer matches.
[[noreturn]] void NoRecordsPage() {
    HtmlSetErrorStatus(200); // an empty result is an answer, not a failure
    HtmlErrorPage("Query results", "No records found<BR>");
}

// The data source failed between two rows: the table is closed and the page
// says how far the listing got and why it stopped, so the reader never gets a
// cut-off page.
void EndTableEarly(const char *why) {
    CgiLogFailure("The listing stopped early: %s", why);
    HtmlEndTable();
    HtmlPrintf("The listing stopped early: ");
    HtmlWriteEscaped(ShowsFailureDetail() ? why : "the customer list could not be read.");
    HtmlPrintf("<BR>\n");
}

const char USAGE[] =
    "Usage: orvak3 [-I<file>] [-O<file>]\n"
    "A CGI program: a web server starts it for every request (or, with a listening\n"
    "socket on standard input, a FastCGI process manager starts it once) and it\n"
    "writes the customer listing of the ODBC data source ORVAK as an HTML page.\n"
    "  -I<file>   read the request from <file> (form-urlencoded) instead of the\n"
    "             CGI environment\n"
    "  -O<file>   write the response to <file> instead of standard output\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "See orvak3(1).\n";

// --help or --version as the one argument of a command line: the text it
// asks for on standard output and true. Never under a web server, where the
// argument vector can hold parts of a query string.
bool AnswerInfoOption(int argc, char **argv) {
    if (argc != 2 || std::getenv("GATEWAY_INTERFACE"))
        return false;
    if (std::strcmp(argv[1], "--help") == 0)
        std::fputs(USAGE, stdout);
    else if (std::strcmp(argv[1], "--version") == 0)
        std::fputs("orvak3 " ORVAK_VERSION "\n", stdout);
    else
        return false;
    return true;
}

} // namespace

const char *SortColumn(const char *orderBy) {
    if (!orderBy)
        return nullptr;
    for (const char *name : SORT_COLUMNS) {
        if (AsciiEqualNoCase(orderBy, name))
            return name;
    }
    return nullptr;
}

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
    // A client that went away reads no more rows.
    while (!recordset.IsEOF() && !HtmlOutputFailed()) {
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
    // A State that no row can hold is answered before any SQL runs: the
    // data source would refuse it, or cut it to match another one.
    if (state && *state && !StateCanBeAValue(state))
        NoRecordsPage();
    if (HtmlPageStyle() == HTML_STYLE_MODERN)
        return ListCustomersModern(state, orderBy);
    CCustomerset customers(nullptr);
    // The table reads its values by name: the driver is asked only for the
    // columns it shows.
    customers.FillMembers(false);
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

    // The error pages end the request by unwinding: the recordset closes
    // itself and its connection on the way out.
    try {
        customers.Open(AFX_DB_USE_DEFAULT_TYPE, nullptr, 0);
    } catch (const CDBException &e) {
        DatabaseErrorPage(e);
    } catch (const std::bad_alloc &) {
        HtmlErrorPage("Error", "Out of memory opening the customer list");
    } catch (const std::exception &e) {
        ErrorPageShowing(e.what());
    }
    if (customers.IsEOF())
        NoRecordsPage();

    const ColumnSpec columns[] = {
        {"CompanyName", "Company", 35, HTML_ALIGN_LEFT, HTML_VALIGN_CENTER},
        {"ContactLastName", "Last", 25, HTML_ALIGN_LEFT, HTML_VALIGN_CENTER},
        {"ContactFirstName", "First", 25, HTML_ALIGN_LEFT, HTML_VALIGN_CENTER},
        {"StateOrProvince", "State", 15, HTML_ALIGN_LEFT, HTML_VALIGN_CENTER},
        {nullptr, nullptr, 0, HTML_ALIGN_NONE, HTML_VALIGN_NONE},
    };

    {
        EscapedText shownState = EscapedCopy(state ? state : "[All]");
        EscapedText shownOrderBy = EscapedCopy(orderBy ? orderBy : "[Default]");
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
    } catch (const std::bad_alloc &) {
        EndTableEarly("out of memory");
    } catch (const std::exception &e) {
        EndTableEarly(e.what());
    }
    HtmlEndPage();
}

// One request, from its input to the end of its page, in either run mode.
void AnswerRequest() {
    HtmlSetFooter(FOOTER);
    CgiReadInput();
    const char *state = CgiGetField("State");
    const char *orderBy = CgiGetField("OrderBy");
    ListCustomers(state, orderBy);
}

int main(int argc, char **argv, char **envp) {
    (void)envp;
    // Started by a FastCGI process manager, requests are answered in a loop
    // on one kept connection; the argument vector is the manager's, so -I
    // and -O do not apply there.
    const bool persistent = CgiIsFastCgi();
    if (!persistent && AnswerInfoOption(argc, argv))
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    if (!persistent && !AfxWinInit(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), 0)) {
        std::fputs("Fatal Error: MFC initialization failed\n", stderr);
        std::fflush(stderr);
        return 1;
    }
    // The program's and the recordset's settings are checked with the
    // library's before any request: a worker with one that does not parse does not start.
    static const SettingsTable *const settings[] = {&ProgramSettings(), &RecordsetSettings(),
                                                    nullptr};
    CgiUseSettings(settings);
    CRecordset::KeepConnection(persistent);
    int status = CgiServe(argc, argv, AnswerRequest);
    CRecordset::KeepConnection(false);
    return status;
}
