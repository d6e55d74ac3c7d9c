// Hostile requests against the built program, run as a web server runs it:
// cut escapes, escaped NULs, raw high and control bytes, huge requests, bad
// lengths and bodies, unsupported content types, odd methods, SQL and markup
// in the fields, and debugging options smuggled in through the query string.
// Every run must end with exit status 0, nothing on standard error and one
// complete page, the listing or the expected error page; the working folder
// stays empty and the database holds afterwards exactly what it held before.

#include "failure_log.h"
#include "listing_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace {

// What a request must get back.
struct Outcome {
    // Decides how the two strings are read; californiaOnly counts for a listing alone.
    enum Kind { LISTING, ERROR_PAGE } kind;
    std::string first, second; // shown State and OrderBy, or heading and message
    bool californiaOnly;       // listing: the rows of State=CA, else every row
};

// The defaults are what the title shows when the request names no state or sort. An empty state is
// a different outcome: State=%00CA expects All(""), every row under a title with nothing behind
// "State=".
Outcome All(const std::string &state = "[All]", const std::string &orderBy = "[Default]") {
    return {Outcome::LISTING, state, orderBy, false};
}

// The sort comes first here, the reverse of All(), because most cases keep the state CA.
// California("") therefore means an empty sort in the title, not an empty state.
Outcome California(const std::string &orderBy = "[Default]", const std::string &state = "CA") {
    return {Outcome::LISTING, state, orderBy, true};
}

Outcome Error(const std::string &heading, const std::string &message) {
    return {Outcome::ERROR_PAGE, heading, message, false};
}

Outcome NoRecords() {
    return Error("Query results", "No records found<BR>");
}

Outcome Refused(const std::string &message) {
    return Error("Error", message);
}

Outcome Missing(const std::string &variable) {
    return Error("Critical Error", "Can't locate information for '" + variable + "'");
}

// Cases are written as positional lists, so the order of the fields matters. The initializers of
// the last two let a case stop after `expected`, which gives an empty standard input and no
// arguments.
struct HostileCase {
    std::string name;
    Environment env; // the CGI environment; the data source settings are added
    Outcome expected;
    std::string input = std::string();  // standard input, closed after it
    std::vector<std::string> args = {}; // after the program's name
};

const char FORM[] = "application/x-www-form-urlencoded";

Environment Get(const std::string &query) {
    return {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}};
}

