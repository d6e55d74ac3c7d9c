// The built listing program run as a CGI program against a real SQLite data
// source: exact pages for a small table, the sample data, the empty result,
// the database error page, the debugging options and the exit statuses.

#include "failure_log.h"
#include "listing_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

namespace {

// Six customers whose natural, company and city orders all differ, with
// values that need escaping and a NULL first name.
const std::string FIXTURE_SQL =
    CustomersTableSql() +
    "INSERT INTO \"Customers\" (\"CustomerID\", \"CompanyName\", \"ContactFirstName\", "
    "\"ContactLastName\", \"City\", \"StateOrProvince\", \"PostalCode\") VALUES\n"
    "(1, 'Delta Docks', 'Di', 'Dunn', 'Brisbane', 'Q''Land', '4000'),\n"
    "(2, 'Alpha & Sons', 'Ann', 'Archer', 'Seattle', 'WA', '98109'),\n"
    "(3, 'Foxtrot Freight', 'Fay', 'Fisher', 'Kelowna', 'bc', 'V1Y 1A1'),\n"
    "(4, 'Bravo <Bikes>', 'Bob', 'Baker', 'Vancouver', 'BC', 'V6B 1A1'),\n"
    "(5, 'Echo \"Electric\"', NULL, 'Evans', 'Austin', '50% & <up>', '78701'),\n"
    "(6, 'Charlie''s Cafe', 'Cy', 'Carter', 'Spokane', 'WA', '98000');\n";

// The index is the CustomerID, so the blank entry at 0 only fills the place of an id that no
// customer has. Fields run company, last name, first name, state, and hold the text as the page
// shows it: & < > and the double quote are entities, the apostrophe stays as it is, and the NULL
// first name of customer 5 is an empty cell. A change to FIXTURE_SQL has to be repeated here.
const ShownRow ROW[] = {
    {},
    {"Delta Docks", "Dunn", "Di", "Q'Land"},
    {"Alpha &amp; Sons", "Archer", "Ann", "WA"},
    {"Foxtrot Freight", "Fisher", "Fay", "bc"},
    {"Bravo &lt;Bikes&gt;", "Baker", "Bob", "BC"},
    {"Echo &quot;Electric&quot;", "Evans", "", "50% &amp; &lt;up&gt;"},
    {"Charlie's Cafe", "Carter", "Cy", "WA"},
};

// Builds the expected rows in the order the ids are given, so the order of the listing is checked
// along with its content: Rows({2, 6}) is Alpha & Sons, then Charlie's Cafe. An id indexes ROW
// directly with no range check, so it has to lie between 1 and 6.
std::vector<ShownRow> Rows(std::initializer_list<int> ids) {
    std::vector<ShownRow> rows;
    for (int id : ids)
        rows.push_back(ROW[id]);
    return rows;
}

// The order of the listing when the request names no usable sort. It is also the order in which
// the fixture inserts its customers.
const std::vector<int> NATURAL = {1, 2, 3, 4, 5, 6};

// The driver manager's own words behind the SQLSTATE prefix, which the page must repeat exactly.
// They are expected both when the ini files are empty and when they define only some other data
// source.
const char NO_SUCH_DSN[] = "SQLSTATE IM002: [unixODBC][Driver Manager]Data source name not "
                           "found and no default driver specified";

// The database is made once for the suite and shared by its tests, which send only listing
// requests to it. Two tests also put files into the folder, request.txt and response.html, so a
// new test needs names other than these and customers.db.
class ListingProgram : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        source = new DataSourceFolder;
        source->UseSqlite(source->MakeSqliteDatabase("customers.db", FIXTURE_SQL));
    }
    // The folder is deleted when the last test of the suite has run, not at program exit as a
    // static object would be.
    static void TearDownTestSuite() {
        delete source;
        source = nullptr;
    }
    static DataSourceFolder *source;
};
DataSourceFolder *ListingProgram::source = nullptr;

