/*
 * Builds the pages the listing program is expected to write and runs that program against data
 * sources kept in a temporary folder. A test creates a DataSourceFolder, fills its ini files with
 * WriteIni or UseSqlite, takes a CGI environment from Get and passes it to RunListing. The ini
 * files must be written before the run, since the environment only points to them. The output is
 * then compared as a whole with ListingPage or ErrorPage, so every space and line break in these
 * texts counts.
 */
#include "listing_support.h"

#include "odbc_drivers.h"

#include <gtest/gtest.h>

const char LISTING_FOOTER[] = "Customer records are confidential. Please report errors in a "
                              "listing to the sales office.";

namespace {

// One opening tag per column, in the order company, last, first, state; the widths add up to 100%.
// ListingPage uses them for the heading row as well as the data rows.
const char *const CELL[] = {
    "<TD WIDTH=\"35%\" ALIGN=\"LEFT\" VALIGN=\"CENTER\">\n",
    "<TD WIDTH=\"25%\" ALIGN=\"LEFT\" VALIGN=\"CENTER\">\n",
    "<TD WIDTH=\"25%\" ALIGN=\"LEFT\" VALIGN=\"CENTER\">\n",
    "<TD WIDTH=\"15%\" ALIGN=\"LEFT\" VALIGN=\"CENTER\">\n",
};

std::string Footer() {
    return std::string("<HR><CENTER><FONT SIZE=-1>") + LISTING_FOOTER + "</FONT></CENTER>";
}

} // namespace

std::string ListingProgramPath() {
    return ORVAK3_PROGRAM;
}

std::string SampleDataSql() {
    return ReadFileBytes(ORVAK_SOURCE_DIR "/data/customers.sql");
}

std::string CustomersTableSql() {
    return "CREATE TABLE \"Customers\" (\"CustomerID\" INTEGER PRIMARY KEY, \"CompanyName\" "
           "VARCHAR(255), \"ContactFirstName\" VARCHAR(255), \"ContactLastName\" VARCHAR(255), "
           "\"BillingAddress\" VARCHAR(255), \"City\" VARCHAR(255), \"StateOrProvince\" "
           "VARCHAR(255), \"PostalCode\" VARCHAR(255), \"Country\" VARCHAR(255), "
           "\"ContactTitle\" VARCHAR(255), \"PhoneNumber\" VARCHAR(255), \"FaxNumber\" "
           "VARCHAR(255), \"EmailAddress\" VARCHAR(255), \"Notes\" VARCHAR(255), "
           "\"LevelOfExperience\" VARCHAR(255));\n";
}

std::string PostgresDriverIni() {
    return "[PostgreSQL]\nDriver=" + PostgresOdbcDriver() + "\n";
}

std::string MariadbDriverIni() {
    return "[MariaDB]\nDriver=" + MariadbOdbcDriver() + "\n";
}

std::string ListingPage(const std::string &state, const std::string &orderBy,
                        const std::vector<ShownRow> &rows) {
    // The two spaces before OrderBy are part of the expected title. State and order are inserted
    // as given, so a caller passes them already escaped.
    std::string page =
        "Content-type: text/html; charset=utf-8\n\n<HTML>\n<HEAD><TITLE>Customer Listing - State=" +
        state + "  OrderBy=" + orderBy + "</TITLE></HEAD>\n<BODY>\n";
    page += "The Results of your search were:<BR>";
    page += "<TABLE WIDTH=\"90%\" BORDER=\"2\" CELLSPACING=\"2\" CELLPADDING=\"2\">\n";
    page += "<TR>\n";
    const char *labels[] = {"Company", "Last", "First", "State"};
    for (int i = 0; i < 4; ++i) {
        std::string th = CELL[i];
        // Position 2 is the D of the opening TD, so the cell opens as TH. The closing tag stays TD
        // in the expected text.
        th[2] = 'H';
        page += th + labels[i] + "</TD>\n";
    }
    page += "</TR>\n";
    for (const ShownRow &row : rows) {
        page += "<TR>\n";
        const std::string *values[] = {&row.company, &row.last, &row.first, &row.state};
        for (int i = 0; i < 4; ++i)
            page += CELL[i] + *values[i] + "</TD>\n";
        page += "</TR>\n";
    }
    page += "</TABLE>\n";
    // No line break follows the closing HTML tag here, whereas ErrorPage ends with one.
    return page + Footer() + "</BODY></HTML>";
}