// The length is text so that a case can pass one that is no number or does not fit the body. A
// null `type` leaves CONTENT_TYPE unset while "" sets it empty, and the two have different
// outcomes: the first is accepted, the second refused.
Environment Post(const std::string &length, const char *type = FORM, const char *method = "POST") {
    Environment env = {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", method}};
    if (type)
        env["CONTENT_TYPE"] = type;
    env["CONTENT_LENGTH"] = length;
    return env;
}

// Takes only the size of the body. The case must still give the same text as its `input`, or the
// program finds nothing to read.
Environment PostOf(const std::string &body, const char *type = FORM, const char *method = "POST") {
    return Post(std::to_string(body.size()), type, method);
}

// The longest QUERY_STRING value that the kernel passes to a program: one
// environment string, name and NUL included, holds at most 32 pages.
size_t LongestQueryString() {
    // With pages of 4096 bytes this is 131072 - 14 - 1 = 131057; the 14 are the 13 characters of
    // "QUERY_STRING=" and the NUL that sizeof counts.
    return 32 * static_cast<size_t>(sysconf(_SC_PAGESIZE)) - sizeof "QUERY_STRING=" - 1;
}

// Where two long texts part, shown briefly, for a readable failure.
std::string FirstDifference(const std::string &got, const std::string &want) {
    // Ends as the length of the common beginning. When one text is merely cut short, that is the
    // length of the shorter one.
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    // Shows up to 60 bytes before the difference: one at byte 500 is shown from byte 440. `from`
    // is never beyond the end of either text, so both substr() calls stay in range.
    size_t from = at > 60 ? at - 60 : 0;
    return "at byte " + std::to_string(at) + " of " + std::to_string(got.size()) + " (expected " +
           std::to_string(want.size()) + ")\n  got:      ..." + got.substr(from, 160) +
           "\n  expected: ..." + want.substr(from, 160);
}

// Takes two baseline pages once for the suite, then builds each expected listing from one of them
// by changing its title. Rows are therefore expected in the baseline's order, and a case whose
// sort really reorders them cannot be described by an Outcome.
class HostileRequests : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        source = new DataSourceFolder;
        database = source->MakeSqliteDatabase("orvak.db", SampleDataSql());
        source->UseSqlite(database);
        // Recorded before the program first runs, so the check in TearDown() covers the two
        // baseline runs as well.
        databaseBefore = ReadFileBytes(database);
        sourceFilesBefore = FolderEntries(source->Path());
        allRows = RunListing(source->Get("")).out;
        californiaRows = RunListing(source->Get("State=CA")).out;
    }

    static void TearDownTestSuite() {
        delete source;
        source = nullptr;
    }

    void SetUp() override {
        // The baselines are what every listing is compared with.
        ASSERT_EQ(Count(allRows, "<TR>\n"), 66u) << allRows; // the header row and 65 customers
        // A header row and six customers; the next check shows that all six rows carry the state
        // CA.
        ASSERT_EQ(Count(californiaRows, "<TR>\n"), 7u) << californiaRows;
        ASSERT_EQ(Count(californiaRows, "\nCA</TD>"), 6u) << californiaRows;
        // Runs happen in an empty folder of their own: whatever a run writes
        // outside the page shows up there.
        char here[PATH_MAX];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        previousFolder = here;
        workFolder = MakeTempDir();
        ASSERT_EQ(chdir(workFolder.c_str()), 0);
    }

    void TearDown() override {
        // Leaves the folder before it is removed, so that the next test's getcwd() still finds an
        // existing folder.
        EXPECT_EQ(chdir(previousFolder.c_str()), 0);
        RemoveTree(workFolder);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both database files in full on
        // a failure.
        EXPECT_TRUE(ReadFileBytes(database) == databaseBefore) << "the database changed";
        EXPECT_EQ(FolderEntries(source->Path()), sourceFilesBefore);
    }

    // The listing page of `outcome`: a baseline with the title it must show.
    static std::string ListingFor(const Outcome &outcome) {
        std::string page = outcome.californiaOnly ? californiaRows : allRows;
        const std::string open = "<TITLE>", close = "</TITLE>";
        size_t from = page.find(open) + open.size();
        // Replaces only what stands between the title tags; California("") gives "Customer Listing
        // - State=CA  OrderBy=". The outcome's strings go in unchanged, so a case must write them
        // as the page's HTML has them, with &lt; for a shown '<'.
        page.replace(from, page.find(close) - from,
                     "Customer Listing - State=" + outcome.first + "  OrderBy=" + outcome.second);
        return page;
    }

    // Uses EXPECT checks throughout, so one failing case does not hide those after it, and the
    // trace adds the case's name to each failure.
    void RunCases(const std::vector<HostileCase> &cases) {
        for (const HostileCase &c : cases) {
            SCOPED_TRACE(c.name);
            ProcessResult run = RunListing(source->With(c.env), c.args, c.input);
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.exitStatus, 0);
            EXPECT_EQ(CheckFailureLog("orvak3", run.out, run.err), "");
            const bool listing = c.expected.kind == Outcome::LISTING;
            // An error page ends with a line break and a listing does not. Checking the end apart
            // from the whole page tells a page cut short from one with wrong content.
            const std::string end = listing ? "</BODY></HTML>" : "</BODY></HTML>\n";
            EXPECT_TRUE(run.out.size() >= end.size() &&
                        run.out.compare(run.out.size() - end.size(), end.size(), end) == 0)
                << "the response is not complete";
            const std::string want =
                listing ? ListingFor(c.expected) : ErrorPage(c.expected.first, c.expected.second);
            // As with the database, the pages are not handed to EXPECT_EQ, since some hold a
            // megabyte of text; FirstDifference() prints a short piece instead.
            EXPECT_TRUE(run.out == want) << FirstDifference(run.out, want);
            const std::vector<std::string> left = FolderEntries(workFolder);
            EXPECT_EQ(left, std::vector<std::string>()) << "the run wrote into its working folder";
            for (const std::string &name : left) // so the next case is judged on its own
                RemoveTree(workFolder + "/" + name);
        }
    }

    static DataSourceFolder *source;
    static std::string database, databaseBefore, allRows, californiaRows;
    static std::vector<std::string> sourceFilesBefore;
    std::string previousFolder, workFolder;
};
DataSourceFolder *HostileRequests::source = nullptr;
std::string HostileRequests::database, HostileRequests::databaseBefore, HostileRequests::allRows,
    HostileRequests::californiaRows;