// One request and the page it must give. The two shown values are already escaped for HTML, and
// ids gives both the choice of rows and their order.
struct ListingCase {
    const char *name;
    std::string query;
    std::string shownState, shownOrderBy;
    std::vector<int> ids;
};

TEST_F(ListingProgram, WritesTheListingPageForEachRequest) {
    // A missing field shows as [All] or [Default], while a field sent empty shows as nothing; both
    // list all six customers. A sort value works only when it is one column name in any letter
    // case, so a direction word, two names or brackets give the natural order, yet the value is
    // still shown. A State is compared exactly: bc finds customer 3 and not customer 4, whose
    // state is BC. With STATE=WA and POSTALCODE the order is 6, 2, because 98000 comes before
    // 98109.
    const std::vector<ListingCase> cases = {
        {"no fields", "", "[All]", "[Default]", NATURAL},
        {"state", "State=WA", "WA", "[Default]", {2, 6}},
        {"state with a quote", "State=Q%27Land", "Q'Land", "[Default]", {1}},
        {"state with special characters",
         "State=50%25+%26+%3Cup%3E",
         "50% &amp; &lt;up&gt;",
         "[Default]",
         {5}},
        {"state compared exactly", "State=bc", "bc", "[Default]", {3}},
        {"sort", "OrderBy=CompanyName", "[All]", "CompanyName", {2, 4, 6, 1, 5, 3}},
        {"field names and sort value in any case",
         "orderby=city",
         "[All]",
         "city",
         {5, 1, 3, 2, 6, 4}},
        {"state and sort", "STATE=WA&OrderBy=POSTALCODE", "WA", "POSTALCODE", {6, 2}},
        {"empty state", "State=", "", "[Default]", NATURAL},
        {"empty sort", "OrderBy=", "[All]", "", NATURAL},
        {"sort with a direction word", "OrderBy=CompanyName+DESC", "[All]", "CompanyName DESC",
         NATURAL},
        {"sort by two names", "OrderBy=City%2CCompanyName", "[All]", "City,CompanyName", NATURAL},
        {"sort in brackets", "OrderBy=%5BCity%5D", "[All]", "[City]", NATURAL},
        {"sort with markup", "OrderBy=%3Cb%3EName", "[All]", "&lt;b&gt;Name", NATURAL},
        {"first of two State fields", "State=BC&State=WA", "BC", "[Default]", {4}},
    };
    for (const ListingCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ShownRow> rows;
        // Rows() takes an initializer list and the ids here are in a vector, so the rows are
        // collected by hand.
        for (int id : c.ids)
            rows.push_back(ROW[id]);
        ProcessResult run = RunListing(source->Get(c.query));
        EXPECT_EQ(run.exitStatus, 0);
        // The whole output is compared, headers included, so one stray byte before, inside or
        // after the page fails the case.
        EXPECT_EQ(run.out, ListingPage(c.shownState, c.shownOrderBy, rows));
        EXPECT_EQ(run.err, "");
    }
}

// Uses a folder of its own, since its Customers table holds other data than the shared fixture.
TEST(ListingProgramLongValues, ListsEveryValueWhole) {
    DataSourceFolder source;
    source.UseSqlite(source.MakeSqliteDatabase("long.db", LongValuesSql("Customers")));
    ExpectLongValuesListedWhole(source);
}

TEST_F(ListingProgram, ReadsTheRequestFromABodyAndFromADebugFile) {
    // CONTENT_LENGTH has to match the body passed below: State=WA is 8 bytes. Change one and the
    // other must follow.
    Environment post = source->With({{"REQUEST_METHOD", "POST"},
                                     {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                                     {"CONTENT_LENGTH", "8"}});
    ProcessResult run = RunListing(post, {}, "State=WA");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, ListingPage("WA", "[Default]", Rows({2, 6})));

    const std::string request = source->Path() + "/request.txt";
    // The line break at the end of the file must not become part of the last value: the page is
    // expected to show City and sort by it.
    WriteFileBytes(request, "State=BC&OrderBy=City\n");
    // The query string asks for WA and the file for BC. The expected page is the one for BC, which
    // shows that the request file wins over the query string.
    run = RunListing(source->With({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "State=WA"}}),
                     {"-I" + request});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, ListingPage("BC", "City", Rows({4})));
}

