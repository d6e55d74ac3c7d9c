// The modern listing as a visitor pages through it.

#include "modern_listing.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// Companies with ties, no name (NULL) or an empty one, and text that needs
// escaping in the page and encoding in a link.
const std::string FIXTURE_SQL =
    CustomersTableSql() +
    "CREATE INDEX \"ByCompany\" ON \"Customers\" (\"CompanyName\");\n"
    "INSERT INTO \"Customers\" (\"CustomerID\", \"CompanyName\", \"ContactFirstName\", "
    "\"ContactLastName\", \"StateOrProvince\") VALUES\n"
    "(1, 'Bravo', 'B', 'One', 'WA'),\n"
    "(2, NULL, 'N', 'Two', 'WA'),\n"
    "(3, 'Alpha', 'A', 'Three', 'OR'),\n"
    "(4, '', 'E', 'Four', 'WA'),\n"
    "(5, 'Bravo', 'B', 'Five', 'OR'),\n"
    "(6, 'Charlie', 'C', 'Six', 'WA'),\n"
    "(7, NULL, 'N', 'Seven', 'OR'),\n"
    "(8, 'Alpha & <Co>', 'A', 'Eight', 'WA'),\n"
    "(9, 'O''Brien \"Q\" = ? OR 1=1', 'O', 'Nine', 'WA'),\n"
    "(10, '50% off', 'F', 'Ten', 'O''R');\n";

// Turns a link's HTML-escaped query back into one that can be requested:
// "State=WA&amp;OrderBy=CompanyName" becomes "State=WA&OrderBy=CompanyName". Other entities stay
// as they are.
std::string Unescaped(std::string href) {
    for (size_t at; (at = href.find("&amp;")) != std::string::npos;)
        href.replace(at, 5, "&");
    return href;
}

// Returns what follows the "?" in the href, or an empty string without such a link, which is how
// the walks recognise the first and last page. The pattern needs `rel` directly before `href`.
std::string Link(const std::string &page, const char *rel) {
    const std::regex link(std::string("<a rel=\"") + rel + "\" href=\"\\?([^\"]*)\">");
    std::smatch match;
    return std::regex_search(page, match, link) ? Unescaped(match[1]) : std::string();
}

// The fixture's rows as the page shows them.
std::string FixtureRow(int id) {
    // The unused entry 0 lets CustomerID serve as the index, so ids must be 1 to 10. A NULL name
    // and an empty one look the same here, as rows 2 and 4 show.
    static const char *const ROWS[] = {
        "",
        "Bravo|One|B|WA",
        "|Two|N|WA",
        "Alpha|Three|A|OR",
        "|Four|E|WA",
        "Bravo|Five|B|OR",
        "Charlie|Six|C|WA",
        "|Seven|N|OR",
        "Alpha &amp; &lt;Co&gt;|Eight|A|WA",
        "O'Brien &quot;Q&quot; = ? OR 1=1|Nine|O|WA",
        "50% off|Ten|F|O'R",
    };
    return ROWS[id];
}

} // namespace

std::vector<std::string> ModernFixtureRows(std::initializer_list<int> ids) {
    std::vector<std::string> rows;
    for (int id : ids)
        rows.push_back(FixtureRow(id));
    return rows;
}

std::string ModernFixtureSql() {
    return FIXTURE_SQL;
}

void ExpectFixtureOrder(const DataSourceFolder &source) {
    // '5' sorts before the letters, "Alpha" before the longer "Alpha & <Co>", and the two Bravos
    // by key, 1 then 5. Rows 2, 4 and 7 come last by key alone: the empty name of row 4 ranks with
    // the NULLs, not ahead of all names.
    const std::vector<std::string> byCompany = ModernFixtureRows({10, 3, 8, 1, 5, 6, 9, 2, 4, 7});
    EXPECT_EQ(ModernListing(source, "OrderBy=CompanyName", 0).rows, byCompany);
    EXPECT_EQ(ModernListing(source, "State=WA&OrderBy=CompanyName", 0).rows,
              ModernFixtureRows({8, 1, 6, 9, 2, 4}));
    // The sizes move the page edges through the ties. Two a page gives 10,3 | 8,1 | 5,6 | 9,2 |
    // 4,7, which cuts between the two Bravos and among the nameless rows; three and four a page
    // end on a short page, and ten must give a single page without links.
    const std::vector<PagingCase> cases = {
        {"by company, one a page", "OrderBy=CompanyName", 1},
        {"by company, two a page", "OrderBy=CompanyName", 2},
        {"by company, three a page", "OrderBy=CompanyName", 3},
        {"by company, four a page", "OrderBy=CompanyName", 4},
        {"by company, all on one page", "OrderBy=CompanyName", 10},
        {"by key, three a page", "", 3},
        {"a State by company, two a page", "State=WA&OrderBy=CompanyName", 2},
    };
    ExpectPagingWalks(source, source, cases);
}

