// The customer listing as a web server delivers it: requests over HTTP to
// lighttpd, which runs the built orvak3 over CGI.
#include "expected_customers.h"
#include "http_client.h"
#include "page_scan.h"
#include "served_checkout.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

const std::string kProgram = "/cgi-bin/orvak3";
const std::vector<std::string> kHeader = {"Company", "Last", "First", "State"};

// A page of the server: the program's pages carry the character set that
// the server configuration declares for them.
void ExpectHtmlOk(const HttpReply &response) {
    // A fatal assertion returns only from this helper, so a calling test still goes on to its own
    // checks when no response arrived. It spares the status and type checks, which would fail as
    // well, with status still at its default 0.
    ASSERT_EQ(response.error, "");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.contentType, "text/html; charset=utf-8");
}

bool EndsWith(const std::string &text, const std::string &end) {
    // The size check must come first: for a text shorter than the ending, the unsigned subtraction
    // would wrap round and compare() would throw.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The data rows of a listing page, after checking its header row.
std::vector<std::vector<std::string>> ListingRows(const std::string &page) {
    std::vector<TableRow> rows = TableRows(page);
    std::vector<std::vector<std::string>> data;
    // rows[0] is read below, so an empty page has to stop here. ADD_FAILURE records the failure
    // without returning, because the ASSERT macros cannot be used in a function that returns a
    // value.
    if (rows.empty()) {
        ADD_FAILURE() << "no table rows in:\n" << page;
        return data;
    }
    EXPECT_EQ(rows[0].headerCells, 4);
    EXPECT_EQ(rows[0].dataCells, 0);
    EXPECT_EQ(rows[0].cells, kHeader);
    // Row 0 is the header, so data starts at 1. A row with a wrong cell count is reported but
    // kept, so callers may receive rows shorter than four cells.
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].headerCells, 0) << "row " << i;
        EXPECT_EQ(rows[i].dataCells, 4) << "row " << i;
        data.push_back(rows[i].cells);
    }
    return data;
}

using ServedListing = ServedCheckout;