TEST_F(ListingProgram, EnvironmentServesAsTheFallbackForAField) {
    Environment env = source->Get("");
    // The variable bears the name of the form field itself. With an empty query string the field
    // is not in the request, so its value is taken from the environment and both filters the rows
    // and shows in the page.
    env["State"] = "BC";
    ProcessResult run = RunListing(env);
    EXPECT_EQ(run.out, ListingPage("BC", "[Default]", Rows({4})));
}

TEST_F(ListingProgram, QueryWithoutRecordsWritesOnlyTheEmptyResultPage) {
    // The second value decodes to WA' OR '1'='1, which would match each customer if it were pasted
    // between quotes in the statement; as a plain value it matches none. The last one decodes to
    // %s%s%n, which must not be taken for a format string. In the third, wa differs from the
    // stored WA only in case, and that is enough to find nothing.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"no such state", "State=ZZ"},
        {"quote that would end a literal", "State=WA%27+OR+%271%27%3D%271"},
        {"state in another case", "State=wa&OrderBy=City"},
        {"percent sign in the value", "State=%25s%25s%25n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        ProcessResult run = RunListing(source->Get(c.second));
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out, ErrorPage("Query results", "No records found<BR>"));
    }
}

TEST_F(ListingProgram, OutputFileReceivesTheWholeResponse) {
    struct OutputCase {
        const char *name;
        std::string query;
        std::string page;
    };
    // This folder is needed for the database error at the end: both ini files are empty, so the
    // lookup of the data source fails before any driver is involved.
    DataSourceFolder empty; // no ORVAK at all
    empty.WriteIni("", "");
    const std::vector<OutputCase> cases = {
        {"listing", "State=BC", ListingPage("BC", "[Default]", Rows({4}))},
        {"empty result", "State=ZZ", ErrorPage("Query results", "No records found<BR>")},
    };
    // The runs below share one path on purpose. Each must replace what the run before it left,
    // because the file is compared whole and leftover bytes of an earlier page would show.
    const std::string path = source->Path() + "/response.html";
    for (const OutputCase &c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult run = RunListing(
            source->With({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", c.query}}), {"-O" + path});
        EXPECT_EQ(run.exitStatus, 0);
        // With an output file the response goes there alone; a copy on standard output would be a
        // second response.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(ReadFileBytes(path), c.page);
    }
    SCOPED_TRACE("database error");
    // The option is in lower case here and in upper case above, so both spellings are covered. The
    // error page must reach the file just as a listing does.
    ProcessResult run =
        RunListing(empty.With({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", ""}}), {"-o" + path});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFileBytes(path), ErrorPage("Error", NO_SUCH_DSN));
}

TEST(ListingProgramErrors, DatabaseFailureWritesOnlyTheErrorPage) {
    // The driver is set up properly and only the name is wrong: the ini file defines OTHER, not
    // ORVAK.
    DataSourceFolder noDsn;
    noDsn.WriteIni(SqliteDriverIni(),
                   "[OTHER]\nDriver=SQLite3\nDatabase=" + noDsn.Path() + "/other.db\n");

    DataSourceFolder missingFile;
    // The path is kept because it is needed twice: as the database of this source, and at the end
    // of the test to see that no file has appeared there.
    const std::string missing = missingFile.Path() + "/customers.db";
    missingFile.UseSqlite(missing);

    DataSourceFolder noDriver;
    // Here the data source is found but its driver library does not exist, so the message comes
    // from the driver manager and not from SQLite.
    noDriver.WriteIni("[SQLite3]\nDriver=" + noDriver.Path() + "/no-such-driver.so\n",
                      "[ORVAK]\nDriver=SQLite3\nDatabase=" + noDriver.Path() + "/c.db\n");

    // A view over a table that is gone: the statement fails with a message
    // that holds the table's name, markup characters included.
    DataSourceFolder brokenView;
    brokenView.UseSqlite(brokenView.MakeSqliteDatabase(
        "customers.db", "CREATE TABLE \"Gone<&>\" (a);\n"
                        "CREATE VIEW \"Customers\" AS SELECT * FROM \"Gone<&>\";\n"
                        "DROP TABLE \"Gone<&>\";\n"));

    // The case refers to its folder and does not copy it, so the folders above have to live as
    // long as the list of cases.
    struct ErrorCase {
        const char *name;
        const DataSourceFolder &source;
        std::string message;
    };
    // The messages are written as they stand in the page. The table name Gone<&> therefore appears
    // as Gone&lt;&amp;&gt;, while the apostrophes around the library path stay as they are.
    const std::vector<ErrorCase> cases = {
        {"no such data source", noDsn, NO_SUCH_DSN},
        {"database file missing", missingFile, "SQLSTATE HY000: [SQLite]connect failed"},
        {"driver cannot be loaded", noDriver,
         "SQLSTATE 01000: [unixODBC][Driver Manager]Can't open lib '" + noDriver.Path() +
             "/no-such-driver.so' : file not found"},
        {"message with markup shows as text", brokenView,
         "SQLSTATE HY000: [SQLite]no such table: main.Gone&lt;&amp;&gt; (1)"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult run = RunListing(c.source.Get("State=WA&OrderBy=City"));
        // A database failure is still an answered request: the page tells of it and the exit
        // status stays 0.
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out, ErrorPage("Error", c.message));
    }
    struct stat info;
    // SQLite by default creates a database file that it is asked to open and does not find. A
    // non-zero result from stat means that there is still no file, so the failed request left
    // nothing behind.
    EXPECT_NE(stat(missing.c_str(), &info), 0) << "the missing database was created";
}

// Failures an operator can see: each failure's page leaves one log line
// (outside bytes in it shown escaped, no password), and with
// ORVAK_ERROR_STATUS=1 it starts with the HTTP status of its kind; an empty
// result and a listing are neither logged nor given a status.
TEST(ListingProgramErrors, FailuresAreLoggedAndCarryAStatusWhenAskedFor) {
    DataSourceFolder good;
    good.UseSqlite(good.MakeSqliteDatabase("orvak.db", SampleDataSql()));
    DataSourceFolder missing;
    missing.UseSqlite(missing.Path() + "/customers.db");
    // The folders are held by reference and must outlive the cases. env holds only what differs
    // from a plain GET request. An empty status and an empty log mark a request that does not
    // count as a failure.
    struct Case {
        const char *name;
        const DataSourceFolder &source;
        Environment env;
        std::string status; // the status line with the setting on
        std::string log;    // the whole of standard error
    };
    // The question mark belongs to requests with a query string; the POST cases have none, and
    // their log text ends at the script name.
    const std::string get = "GET /cgi-bin/orvak3?";
    // The log text alone does not decide the status: the lengths -5 and 99999999999 give the same
    // message, but 400 for the first and 413 for the second. In the case with length 50 no body is
    // sent at all, so reading stops short. The two impossible State values use the missing
    // database because a query there would end in the HY000 page and a log line; 256 characters is
    // one more than the column takes.
    const std::vector<Case> cases = {
        // The SQLite driver says HY000 for a file it cannot open: no state
        // of an unreachable source, so the failure is the server's.
        {"data source failure without a connection state",
         missing,
         {{"QUERY_STRING", "State=WA"}},
         "Status: 500 Internal Server Error\n",
         FailureLogLine("orvak3", "Error: SQLSTATE HY000: [SQLite]connect failed",
                        get + "State=WA")},
        {"body of another type",
         good,
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "text/plain"}, {"CONTENT_LENGTH", "0"}},
         "Status: 415 Unsupported Media Type\n",
         FailureLogLine("orvak3", "Error: Unsupported page type: text/plain",
                        "POST /cgi-bin/orvak3")},
        {"post without a length",
         good,
         {{"REQUEST_METHOD", "POST"}},
         "Status: 411 Length Required\n",
         FailureLogLine("orvak3", "Critical Error: Can't locate information for 'CONTENT_LENGTH'",
                        "POST /cgi-bin/orvak3")},
        {"post without a body",
         good,
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", ""}},
         "Status: 411 Length Required\n",
         FailureLogLine("orvak3", "Error: Content Length is zero", "POST /cgi-bin/orvak3")},
        {"negative length",
         good,
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "-5"}},
         "Status: 400 Bad Request\n",
         FailureLogLine("orvak3", "Error: Content Length is out of range", "POST /cgi-bin/orvak3")},
        {"length too large",
         good,
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "99999999999"}},
         "Status: 413 Content Too Large\n",
         FailureLogLine("orvak3", "Error: Content Length is out of range", "POST /cgi-bin/orvak3")},
        {"body shorter than its length",
         good,
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "50"}},
         "Status: 400 Bad Request\n",
         FailureLogLine("orvak3", "Error: Error reading input stream", "POST /cgi-bin/orvak3")},
        {"control bytes and a password in the request",
         missing,
         {{"QUERY_STRING", "a=1\r\nforged line;PWD=secret;b=2"}},
         "Status: 500 Internal Server Error\n",
         FailureLogLine("orvak3", "Error: SQLSTATE HY000: [SQLite]connect failed",
                        get + "a=1\\x0D\\x0Aforged line;PWD=***;b=2")},
        {"empty result", good, {{"QUERY_STRING", "State=XX"}}, "", ""},
        // A State no row can hold is answered before any SQL runs.
        {"state that is no UTF-8", missing, {{"QUERY_STRING", "State=%FF"}}, "", ""},
        {"state longer than its column",
         missing,
         {{"QUERY_STRING", "State=" + std::string(256, 'W')}},
         "",
         ""},
        {"listing", good, {{"QUERY_STRING", "State=WA"}}, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an ordinary GET request with an empty query. The entries of the case are
        // laid over it and replace variables of the same name, which is how a case turns into a
        // POST.
        Environment env = c.source.Get("");
        env["SCRIPT_NAME"] = "/cgi-bin/orvak3";
        for (const auto &e : c.env)
            env[e.first] = e.second;
        // The same request runs twice, first without the status setting. That page serves as the
        // reference for the second run, so the exact text of the page need not be repeated for
        // each case.
        ProcessResult plain = RunListing(env);
        EXPECT_EQ(plain.err, c.log);
        // A search backwards from position 0 can match only at the start, so this is a test for a
        // prefix. It proves that no Status line comes first unless it is asked for.
        EXPECT_EQ(plain.out.rfind("Content-type: text/html; charset=utf-8\n\n", 0), 0u)
            << plain.out;
        env["ORVAK_ERROR_STATUS"] = "1";
        ProcessResult asked = RunListing(env);
        // The setting may add the status line and nothing else. For the cases with an empty status
        // the two outputs must be equal byte for byte.
        EXPECT_EQ(asked.out, c.status + plain.out);
        EXPECT_EQ(asked.err, c.log);
    }
}