std::vector<std::string> HostileRequests::sourceFilesBefore;

TEST_F(HostileRequests, BrokenEscapesAndEscapedNuls) {
    // A lone '%' at the end is dropped, but "%4" stays in the value, so no state matches. How much
    // a decoded NUL cuts off depends on its place: right behind "OrderBy=" it empties that value
    // and the State after it still counts, while behind "State=CA" it hides the OrderBy=City that
    // follows. The raw NUL case gives std::string a length, because without one the text would
    // stop at that byte.
    RunCases({
        {"escape cut short at the end", Get("State=CA%"), California()},
        {"escape with one digit at the end", Get("State=CA%4"), NoRecords()},
        {"escape cut short after the sort", Get("State=CA&OrderBy=%"), California("")},
        {"escape cut short at the end of a body", PostOf("State=CA%"), California(), "State=CA%"},
        {"escape cut short before a line end in a body", PostOf("State=CA%\n"), NoRecords(),
         "State=CA%\n"},
        {"%00 before the first name", Get("%00State=CA"), All()},
        {"%00 inside the name", Get("Sta%00te=CA"), All()},
        {"%00 at the start of the value", Get("State=%00CA"), All("")},
        {"%00 behind the value ends the block", Get("State=CA%00&OrderBy=City"), California()},
        {"%00 as the last bytes", Get("State=CA%00"), California()},
        {"%00 in a body", PostOf("OrderBy=%00City&State=CA"), California(""),
         "OrderBy=%00City&State=CA"},
        {"NUL byte in a body ends the data", PostOf(std::string("State=CA\0&State=WA", 19)),
         California(), std::string("State=CA\0&State=WA", 19)},
    });
}

TEST_F(HostileRequests, HighAndControlBytesInNamesAndValues) {
    // Entries with unreadable names are passed over, and the State behind them must still be
    // found. In the sort, carriage return and line feed together show as one <BR> and the tab
    // stays; with those bytes attached, "City" no longer sorts the rows.
    RunCases({
        {"escaped high bytes in the value", Get("State=%FF%80%E9"), NoRecords()},
        {"raw high and control bytes in the value", Get("State=\x80\xff\x01\x7f\x1b"), NoRecords()},
        {"high and control bytes in names", Get("%01%1F%7F%80%FF=x&\xe9\x01=y&State=CA"),
         California()},
        {"line breaks and a tab in the sort", Get("OrderBy=City%0D%0A%09"),
         All("[All]", "City<BR>\t")},
        {"escape bytes in a body", PostOf("%1B%5B2J=1&State=CA"), California(),
         "%1B%5B2J=1&State=CA"},
    });
}

TEST_F(HostileRequests, HugeRequests) {
    const std::string fiveMegabytes(5 * 1024 * 1024, 'A');
    const std::string oneMegabyte(1024 * 1024, 'B');
    // The state comes last, so the right page appears only if the program has read past all the
    // padding.
    const std::string body = "pad=" + fiveMegabytes + "&State=CA";
    std::string longQuery = "pad=&State=CA";
    // Inserted right behind "pad=", which keeps State=CA at the end. The 13 characters already
    // there are taken off, so the whole query has exactly the longest length.
    longQuery.insert(4, LongestQueryString() - longQuery.size(), 'Q');

    // A query string cannot be 5 MB: the kernel refuses one environment
    // string of more than 32 pages. The same request then comes as a debug
    // input file, the query's other way in.
    const std::string elsewhere = MakeTempDir();
    // Kept outside the working folder, because RunCases() fails on anything it finds there and
    // removes it.
    const std::string request = elsewhere + "/request.txt";
    WriteFileBytes(request, body + "\n");
    // The debug input case sets no GATEWAY_INTERFACE, and its -I file then takes the place of the
    // query string: the page must show CA, not WA. The refused sort is still repeated in the title
    // at its full length.
    RunCases({
        {"5 MB body", PostOf(body), California(), body},
        {"the longest query string there can be", Get(longQuery), California()},
        {"5 MB request in a debug input file",
         {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "State=WA"}},
         California(),
         "",
         {"-I" + request}},
        {"1 MB value of a refused sort, shown in the title", PostOf("OrderBy=" + oneMegabyte),
         All("[All]", oneMegabyte), "OrderBy=" + oneMegabyte},
    });
    RemoveTree(elsewhere);
}

