// The listing in the modern style against a real SQLite data source: the
// page, its sort links, its escaping, its pages of rows in a stable order,
// positions that hold anything a request can send, and the classic page
// unchanged by the paging setting.

#include "listing_support.h"
#include "modern_listing.h"

#include <gtest/gtest.h>

namespace {

// Two databases serve the suite: a small fixture whose ten rows have ties, blanks and NULL names,
// and the larger sample data. Both are made once and only read by the tests, so the tests can run
// in any order. The alias below is the name under which the tests are registered.
class ModernListing_ : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fixture = new DataSourceFolder;
        fixture->UseSqlite(fixture->MakeSqliteDatabase("customers.db", ModernFixtureSql()));
        sample = new DataSourceFolder;
        sample->UseSqlite(sample->MakeSqliteDatabase("orvak.db", SampleDataSql()));
    }
    static void TearDownTestSuite() {
        delete fixture;
        delete sample;
        fixture = sample = nullptr;
    }
    static DataSourceFolder *fixture, *sample;
};
DataSourceFolder *ModernListing_::fixture = nullptr;
DataSourceFolder *ModernListing_::sample = nullptr;
using ModernListingProgram = ModernListing_;

TEST_F(ModernListingProgram, ListsInAStableOrderWithTheRowsWithoutAValueLast) {
    struct Case {
        const char *name;
        const char *query;
        std::vector<std::string> rows;
    };
    // By company the fixture runs 10, 3, 8, then 1 and 5, which share the name Bravo and are
    // ordered by key, then 6 and 9, and last 2, 4 and 7, which have no name. The WA case is that
    // same order with 10, 3, 5 and 7 left out. A sort that names no column falls back to the key.
    const Case cases[] = {
        {"no sort: by key", "", ModernFixtureRows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
        {"by company: ties by key, blank and NULL names last by key", "OrderBy=CompanyName",
         ModernFixtureRows({10, 3, 8, 1, 5, 6, 9, 2, 4, 7})},
        {"by key", "OrderBy=customerid", ModernFixtureRows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
        {"a State", "State=WA&OrderBy=CompanyName", ModernFixtureRows({8, 1, 6, 9, 2, 4})},
        {"a State with a quote", "State=O%27R", ModernFixtureRows({10})},
        {"a sort that names no column: by key", "OrderBy=CompanyName+DESC",
         ModernFixtureRows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A page size of 0 turns paging off, so all rows that match come in one page.
        EXPECT_EQ(ModernListing(*fixture, c.query, 0).rows, c.rows);
    }
}

TEST_F(ModernListingProgram, PagesShowEveryRowOnceForwardAndBack) {
    // Page sizes that put a page's edge at every place between the rows
    // with a value and those without.
    ExpectFixtureOrder(*fixture);
}

TEST_F(ModernListingProgram, SampleDataPagesAreTheUnpagedListingInEverySort) {
    // The number is the rows per page. Last names have ties, and small pages can put an edge
    // between two equal names; without the key as a second sort, a row could then be shown twice
    // or skipped.
    const std::vector<PagingCase> cases = {
        {"default order", "", 10},
        {"by company", "OrderBy=CompanyName", 7},
        {"by last name, with ties", "OrderBy=ContactLastName", 4},
        {"by last name, one a page: every position a row's", "OrderBy=ContactLastName", 1},
        {"by first name", "OrderBy=ContactFirstName", 9},
        {"by state", "OrderBy=StateOrProvince", 5},
        {"by a column not shown", "OrderBy=City", 8},
        {"a State by last name", "State=ON&OrderBy=ContactLastName", 2},
    };
    ExpectPagingWalks(*sample, *sample, cases);
}

TEST_F(ModernListingProgram, PageHasHeadingSortLinksAndLinksThatKeepTheRequest) {
    // Six customers are in WA, in the order 8, 1, 6, 9, 2, 4, so pages of two give the first page
    // a following one to link to.
    const ModernPage first = ModernListing(*fixture, "State=WA&OrderBy=companyname", 2);
    const std::string &page = first.page;
    EXPECT_EQ(
        page.rfind("Content-type: text/html; charset=utf-8\n\n<!DOCTYPE html>\n<html lang=\"en\">",
                   0),
        0u);
    EXPECT_NE(page.find("<title>Customer Listing - State=WA  OrderBy=companyname</title>"),
              std::string::npos);
    EXPECT_NE(page.find("<h1>Customers in WA, by company</h1>"), std::string::npos);
    EXPECT_NE(page.find("<p><a href=\"/orvak3/\">New search</a></p>"), std::string::npos);
    // The sort links keep the State but carry no position, so a new sort starts at its first page.
    // They use the column's own spelling, although the request wrote companyname. Only the column
    // in use has aria-sort.
    EXPECT_NE(page.find("<th scope=\"col\" aria-sort=\"ascending\"><a "
                        "href=\"?State=WA&amp;OrderBy=CompanyName\">Company</a></th><th "
                        "scope=\"col\"><a href=\"?State=WA&amp;OrderBy=ContactLastName\">Last</a>"),
              std::string::npos)
        << page;
    EXPECT_EQ(first.rows, ModernFixtureRows({8, 1}));
    // The sort as received, the position of the page's last row.
    EXPECT_EQ(first.next, "State=WA&OrderBy=companyname&After=1&AfterValue=Bravo");
    EXPECT_EQ(first.previous, "");
    EXPECT_NE(page.find("<footer>"), std::string::npos);

    // A value that needs encoding, in the position and in the State.
    const ModernPage third = ModernListing(*fixture, first.next, 2);
    EXPECT_EQ(third.rows, ModernFixtureRows({6, 9}));
    // The name decodes to O'Brien "Q" = ? OR 1=1. Left unencoded, its equals signs, blanks and
    // quotes could be misread as part of the query string.
    EXPECT_EQ(third.next,
              "State=WA&OrderBy=companyname&After=9&AfterValue=O%27Brien%20%22Q%22%20%3D%20%3F%"
              "20OR%201%3D1");
    // The State decodes to <"&x'>. The heading needs HTML entities for it and the link needs
    // percent codes, with &amp; between the fields. No row matches, yet the way back to the first
    // page is still offered because the request holds a position.
    const ModernPage odd =
        ModernListing(*fixture, "State=%3C%22%26x%27%3E&OrderBy=City&After=1", 2);
    EXPECT_NE(odd.page.find("<h1>Customers in &lt;&quot;&amp;x'&gt;, by City</h1>"),
              std::string::npos);
    EXPECT_NE(odd.page.find("<p>No records found.</p>"), std::string::npos);
    EXPECT_NE(odd.page.find("<li><a href=\"?State=%3C%22%26x%27%3E&amp;OrderBy=City\">First "
                            "page</a></li>"),
              std::string::npos)
        << odd.page;

    // The ORVAK_SEARCH_URL setting, shown escaped.
    Environment env = fixture->Get("");
    env["ORVAK_PAGE_STYLE"] = "modern";
    env["ORVAK_SEARCH_URL"] = "/find?a=1&b=\"2\"";
    EXPECT_NE(RunListing(env).out.find("<a href=\"/find?a=1&amp;b=&quot;2&quot;\">New search</a>"),
              std::string::npos);
}

TEST_F(ModernListingProgram, PositionsAreValuesNeverStatementText) {
    struct Case {
        const char *name;
        const char *query;
        std::vector<std::string> rows;
    };
    // After and Before hold a key, and the value field holds that row's sort value; leaving the
    // value out means a row without a name. So After=2 leaves 4 and 7, and Before=4 gives the
    // named rows and then 2. The first value begins with an apostrophe, which sorts ahead of each
    // name, so all ten rows follow it; read as SQL it would change the statement. The last two
    // keys are the ends of the signed 32-bit range and must be accepted.
    const Case cases[] = {
        {"after a value that closes a literal",
         "OrderBy=CompanyName&After=0&AfterValue=%27+OR+1%3D1+--",
         ModernFixtureRows({10, 3, 8, 1, 5, 6, 9, 2, 4, 7})},
        {"after a value past every name: the rows without one",
         "OrderBy=CompanyName&After=0&AfterValue=zzz", ModernFixtureRows({2, 4, 7})},
        {"after a value with a quote",
         "OrderBy=CompanyName&After=9&AfterValue=O%27Brien+%22Q%22+%3D+%3F+OR+1%3D1",
         ModernFixtureRows({2, 4, 7})},
        {"after a tie: its later twin", "OrderBy=CompanyName&After=1&AfterValue=Bravo",
         ModernFixtureRows({5, 6, 9, 2, 4, 7})},
        {"after a row without a name", "OrderBy=CompanyName&After=2", ModernFixtureRows({4, 7})},
        {"before a row without a name: the end of the named rows", "OrderBy=CompanyName&Before=4",
         ModernFixtureRows({10, 3, 8, 1, 5, 6, 9, 2})},
        {"before the first row", "OrderBy=CompanyName&Before=10&BeforeValue=50%25+off", {}},
        {"a key past every key", "After=2147483647", {}},
        {"the lowest key", "After=-2147483648", ModernFixtureRows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A page of 100 is larger than the fixture, so only the position can shorten the list.
        const ModernPage page = ModernListing(*fixture, c.query, 100);
        EXPECT_EQ(page.rows, c.rows);
        if (c.rows.empty()) {
            EXPECT_NE(page.page.find("<p>No records found.</p>"), std::string::npos);
        }
    }
}

TEST_F(ModernListingProgram, BadSettingsAndPositionsGetAnErrorPageInTheSameFrame) {
    struct Case {
        const char *name;
        const char *rows; // ORVAK_PAGE_ROWS
        const char *query;
        const char *message;
    };
    // 10001 is one above the highest page size and 2147483648 one above the highest key. A blank
    // before the 5 is enough for a refusal, and an empty key is an error, not a missing field.
    // Most messages are given only in part, because they are searched for within the page.
    const Case cases[] = {
        {"rows not a number", "ten", "",
         "The setting ORVAK_PAGE_ROWS=&quot;ten&quot; is refused: a whole number from 0 to 10000"},
        {"too many rows", "10001", "", "ORVAK_PAGE_ROWS=&quot;10001&quot; is refused"},
        {"rows with a sign and blank", " 5", "", "ORVAK_PAGE_ROWS=&quot; 5&quot; is refused"},
        {"a key with letters", "5", "After=1x", "Bad page position: 1x"},
        {"an empty key", "5", "Before=", "Bad page position: "},
        {"a key past 32 bits", "5", "After=2147483648", "Bad page position: 2147483648"},
        {"markup in a key", "5", "After=%3Cb%3E", "Bad page position: &lt;b&gt;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A bad setting is tried with an empty query and a bad position with the valid size 5, so
        // each case can fail for one reason only.
        Environment env = fixture->Get(c.query);
        env["ORVAK_PAGE_STYLE"] = "modern";
        env["ORVAK_PAGE_ROWS"] = c.rows;
        ProcessResult run = RunListing(env);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_NE(run.out.find("<title>Error</title>"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("<h1>Error</h1>\n<div class=\"message\">"), std::string::npos);
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        // A refused setting stops the run before the page sets its footer.
        EXPECT_NE(run.out.find("\n</body>\n</html>\n"), std::string::npos);
    }
}

TEST_F(ModernListingProgram, ClassicPageIsTheSameWhateverThePagingSettingsHold) {
    for (const char *query : {"", "State=WA&OrderBy=CompanyName", "OrderBy=CompanyName&After=3"}) {
        SCOPED_TRACE(query);
        // The page without any of these settings is the reference that the runs below must match
        // byte for byte.
        const ProcessResult plain = RunListing(sample->Get(query));
        // An empty style and classic in either spelling select the classic page. The other two
        // settings would cut the list to five rows and change the search link if they had any
        // effect on it.
        for (const char *style : {"", "classic", "Classic"}) {
            Environment env = sample->Get(query);
            env["ORVAK_PAGE_ROWS"] = "5";
            env["ORVAK_PAGE_STYLE"] = style;
            env["ORVAK_SEARCH_URL"] = "/elsewhere";
            EXPECT_EQ(RunListing(env).out, plain.out) << style;
        }
        // Makes sure that the reference itself is the classic page; otherwise two equal modern
        // pages would pass the comparison.
        EXPECT_EQ(
            plain.out.rfind("Content-type: text/html; charset=utf-8\n\n<HTML>\n<HEAD><TITLE>", 0),
            0u);
    }
}

} // namespace