// With ORVAK_ERROR_DETAIL off, a visitor sees a plain message and the log
// line keeps the driver's words; on, or unset, the page shows them.
TEST(ListingProgramErrors, FailureDetailCanBeKeptOffThePage) {
    DataSourceFolder missing;
    missing.UseSqlite(missing.Path() + "/customers.db");
    const std::string driver = "SQLSTATE HY000: [SQLite]connect failed";
    struct Case {
        const char *setting; // null: unset
        std::string shown;
    };
    // Only a value that means no hides the driver's words, and NO shows that its letter case does
    // not matter. Unset, 1 and yes leave them on the page.
    const std::vector<Case> cases = {
        {nullptr, driver},
        {"1", driver},
        {"yes", driver},
        {"0", "The customer list cannot be shown."},
        {"off", "The customer list cannot be shown."},
        {"NO", "The customer list cannot be shown."},
        {"false", "The customer list cannot be shown."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        Environment env = missing.Get("State=WA");
        env["SCRIPT_NAME"] = "/cgi-bin/orvak3";
        // The variable is left out of the environment for the null case, since unset is a state of
        // its own here and not the same as empty.
        if (c.setting)
            env["ORVAK_ERROR_DETAIL"] = c.setting;
        ProcessResult run = RunListing(env);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out, ErrorPage("Error", c.shown));
        // The expected log line does not depend on the case: the driver's words must be kept there
        // even when the page hides them.
        EXPECT_EQ(run.err,
                  FailureLogLine("orvak3", "Error: " + driver, "GET /cgi-bin/orvak3?State=WA"));
    }
}