TEST_F(HostileRequests, BadLengthsAndShortBodies) {
    const std::string body = "State=CA&OrderBy=City";
    // Leading blanks are skipped and reading stops at the first character that is no digit: "
    // 12abc" takes the 12 bytes "State=CA&Ord", whose cut-off name sets no sort. "abc" counts as
    // zero. 2147483648 is one more than a signed 32-bit integer holds. The body has 21 bytes, so a
    // length of 100 runs into its end, while 8 takes just "State=CA".
    RunCases({
        {"length -1", Post("-1"), Refused("Content Length is out of range"), body},
        {"length 2147483648", Post("2147483648"), Refused("Content Length is out of range"), body},
        {"length of twenty digits", Post("99999999999999999999"),
         Refused("Content Length is out of range"), body},
        {"length ' 12abc' reads 12 bytes", Post(" 12abc"), California(), body},
        {"length larger than the body", Post("100"), Refused("Error reading input stream"), body},
        {"no body on a closed standard input", Post("10"), Refused("Error reading input stream")},
        {"length 0", Post("0"), Refused("Content Length is zero"), body},
        {"length without digits", Post("abc"), Refused("Content Length is zero"), body},
        {"length unset",
         {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "POST"}},
         Missing("CONTENT_LENGTH"),
         body},
        {"bytes behind the length stay unread", Post("8"), California(), body},
    });
}

TEST_F(HostileRequests, UnsupportedContentTypes) {
    const std::string body = "State=CA";
    // The type is compared as a whole, without regard to case, so a charset parameter or a leading
    // blank is enough to have it refused. The message repeats the type with its markup escaped,
    // and the leading blank shows as two blanks behind the colon.
    RunCases({
        {"multipart form", PostOf(body, "multipart/form-data; boundary=x"),
         Refused("Unsupported page type: multipart/form-data; boundary=x"), body},
        {"form type with a charset",
         PostOf(body, "application/x-www-form-urlencoded; charset=UTF-8"),
         Refused("Unsupported page type: application/x-www-form-urlencoded; charset=UTF-8"), body},
        {"plain text", PostOf(body, "text/plain"), Refused("Unsupported page type: text/plain"),
         body},
        {"JSON", PostOf(body, "application/json"),
         Refused("Unsupported page type: application/json"), body},
        {"empty type", PostOf(body, ""), Refused("Unsupported page type: "), body},
        {"form type behind a blank", PostOf(body, " application/x-www-form-urlencoded"),
         Refused("Unsupported page type:  application/x-www-form-urlencoded"), body},
        {"markup as the type", PostOf(body, "<b>\"x\"</b>&"),
         Refused("Unsupported page type: &lt;b&gt;&quot;x&quot;&lt;/b&gt;&amp;"), body},
        {"form type in capitals is accepted", PostOf(body, "APPLICATION/X-WWW-FORM-URLENCODED"),
         California(), body},
        {"no type is accepted", PostOf(body, nullptr), California(), body},
    });
}

TEST_F(HostileRequests, MissingAndOddMethods) {
    const std::string body = "State=CA";
    // Only GET, in either case, takes the query string. Other methods read a body, so "GET " with
    // its trailing blank ignores the query and asks for CONTENT_LENGTH, as the empty method does.
    RunCases({
        {"method unset",
         {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"QUERY_STRING", "State=CA"}},
         Missing("REQUEST_METHOD")},
        {"get in small letters",
         {{"REQUEST_METHOD", "get"}, {"QUERY_STRING", "State=CA"}},
         California()},
        {"GET without a query string", {{"REQUEST_METHOD", "GET"}}, All()},
        {"HEAD reads a body", PostOf(body, FORM, "HEAD"), California(), body},
        {"PUT reads a body", PostOf(body, FORM, "PUT"), California(), body},
        {"empty method without a length",
         {{"REQUEST_METHOD", ""}, {"QUERY_STRING", "State=CA"}},
         Missing("CONTENT_LENGTH")},
        {"GET with a trailing blank is no GET",
         {{"REQUEST_METHOD", "GET "}, {"QUERY_STRING", "State=CA"}},
         Missing("CONTENT_LENGTH")},
        {"control and high bytes as the method",
         {{"REQUEST_METHOD", "\x01\xff<x>"}, {"QUERY_STRING", "State=CA"}},
         Missing("CONTENT_LENGTH")},
    });
}