const char CGI_PAGE_HEADER[] = "Content-type: text/html; charset=utf-8\n\n";

std::string ErrorPageHead(const std::string &heading, bool cgiHeader) {
    return std::string(cgiHeader ? CGI_PAGE_HEADER : "") + "<HTML><BODY>\n<H1><CENTER>" + heading +
           "<HR></CENTER></H1>";
}

std::string ErrorPage(const std::string &heading, const std::string &message, bool footer) {
    return ErrorPageHead(heading) + message + (footer ? Footer() : std::string()) +
           "</BODY></HTML>\n";
}

size_t Count(const std::string &text, const std::string &needle) {
    size_t n = 0;
    // The search resumes after the whole match, so overlapping ones are not counted: "aa" occurs
    // twice in "aaaa". The needle must not be empty, or the position would never advance.
    for (size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

DataSourceFolder::DataSourceFolder() : m_path(MakeTempDir()) {}

DataSourceFolder::~DataSourceFolder() {
    RemoveTree(m_path);
}

void DataSourceFolder::WriteIni(const std::string &odbcinst, const std::string &odbc) const {
    WriteFileBytes(m_path + "/odbcinst.ini", odbcinst);
    WriteFileBytes(m_path + "/odbc.ini", odbc);
}

void DataSourceFolder::UseSqlite(const std::string &database) const {
    WriteIni(SqliteDriverIni(), SqliteDataSourceIni(database));
}

std::string DataSourceFolder::MakeSqliteDatabase(const std::string &name,
                                                 const std::string &sql) const {
    std::string path = m_path + "/" + name;
    // With -bail sqlite3 stops at the first failing statement and exits with a status other than
    // 0, which the check below turns into a test failure. That check does not end the test, so the
    // path is returned either way.
    ProcessResult made = RunProcess({SQLITE3_PROGRAM, "-bail", path}, {}, sql);
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    return path;
}

Environment DataSourceFolder::Get(const std::string &query) const {
    return With(
        {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}});
}

Environment DataSourceFolder::With(Environment env) const {
    // ODBCSYSINI names the folder that holds odbcinst.ini, while ODBCINI names the odbc.ini file
    // itself. The environment was passed by value, so the caller's copy stays as it was.
    env["ODBCSYSINI"] = m_path;
    env["ODBCINI"] = m_path + "/odbc.ini";
    return env;
}

ProcessResult RunListing(const Environment &env, const std::vector<std::string> &args,
                         const std::string &input) {
    std::vector<std::string> argv = {ListingProgramPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, env, input);
}

void ExpectSamePagesAsSqlite(const DataSourceFolder &source, const DataSourceFolder &sqlite,
                             const std::vector<SamePageCase> &cases) {
    for (const SamePageCase &c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult onSource = RunListing(source.Get(c.query));
        ProcessResult onSqlite = RunListing(sqlite.Get(c.query));
        EXPECT_EQ(onSource.exitStatus, 0);
        EXPECT_EQ(onSource.err, "");
        EXPECT_EQ(onSource.out, onSqlite.out);
        // An empty result has no table to count rows in, so the whole page is compared. Otherwise
        // the heading row opens with the same text as a data row: 4 rows give a count of 5.
        if (c.rows == 0)
            EXPECT_EQ(onSource.out, ErrorPage("Query results", "No records found<BR>"));
        else
            EXPECT_EQ(Count(onSource.out, "<TR>\n"), c.rows + 1);
    }
}

void ExpectLongValuesListedWhole(const DataSourceFolder &source) {
    std::vector<ShownRow> rows;
    for (const std::string &value : LongValues())
        rows.push_back({value, "L", "F", "LV"});
    // All rows have the state LV, so filtering by it and not filtering at all must both list every
    // value, in the order of LongValues.
    for (const char *state : {"", "LV"}) {
        SCOPED_TRACE(std::string("State=") + state);
        ProcessResult run =
            RunListing(source.Get(std::string("State=") + state + "&OrderBy=CustomerID"));
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, ListingPage(state, "CustomerID", rows));
    }
}