// A State that no row can hold gets the empty-result page without a query.
TEST(ListingProgramErrors, StateThatCannotBeAValueFindsNoRecords) {
    // The database does not exist, so any query would give the connection error. An empty-result
    // page therefore proves that the program decided without asking the data source.
    DataSourceFolder missing;
    missing.UseSqlite(missing.Path() + "/customers.db");
    // Each of the first five breaks a different rule of UTF-8: C0 AF spells the slash in two bytes
    // where one is required, ED A0 80 is the surrogate U+D800, and Qu C3 ends after the first byte
    // of a two-byte character. The last two are valid text but one character too long.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"a lone byte 0xFF", "%FF"},
        {"a lone continuation byte", "W%80A"},
        {"an overlong form", "%C0%AF"},
        {"a surrogate", "%ED%A0%80"},
        {"a cut character", "Qu%C3"},
        {"256 characters", std::string(256, 'W')},
        {"256 two-byte characters",
         [] {
             // Each round adds one character of two bytes, so the value has 256 characters in 512
             // bytes.
             std::string s;
             for (int i = 0; i < 256; ++i)
                 s += "%C3%A9";
             return s;
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        ProcessResult run = RunListing(missing.Get("State=" + c.second));
        EXPECT_EQ(run.out, ErrorPage("Query results", "No records found<BR>"));
        EXPECT_EQ(run.err, "");
    }
    // 255 characters, and valid UTF-8, reach the data source (which fails).
    std::string longest;
    // This value is 510 bytes long but has only 255 characters. That it gets through shows that
    // the limit counts characters, not bytes.
    for (int i = 0; i < 255; ++i)
        longest += "%C3%A9";
    // Here the connection error is the wanted result: it can only appear when the value was
    // accepted and the program went on to the database.
    for (const std::string &state : {longest, std::string("Qu%C3%A9bec")}) {
        ProcessResult run = RunListing(missing.Get("State=" + state));
        EXPECT_EQ(run.out, ErrorPage("Error", "SQLSTATE HY000: [SQLite]connect failed"));
    }
}

TEST(ListingProgramErrors, FrameworkFailureEndsWithStatusOneAndNoResponse) {
    // The shell takes the argument after the script as $0, which is the path of the program. exec
    // replaces the shell, so the exit status seen by the test is the program's own. The first
    // script closes descriptor 1; the second leaves it open, but a write to it fails.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"standard output closed", "exec \"$0\" >&-"},
        {"standard output open only for reading", "exec \"$0\" 1</dev/null"},
    };
    DataSourceFolder source;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        ProcessResult run =
            RunProcess({"/bin/sh", "-c", c.second, ListingProgramPath()}, source.Get("State=WA"));
        EXPECT_EQ(run.exitStatus, 1);
        // No page can be delivered in this state, so the message on standard error and the exit
        // status are the only signs of the failure.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Fatal Error: MFC initialization failed\n");
    }
}

