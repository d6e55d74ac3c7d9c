// The customer listing in the modern page style: the page with its heading,
// sort links and paging links, and the statements that read one page of
// rows by its keyset position.

#include "listing_modern.h"

#include "cgi/html.h"
#include "cgi/input.h"
#include "cgi/request.h"
#include "customerset.h"
#include "program_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {

// Where the search form is, as the shipped web server configurations serve
// it, unless ORVAK_SEARCH_URL says otherwise.
const char DEFAULT_SEARCH_URL[] = "/orvak3/";

// The columns the page shows, in page order, with how the heading names a
// sort by each.
struct ShownColumn {
    const char *column;
    const char *label;
    const char *phrase;
};
const ShownColumn SHOWN[] = {
    {"CompanyName", "Company", "company"},
    {"ContactLastName", "Last", "last name"},
    {"ContactFirstName", "First", "first name"},
    {"StateOrProvince", "State", "state or province"},
};

const char *SortPhrase(const char *column) {
    if (!column || std::strcmp(column, "CustomerID") == 0)
        return "customer number";
    for (const ShownColumn &c : SHOWN) {
        if (std::strcmp(column, c.column) == 0)
            return c.phrase;
    }
    return column;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The rows a page shows: ORVAK_PAGE_ROWS, 0 (unset, empty or 0) for all.
long PageRows() {
    return ProgramSetting(SETTING_PAGE_ROWS);
}

// A keyset position: the row next to the page, by its key and, in a sort by
// a text column, its value there (empty: the rows without one).
struct Position {
    bool given = false;
    std::int32_t key = 0;
    std::string value;
};

Position ReadPosition(const char *keyField, const char *valueField) {
    Position position;
    const char *key = CgiGetField(keyField);
    if (!key)
        return position;
    char *end = nullptr;
    errno = 0;
    const long long number = std::strtoll(key, &end, 10);
    if (!(IsDigit(key[0]) || (key[0] == '-' && IsDigit(key[1]))) || errno != 0 || *end != '\0' ||
        number < INT32_MIN || number > INT32_MAX)
        HtmlErrorPageShowing("Error", "Bad page position: %s", key);
    position.given = true;
    position.key = static_cast<std::int32_t>(number);
    if (const char *value = CgiGetField(valueField))
        position.value = value;
    return position;
}

// Which rows a statement reads. A sort by a text column lists the rows with
// a value first, by (value, key), then those without one (NULL or empty)
// by key: the same order on every data source, whichever end it sorts
// NULL to, and each part is one range of an index on (column, key).
enum class Part { Valued, Blank, Keyed };

// The customer recordset with the statement parameters of a page: the State
// and the position, bound in the order their markers stand in the filter.
class CCustomerPage : public CCustomerset {
  public:
    CCustomerPage() : CCustomerset(nullptr) {}

    void ClearParams() {
        m_nParams = 0;
        m_texts = 0;
    }
    void AddText(const std::string &value) {
        m_text[m_texts++] = value.c_str();
        m_kind[m_nParams++] = 't';
    }
    void AddKey(std::int32_t key) {
        m_key = key;
        m_kind[m_nParams++] = 'k';
    }

    void DoFieldExchange(CFieldExchange *pFX) override {
        // The base binds the columns, and its own parameter only when it
        // is the one.
        const unsigned params = m_nParams;
        m_nParams = 0;
        CCustomerset::DoFieldExchange(pFX);
        m_nParams = params;
        if (params == 0)
            return;
        pFX->SetFieldType(CFieldExchange::param);
        int text = 0;
        for (unsigned i = 0; i < params; ++i) {
            if (m_kind[i] == 'k')
                RFX_Long(pFX, "[CustomerID]", m_key);
            else
                RFX_Text(pFX, "[Position]", m_text[text++], 255, SQL_VARCHAR, 0);
        }
    }

  private:
    CString m_text[3];
    int m_texts = 0;
    std::int32_t m_key = 0;
    char m_kind[4] = {};
};

// One row of a page, read before anything is written.
struct PageRow {
    std::int32_t key = 0;
    CString company, last, first, state, sortValue;
};

// The statement of one part: the State, the position (`from`, when given)
// in the reading direction, the order and at most `limit` rows (0: all).
void Prepare(CCustomerPage &page, const char *state, const char *column, Part part, bool backward,
             const Position *from, long limit, const std::string &stateText) {
    page.ClearParams();
    std::string filter;
    auto add = [&filter](const std::string &condition) {
        if (!filter.empty())
            filter += " AND ";
        filter += condition;
    };
    if (state && *state) {
        add("[StateOrProvince] = ?");
        page.AddText(stateText);
    }
    const std::string col = column ? std::string("[") + column + "]" : std::string();
    const char *const past = backward ? " < ?" : " > ?";
    if (part == Part::Valued) {
        // Forward from a position the position's own bound keeps the blank
        // rows out; a second lower bound beside it could make the data
        // source scan the index from its start.
        if (!from || backward)
            add(col + " > ''");
        if (from) {
            add(col + (backward ? " <= ?" : " >= ?") + " AND (" + col + past + " OR [CustomerID]" +
                past + ")");
            page.AddText(from->value);
            page.AddText(from->value);
            page.AddKey(from->key);
        }
    } else {
        if (part == Part::Blank)
            add("(" + col + " IS NULL OR " + col + " = '')");
        if (from) {
            add(std::string("[CustomerID]") + past);
            page.AddKey(from->key);
        }
    }
    const char *const direction = backward ? " DESC" : "";
    std::string sort = part == Part::Valued ? col + direction + ", " : std::string();
    sort += std::string("[CustomerID]") + direction;
    if (limit > 0)
        sort += " LIMIT " + std::to_string(limit);
    page.m_strFilter = filter.c_str();
    page.m_strSort = sort.c_str();
}

// The error page of a failure while the statement runs; the data source's
// message (at most 1023 characters) shown as text.
[[noreturn]] void FailurePage(const std::exception &e) {
    char message[1024];
    if (const auto *db = dynamic_cast<const CDBException *>(&e)) {
        db->GetErrorMessage(message, sizeof message);
        HtmlSetErrorStatus(503);
    } else if (dynamic_cast<const std::bad_alloc *>(&e)) {
        HtmlErrorPage("Error", "Out of memory opening the customer list");
    } else {
        std::snprintf(message, sizeof message, "%s", e.what());
    }
    HtmlErrorPageShowing("Error", "%s", message);
}

void Open(CCustomerPage &page) {
    page.Open(AFX_DB_USE_DEFAULT_TYPE, nullptr, 0);
}

// Append at most `limit` rows of the open statement.
void ReadRows(CCustomerPage &page, const char *column, long limit, std::vector<PageRow> &rows) {
    CString key;
    for (long n = 0; n < limit && !page.IsEOF(); ++n) {
        PageRow row;
        page.GetFieldValue("CustomerID", key);
        row.key = static_cast<std::int32_t>(std::strtol(key, nullptr, 10));
        page.GetFieldValue("CompanyName", row.company);
        page.GetFieldValue("ContactLastName", row.last);
        page.GetFieldValue("ContactFirstName", row.first);
        page.GetFieldValue("StateOrProvince", row.state);
        if (column)
            page.GetFieldValue(column, row.sortValue);
        rows.push_back(std::move(row));
        page.MoveNext();
    }
    page.Close();
}

// One page: the rows after `from` (none: from the start) or, `backward`,
// the rows before it; one row more than the page when there is one, so
// that the page knows whether more lie beyond it.
std::vector<PageRow> ReadPage(const char *state, const char *column, bool textSort, long rows,
                              bool backward, const Position &from) {
    const std::string stateText = state ? state : "";
    std::vector<PageRow> read;
    const long want = rows + 1;
    CCustomerPage page;
    auto run = [&](Part part, const Position *position) {
        Prepare(page, state, column, part, backward, position,
                want - static_cast<long>(read.size()), stateText);
        Open(page);
        ReadRows(page, column, want - static_cast<long>(read.size()), read);
    };
    const Position *position = from.given ? &from : nullptr;
    if (!textSort) {
        run(Part::Keyed, position);
    } else if (!backward) {
        // Forward: the valued rows, then the blank ones.
        if (position && position->value.empty()) {
            run(Part::Blank, position);
        } else {
            run(Part::Valued, position);
            if (static_cast<long>(read.size()) < want)
                run(Part::Blank, nullptr);
        }
    } else {
        // Backward: the blank rows, then the valued ones from their end.
        if (position && !position->value.empty()) {
            run(Part::Valued, position);
        } else {
            run(Part::Blank, position);
            if (static_cast<long>(read.size()) < want)
                run(Part::Valued, nullptr);
        }
    }
    return read;
}

// `text` percent-encoded for a query string: every byte but the unreserved
// ones as %XX, so that it needs no more escaping inside an attribute.
void WriteEncoded(const char *text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        const unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    HtmlPrintf("%s", out.c_str());
}

// The start of a link's query: the State when one is given, then the sort.
void WriteQueryStart(const char *state, const char *orderBy) {
    HtmlPrintf("?");
    bool first = true;
    if (state && *state) {
        HtmlPrintf("State=");
        WriteEncoded(state);
        first = false;
    }
    if (orderBy && *orderBy) {
        HtmlPrintf("%sOrderBy=", first ? "" : "&amp;");
        WriteEncoded(orderBy);
    }
}

// The link to the page past `row` in one direction.
void WritePageLink(const char *rel, const char *text, const char *state, const char *orderBy,
                   bool textSort, const PageRow *row, bool after) {
    HtmlPrintf("<li><a");
    if (rel)
        HtmlPrintf(" rel=\"%s\"", rel);
    HtmlPrintf(" href=\"");
    WriteQueryStart(state, orderBy);
    if (row) {
        // A query of the State alone, or of nothing, starts here.
        const bool bare = !(state && *state) && !(orderBy && *orderBy);
        HtmlPrintf("%s%s=%ld", bare ? "" : "&amp;", after ? "After" : "Before",
                   static_cast<long>(row->key));
        if (textSort && !row->sortValue.IsEmpty()) {
            HtmlPrintf("&amp;%s=", after ? "AfterValue" : "BeforeValue");
            WriteEncoded(row->sortValue);
        }
    }
    HtmlPrintf("\">%s</a></li>\n", text);
}

const char *SearchUrl() {
    const char *url = ProgramSettingText(SETTING_SEARCH_URL);
    return url ? url : DEFAULT_SEARCH_URL;
}

// The page up to its table: title, heading, the way back to the form.
void BeginListingPage(const char *state, const char *orderBy, const char *column) {
    char *shownState = HtmlEscape(nullptr, state ? state : "[All]");
    char *shownOrderBy = HtmlEscape(nullptr, orderBy ? orderBy : "[Default]");
    if (!shownState || !shownOrderBy) {
        std::free(shownState);
        std::free(shownOrderBy);
        HtmlErrorPage("Error", "Out of memory");
    }
    HtmlBeginPage(nullptr, "Customer Listing - State=%s  OrderBy=%s", shownState, shownOrderBy);
    std::free(shownState);
    std::free(shownOrderBy);
    if (state && *state)
        HtmlPrintfEscaped("<h1>Customers in %s, ", state);
    else
        HtmlPrintf("<h1>All customers, ");
    HtmlPrintfEscaped("by %s</h1>\n", SortPhrase(column));
    HtmlPrintfEscaped("<p><a href=\"%s\">New search</a></p>\n", SearchUrl());
}

void BeginTable(const char *state, const char *column) {
    HtmlPrintf("<div class=\"table\" role=\"region\" aria-label=\"Customers\" tabindex=\"0\">\n"
               "<table>\n<thead>\n<tr>");
    for (const ShownColumn &c : SHOWN) {
        const bool sorted = column && std::strcmp(column, c.column) == 0;
        HtmlPrintf("<th scope=\"col\"%s><a href=\"", sorted ? " aria-sort=\"ascending\"" : "");
        WriteQueryStart(state, c.column);
        HtmlPrintf("\">%s</a></th>", c.label);
    }
    HtmlPrintf("</tr>\n</thead>\n<tbody>\n");
}

void WriteRow(const char *company, const char *last, const char *first, const char *state) {
    HtmlPrintf("<tr><td>");
    HtmlWriteEscaped(company);
    HtmlPrintf("</td><td>");
    HtmlWriteEscaped(last);
    HtmlPrintf("</td><td>");
    HtmlWriteEscaped(first);
    HtmlPrintf("</td><td>");
    HtmlWriteEscaped(state);
    HtmlPrintf("</td></tr>\n");
}

void EndTable() {
    HtmlPrintf("</tbody>\n</table>\n</div>\n");
}

// The page that finds no customers: the same heading and way back.
void NoRecordsPage(const char *state, const char *orderBy, const char *column, bool positioned) {
    BeginListingPage(state, orderBy, column);
    HtmlPrintf("<p>No records found.</p>\n");
    if (positioned) {
        HtmlPrintf("<nav aria-label=\"Pages\">\n<ul>\n");
        WritePageLink(nullptr, "First page", state, orderBy, false, nullptr, true);
        HtmlPrintf("</ul>\n</nav>\n");
    }
    HtmlEndPage();
}

// Every row, written as it is read: one statement, or in a sort by a text
// column one for the rows with a value and one for the rest, so that the
// order is the one the pages show.
void ListAll(const char *state, const char *orderBy, const char *column, bool textSort) {
    CCustomerPage page;
    const std::string stateText = state ? state : "";
    const Part parts[] = {textSort ? Part::Valued : Part::Keyed, Part::Blank};
    const size_t count = textSort ? 2 : 1;
    size_t part = 0;
    // Opens the statement of the part in hand; false once none is left.
    auto openPart = [&]() {
        if (part >= count)
            return false;
        Prepare(page, state, textSort ? column : nullptr, parts[part], false, nullptr, 0,
                stateText);
        Open(page);
        return true;
    };
    try {
        openPart();
        while (page.IsEOF() && ++part < count) {
            page.Close();
            openPart();
        }
    } catch (const std::exception &e) {
        FailurePage(e);
    }
    if (page.IsEOF())
        return NoRecordsPage(state, orderBy, column, false);

    BeginListingPage(state, orderBy, column);
    BeginTable(state, column);
    CString company, last, first, shownState;
    const char *stopped = nullptr;
    std::string why;
    try {
        do {
            while (!page.IsEOF() && !HtmlOutputFailed()) {
                page.GetFieldValue("CompanyName", company);
                page.GetFieldValue("ContactLastName", last);
                page.GetFieldValue("ContactFirstName", first);
                page.GetFieldValue("StateOrProvince", shownState);
                WriteRow(company, last, first, shownState);
                page.MoveNext();
            }
            page.Close();
            ++part;
        } while (!HtmlOutputFailed() && openPart());
    } catch (const std::bad_alloc &) {
        stopped = "out of memory";
    } catch (const std::exception &e) {
        why = e.what();
        stopped = why.c_str();
    }
    EndTable();
    if (stopped) {
        // The data source failed between two rows: the page says how far
        // the listing got and why it stopped.
        CgiLogFailure("The listing stopped early: %s", stopped);
        HtmlPrintfEscaped("<p role=\"alert\">The listing stopped early: %s</p>\n", stopped);
    }
    HtmlEndPage();
}

} // namespace