ModernPage ModernListing(const DataSourceFolder &source, const std::string &query, int pageRows) {
    Environment env = source.Get(query);
    env["ORVAK_PAGE_STYLE"] = "modern";
    if (pageRows > 0)
        env["ORVAK_PAGE_ROWS"] = std::to_string(pageRows);
    ProcessResult run = RunListing(env);
    // These are EXPECTs because gtest's ASSERT macros need a function returning void. After a
    // failure the parsing below still runs and may return a page without rows or links.
    EXPECT_EQ(run.exitStatus, 0) << query;
    EXPECT_EQ(run.err, "") << query;
    EXPECT_NE(run.out.find("</main>"), std::string::npos) << query << "\n" << run.out;
    ModernPage page;
    page.page = run.out;
    // Matches rows of four cells without attributes, written on one line because "." does not
    // match a line break. The captured text keeps its HTML escapes, which is why FixtureRow lists
    // "&amp;" and "&lt;".
    static const std::regex row(
        "<tr><td>(.*?)</td><td>(.*?)</td><td>(.*?)</td><td>(.*?)</td></tr>");
    for (std::sregex_iterator it(run.out.begin(), run.out.end(), row), end; it != end; ++it)
        page.rows.push_back((*it)[1].str() + "|" + (*it)[2].str() + "|" + (*it)[3].str() + "|" +
                            (*it)[4].str());
    page.next = Link(run.out, "next");
    page.previous = Link(run.out, "prev");
    return page;
}

void ExpectPagingWalks(const DataSourceFolder &source, const DataSourceFolder &reference,
                       const std::vector<PagingCase> &cases) {
    for (const PagingCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> expected = ModernListing(reference, c.query, 0).rows;
        // A failure here leaves the whole function, so the remaining cases are not run.
        ASSERT_FALSE(expected.empty()) << c.query;
        // Rounds up: 10 rows at 3 a page give (10 + 3 - 1) / 3 = 4 pages. A case's pageRows must
        // be at least 1.
        const size_t pages = (expected.size() + c.pageRows - 1) / c.pageRows;

        // Forward from the first page.
        std::vector<std::vector<std::string>> forward;
        std::string query = c.query;
        ModernPage page;
        // One round more than expected lets a surplus page show up as a wrong count, while next
        // links that never end cannot loop forever.
        for (size_t n = 0; n < pages + 1; ++n) {
            page = ModernListing(source, query, c.pageRows);
            forward.push_back(page.rows);
            EXPECT_EQ(page.previous.empty(), n == 0) << "page " << n + 1 << ": " << query;
            if (page.next.empty())
                break;
            query = page.next;
        }
        std::vector<std::string> seen;
        for (size_t n = 0; n < forward.size(); ++n) {
            // The last page holds the remainder: with 10 rows at 3 a page, page 4 has 10 - 3 * 3 =
            // 1 row.
            const size_t full = n + 1 < forward.size()
                                    ? static_cast<size_t>(c.pageRows)
                                    : expected.size() - n * static_cast<size_t>(c.pageRows);
            EXPECT_EQ(forward[n].size(), full) << "page " << n + 1;
            seen.insert(seen.end(), forward[n].begin(), forward[n].end());
        }
        EXPECT_EQ(forward.size(), pages);
        // Comparing the joined pages with the unpaged listing catches a row lost or repeated at a
        // page edge, which the sizes alone could miss.
        EXPECT_EQ(seen, expected);

        // Back from the last page.
        std::vector<std::vector<std::string>> backward = {page.rows};
        for (size_t n = 0; n < pages + 1 && !page.previous.empty(); ++n) {
            query = page.previous;
            page = ModernListing(source, query, c.pageRows);
            // Inserting at the front restores forward order, so the two walks can be compared
            // directly.
            backward.insert(backward.begin(), page.rows);
            EXPECT_FALSE(page.next.empty()) << query;
        }
        // Compares page by page, so going back must also cut at the same rows: from row 10 at 3 a
        // page, the previous page is rows 7 to 9.
        EXPECT_EQ(backward, forward);
    }
}