// --help and --version answer a command line; under a web server (and with
// any other argument beside them) the program is a CGI run as always.
TEST(ListingProgramOptions, HelpAndVersionAnswerOnlyACommandLine) {
    DataSourceFolder source;
    // The head of the page that a CGI run gives when its environment holds no request. Seeing it
    // shows that the option was not answered as a command line.
    const std::string errorHead = ErrorPageHead("Critical Error");
    struct Case {
        const char *name;
        std::vector<std::string> args;
        Environment env;
        // Only the beginning is compared, so the rest of the version number and of the help text
        // can change without touching the test.
        std::string starts; // what standard output starts with
    };
    // The same --help gives the usage text alone, but an error page once GATEWAY_INTERFACE is set
    // or a second argument stands beside it.
    const std::vector<Case> cases = {
        {"help", {"--help"}, {}, "Usage: orvak3 [-I<file>] [-O<file>]\n"},
        {"version", {"--version"}, {}, "orvak3 1."},
        {"help under a web server", {"--help"}, {{"GATEWAY_INTERFACE", "CGI/1.1"}}, errorHead},
        {"help beside another argument", {"--help", "x"}, {}, errorHead},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {ListingProgramPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult run = RunProcess(argv, source.With(c.env));
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out.rfind(c.starts, 0), 0u) << run.out;
        // The check compares the log with the page just written, and an empty string is its
        // passing result.
        EXPECT_EQ(CheckFailureLog("orvak3", run.out, run.err), "");
    }
}