void ListCustomersModern(const char *state, const char *orderBy) {
    const long rows = PageRows();
    const char *column = SortColumn(orderBy);
    // The key alone orders a sort by the key, and the listing without one.
    const bool textSort = column && std::strcmp(column, "CustomerID") != 0;
    if (rows == 0)
        return ListAll(state, orderBy, column, textSort);

    const Position after = ReadPosition("After", "AfterValue");
    const Position before = after.given ? Position() : ReadPosition("Before", "BeforeValue");
    const bool backward = before.given;

    std::vector<PageRow> read;
    try {
        read = ReadPage(state, textSort ? column : nullptr, textSort, rows, backward,
                        backward ? before : after);
    } catch (const std::exception &e) {
        FailurePage(e);
    }
    const bool more = static_cast<long>(read.size()) > rows;
    if (more)
        read.pop_back();
    if (backward)
        std::reverse(read.begin(), read.end());
    if (read.empty())
        return NoRecordsPage(state, orderBy, column, after.given || before.given);

    const bool hasPrevious = backward ? more : after.given;
    const bool hasNext = backward ? true : more;
    BeginListingPage(state, orderBy, column);
    BeginTable(state, column);
    for (const PageRow &row : read)
        WriteRow(row.company, row.last, row.first, row.state);
    EndTable();
    if (hasPrevious || hasNext) {
        HtmlPrintf("<nav aria-label=\"Pages\">\n<ul>\n");
        if (hasPrevious) {
            WritePageLink(nullptr, "First page", state, orderBy, textSort, nullptr, true);
            WritePageLink("prev", "Previous page", state, orderBy, textSort, &read.front(), false);
        }
        if (hasNext)
            WritePageLink("next", "Next page", state, orderBy, textSort, &read.back(), true);
        HtmlPrintf("</ul>\n</nav>\n");
    }
    HtmlEndPage();
}