// Each case fetches one page and asks the data source directly for the same filter and order. The
// two are compared twice: first the sequence of the sort key, then the complete rows without
// regard to order.
TEST_F(ServedListing, GetListsTheCustomersOfTheRequest) {
    struct Case {
        const char *name;
        std::string query; // appended to the program's URL
        std::string title;
        std::string state;       // expected filter
        std::string orderColumn; // expected sort column; empty: the data source's order
    };
    // An absent field shows in the title as [All] or [Default], an empty one as nothing, yet both
    // mean no filter and no sort. In the refused case the '+' decodes to a space, so the title
    // reads "CompanyName DESC" while the expected order column stays empty.
    const std::vector<Case> cases = {
        {"no fields", "", "Customer Listing - State=[All]  OrderBy=[Default]", "", ""},
        {"empty fields", "?State=&OrderBy=", "Customer Listing - State=  OrderBy=", "", ""},
        {"state and sort", "?State=WA&OrderBy=CompanyName",
         "Customer Listing - State=WA  OrderBy=CompanyName", "WA", "CompanyName"},
        {"sort name in other case", "?OrderBy=contactlastname",
         "Customer Listing - State=[All]  OrderBy=contactlastname", "", "ContactLastName"},
        {"refused sort still lists", "?OrderBy=CompanyName+DESC",
         "Customer Listing - State=[All]  OrderBy=CompanyName DESC", "", ""},
        {"form as the search page sends it",
         "?State=ON&OrderBy=", "Customer Listing - State=ON  OrderBy=", "ON", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpReply response = HttpGet(Url(kProgram + c.query));
        ExpectHtmlOk(response);
        EXPECT_EQ(TitleOf(response.body), c.title);
        EXPECT_NE(response.body.find("The Results of your search were:<BR>"), std::string::npos);

        std::vector<std::vector<std::string>> shown = ListingRows(response.body);
        std::vector<std::vector<std::string>> expected = ExpectedListing(c.state, c.orderColumn);
        // Without this, an empty listing would equal an empty expectation and the case would prove
        // nothing. Being fatal, it also ends the test before the remaining cases.
        ASSERT_FALSE(expected.empty()) << "the data source has no customers for this case";
        // The sort key's sequence must match the data source's own sort of
        // it; rows with equal keys may come in any order.
        const std::vector<std::string> shownColumns = {"CompanyName", "ContactLastName",
                                                       "ContactFirstName", "StateOrProvince"};
        // An empty order column matches none of the shown ones, so find() returns end() and the
        // sequence is not checked.
        auto key = std::find(shownColumns.begin(), shownColumns.end(), c.orderColumn);
        if (key != shownColumns.end()) {
            // The position among the shown columns is also the cell index in both row sets:
            // ContactLastName gives 1, the cell under the header "Last".
            const size_t k = static_cast<size_t>(key - shownColumns.begin());
            std::vector<std::string> shownKeys, expectedKeys;
            // Both key lists are taken while the rows still have their delivered order; the sorts
            // further down destroy it. at() throws on a row too short to hold the key.
            for (const auto &row : shown)
                shownKeys.push_back(row.at(k));
            for (const auto &row : expected)
                expectedKeys.push_back(row.at(k));
            EXPECT_EQ(shownKeys, expectedKeys);
        }
        // Sorting both sides lets rows with equal keys differ in order, while a missing, extra or
        // repeated row still makes the vectors unequal.
        std::sort(shown.begin(), shown.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shown, expected);
    }
}

// The same encoded string serves once as query string and once as request body, so any difference
// between the pages comes from how the request was sent.
TEST_F(ServedListing, PostGivesTheSameListingAsGet) {
    const std::vector<std::string> forms = {"State=WA&OrderBy=CompanyName",
                                            "OrderBy=ContactLastName", "State=&OrderBy=City"};
    for (const std::string &form : forms) {
        SCOPED_TRACE(form);
        HttpReply get = HttpGet(Url(kProgram + "?" + form));
        HttpReply post = HttpPost(Url(kProgram), form, "application/x-www-form-urlencoded");
        ExpectHtmlOk(get);
        ExpectHtmlOk(post);
        // The header counts as one row, so more than one means that customers were listed. Two
        // identical error pages would otherwise satisfy the comparison below.
        EXPECT_GT(TableRows(post.body).size(), 1u);
        // The bodies must match byte for byte, which includes the order of the rows.
        EXPECT_EQ(post.body, get.body);
    }
}

TEST_F(ServedListing, RequestMarkupNeverReachesThePageRaw) {
    struct Case {
        const char *name;
        std::string query;
        std::string shown; // the escaped form the page holds, or empty
    };
    // %3C, %3E and %2F decode to '<', '>' and '/', so the program receives a real script tag. The
    // first case expects it back as &lt;script&gt;, which TitleOf leaves undecoded.
    const std::vector<Case> cases = {
        // A refused sort lists every customer and names the value in the title.
        {"sort value in the title", "?OrderBy=%3Cscript%3Ealert(1)%3C%2Fscript%3E",
         "OrderBy=&lt;script&gt;alert(1)&lt;/script&gt;"},
        // No customer has this state: the answer is the error page.
        {"state value", "?State=%3Cscript%3Ealert(1)%3C%2Fscript%3E", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpReply response = HttpGet(Url(kProgram + c.query));
        ExpectHtmlOk(response);
        EXPECT_FALSE(ContainsNoCase(response.body, "<script")) << response.body;
        // Searching for an empty string succeeds in any title, so a case without an expected form
        // is held only to the absence of the raw tag.
        if (!c.shown.empty()) {
            EXPECT_NE(TitleOf(response.body).find(c.shown), std::string::npos)
                << TitleOf(response.body);
        }
    }
}

// These error pages still arrive with status 200 and the usual content type, so the failure can be
// told only from the body.
TEST_F(ServedListing, FailedRequestsGetAnErrorPage) {
    struct Case {
        const char *name;
        bool post;
        std::string request; // query string for GET, body for POST
        std::string contentType;
        std::string message; // heading and message as the page writes them
    };
    // The content type is left empty for the GET cases, which do not use it. A charset parameter
    // is enough to make a form type unsupported, and the message repeats the type in full. The
    // last query decodes to WA' OR '1'='1, which must match no customer's state.
    const std::vector<Case> cases = {
        {"form data of another type", true, "State=WA", "multipart/form-data",
         "<H1><CENTER>Error<HR></CENTER></H1>Unsupported page type: multipart/form-data"},
        {"form type with parameters", true, "State=WA",
         "application/x-www-form-urlencoded; charset=UTF-8",
         "<H1><CENTER>Error<HR></CENTER></H1>Unsupported page type: "
         "application/x-www-form-urlencoded; "
         "charset=UTF-8"},
        {"empty body", true, "", "application/x-www-form-urlencoded",
         "<H1><CENTER>Error<HR></CENTER></H1>Content Length is zero"},
        {"state without customers", false, "State=ZZ", "",
         "<H1><CENTER>Query results<HR></CENTER></H1>No records found<BR>"},
        // Matched as plain text: neither every customer nor a database error.
        {"state holding SQL", false, "State=WA'+OR+'1'%3D'1", "",
         "<H1><CENTER>Query results<HR></CENTER></H1>No records found<BR>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpReply response = c.post ? HttpPost(Url(kProgram), c.request, c.contentType)
                                    : HttpGet(Url(kProgram + "?" + c.request));
        ExpectHtmlOk(response);
        // rfind() with position 0 can match only at the very start, so this tests a prefix. With
        // the ending checked below, it shows that the page arrived complete.
        EXPECT_EQ(response.body.rfind("<HTML><BODY>\n", 0), 0u) << response.body;
        EXPECT_NE(response.body.find(c.message), std::string::npos) << response.body;
        EXPECT_TRUE(EndsWith(response.body, "</BODY></HTML>\n")) << response.body;
        EXPECT_TRUE(TableRows(response.body).empty());
    }
}

TEST_F(ServedListing, SearchFormAsksTheProgram) {
    HttpReply response = HttpGet(Url("/"));
    ExpectHtmlOk(response);
    const std::string &page = response.body;
    // The form's action and its field names are what the other tests build their requests from by
    // hand; a renamed field would leave those tests passing while the form no longer worked.
    EXPECT_NE(page.find("<form action=\"/cgi-bin/orvak3\" method=\"get\">"), std::string::npos);
    EXPECT_NE(page.find("name=\"State\""), std::string::npos);
    EXPECT_NE(page.find("<select id=\"OrderBy\" name=\"OrderBy\">"), std::string::npos);
    // The default option submits an empty value, giving "OrderBy=" as in the listing cases. The
    // others have no value attribute, so a browser sends their text, which therefore has to be the
    // exact column name.
    const std::vector<std::string> options = {"<option value=\"\" selected>default order</option>",
                                              "<option>CustomerID</option>",
                                              "<option>CompanyName</option>",
                                              "<option>ContactFirstName</option>",
                                              "<option>ContactLastName</option>",
                                              "<option>BillingAddress</option>",
                                              "<option>City</option>",
                                              "<option>StateOrProvince</option>",
                                              "<option>PostalCode</option>",
                                              "<option>Country</option>",
                                              "<option>ContactTitle</option>",
                                              "<option>PhoneNumber</option>",
                                              "<option>FaxNumber</option>",
                                              "<option>EmailAddress</option>",
                                              "<option>Notes</option>",
                                              "<option>LevelOfExperience</option>"};
    for (const std::string &option : options)
        EXPECT_NE(page.find(option), std::string::npos) << option;
}

TEST_F(ServedListing, ConfigurationTemplatesAreNotServed) {
    // At the document root, and through the snippet's search form folder.
    for (const std::string path : {"/frames/lighttpd.conf.in", "/lighttpd-orvak3.conf.in",
                                   "/orvak3/apache-orvak3.conf.in"}) {
        SCOPED_TRACE(path);
        HttpReply response = HttpGet(Url(path));
        ASSERT_EQ(response.error, "");
        // The server has to deny the path: a 404 for a template that is merely absent fails here
        // too.
        EXPECT_EQ(response.status, 403);
    }
}

} // namespace