TEST(ListingProgramSample, ListsTheSampleCustomers) {
    DataSourceFolder source;
    source.UseSqlite(source.MakeSqliteDatabase("orvak.db", SampleDataSql()));

    ProcessResult all = RunListing(source.Get(""));
    EXPECT_EQ(all.exitStatus, 0);
    EXPECT_EQ(Count(all.out, "<TR>\n"), 66u); // the header row and 65 customers
    // Four cells for each of the 65 customers, 260 in all. A NULL value must still give its cell,
    // or the columns of that row would shift.
    EXPECT_EQ(Count(all.out, "<TD "), 4u * 65u);
    // The line break before the name and the closing tag after it pin down the whole cell, so a
    // name with anything added at either end is not found.
    EXPECT_NE(all.out.find("\nPioneer Feed &amp; Seed</TD>"), std::string::npos);
    EXPECT_NE(all.out.find("\nBits &lt;&amp;&gt; Bytes Computers</TD>"), std::string::npos);
    EXPECT_NE(all.out.find("\nO'Brien Hardware</TD>"), std::string::npos);
    // The closing tags are 14 characters long, 7 each, and nothing may follow them, not even a
    // line break.
    EXPECT_EQ(all.out.substr(all.out.size() - 14), "</BODY></HTML>");

    const std::vector<std::pair<const char *, size_t>> states = {
        {"WA", 6}, {"BC", 6}, {"QC", 6}, {"AB", 5}};
    for (const auto &s : states) {
        SCOPED_TRACE(s.first);
        ProcessResult run = RunListing(source.Get(std::string("State=") + s.first));
        // One more than the customers, for the header row: 7 for WA.
        EXPECT_EQ(Count(run.out, "<TR>\n"), s.second + 1);
        // As many cells hold the state as there are customer rows, so no row of another state has
        // slipped in.
        EXPECT_EQ(Count(run.out, "\n" + std::string(s.first) + "</TD>"), s.second);
    }
}

} // namespace