TEST_F(HostileRequests, SqlAndMarkupInTheState) {
    // A state is matched as plain text: a quote does not end the literal, and '%' alone is no
    // wildcard, so these states find no customer. The last two cases look at the title instead,
    // where markup must appear escaped and "%s%n%s" unchanged. TearDown() shows whether a DROP
    // TABLE got through.
    RunCases({
        {"quote", Get("State=CA%27"), NoRecords()},
        {"quote that would end a literal", Get("State=%27+OR+%271%27%3D%271"), NoRecords()},
        {"semicolon and a second statement", Get("State=CA%3B+DROP+TABLE+Customers"), NoRecords()},
        {"line comment", Get("State=CA%27--"), NoRecords()},
        {"block comment marks", Get("State=CA%27%2F*&OrderBy=*%2F"), NoRecords()},
        {"markup", Get("State=%3Cscript%3Ealert(1)%3C%2Fscript%3E"), NoRecords()},
        {"double quote", Get("State=CA%22"), NoRecords()},
        {"wildcards", Get("State=%25"), NoRecords()},
        {"conversions", Get("State=%25s%25n%25x"), NoRecords()},
        {"markup in a shown sort", Get("State=CA&OrderBy=%22%3E%3Cscript%3Ex()%3C%2Fscript%3E"),
         California("&quot;&gt;&lt;script&gt;x()&lt;/script&gt;")},
        {"conversions in a shown sort", Get("OrderBy=%25s%25n%25s"), All("[All]", "%s%n%s")},
    });
}

TEST_F(HostileRequests, SqlInTheSortKeepsTheSourcesOrder) {
    // None of these is a plain field name, so the rows keep the baseline's order even where a real
    // name is part of the text. The title still shows the decoded sort, with '+' turned into a
    // blank.
    RunCases({
        {"a second statement", Get("OrderBy=CompanyName%3B+DROP+TABLE+Customers"),
         All("[All]", "CompanyName; DROP TABLE Customers")},
        {"a direction word", Get("OrderBy=CompanyName+DESC"), All("[All]", "CompanyName DESC")},
        {"a column number", Get("OrderBy=1"), All("[All]", "1")},
        {"a comment behind the name", Get("OrderBy=CompanyName--"), All("[All]", "CompanyName--")},
        {"the name in brackets", Get("OrderBy=%5BCompanyName%5D"), All("[All]", "[CompanyName]")},
        {"a subquery", Get("State=CA&OrderBy=(SELECT+1)"), California("(SELECT 1)")},
    });
}

TEST_F(HostileRequests, OptionsInTheQueryStringAreIgnoredUnderAServer) {
    // A server passes a query string without '=' to the program as
    // arguments, split at '+'.
    const std::string elsewhere = MakeTempDir();
    const std::string request = elsewhere + "/request.txt";
    WriteFileBytes(request, "State=CA\n");
    const std::string output = elsewhere + "/page.html";
    auto asArguments = [](const std::string &query) {
        std::vector<std::string> args;
        // "-Ia+-Ob" has 7 characters and gives "-Ia" and "-Ob"; `at` is then 8 and the loop ends.
        // Without another '+', find() returns npos and min() turns that into the end of the text.
        // An empty query gives one empty argument.
        for (size_t at = 0; at <= query.size();) {
            size_t plus = std::min(query.find('+', at), query.size());
            args.push_back(query.substr(at, plus - at));
            at = plus + 1;
        }
        return args;
    };
    // Options to read and to write, in capital and small letters. A relative output name would
    // show up in the working folder, which RunCases() checks; the absolute one would land in
    // `elsewhere`.
    const std::vector<std::string> queries = {"-Opage.html",  "-opage.html",
                                              "-O" + output,  "-I" + request,
                                              "-i" + request, "-I" + request + "+-Opage.html"};
    // Decoded, such a query is one entry without '=': no State, no OrderBy.
    std::vector<HostileCase> cases;
    // Get() sets GATEWAY_INTERFACE, unlike the debug input case in HugeRequests, and that is why
    // the same -I must have no effect here. If the file were read, its State=CA would give the
    // California rows instead of all of them.
    for (const std::string &q : queries)
        cases.push_back({"options in the query string " + q, Get(q), All(), "", asArguments(q)});
    RunCases(cases);
    // A page.html here would mean that the absolute -O had been obeyed.
    EXPECT_EQ(FolderEntries(elsewhere), std::vector<std::string>{"request.txt"});
    RemoveTree(elsewhere);
}

} // namespace
