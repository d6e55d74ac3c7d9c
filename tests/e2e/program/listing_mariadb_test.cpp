// The built listing program against a real MariaDB server through its ODBC
// connector, with a server of the test's own: a new data folder in a
// temporary folder, listening on a free loopback port, loaded from the
// sample data as it is. Skipped, with a message, on a machine without the
// server's programs or the connector.

#include "listing_support.h"
#include "loopback.h"
#include "mariadb_server.h"
#include "modern_listing.h"
#include "odbc_drivers.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs the built listing program as a separate process against one MariaDB server shared by the
// suite, and checks the page it writes. The suite's setup starts the server, loads one database
// with the sample data and another with the modern style's fixture, then makes two data source
// folders, one pointing at the server and one holding the same sample data in SQLite. Setup
// problems are kept in static strings, which SetUp turns into a skip or a failure before each test
// body. Tests either compare the two sources or write a folder of their own with a changed DSN.
class MariadbListing : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        skipReason = MariadbProgramsMissing();
        if (skipReason.empty() && MariadbOdbcDriver().empty())
            skipReason = "the MariaDB ODBC connector (libmaodbc.so, Debian package "
                         "odbc-mariadb) is not installed";
        if (!skipReason.empty())
            return;
        // The raw static pointer takes ownership here, and TearDownTestSuite deletes it. A null
        // result leaves the reason in startProblem for SetUp to show.
        server = MariadbServer::Start(startProblem).release();
        if (!server)
            return;
        ProcessResult loaded = server->CreateDatabase("orvak", "orvak");
        // Runs only if the database was made, so loaded.err holds the words of the step that
        // failed.
        if (loaded.exitStatus == 0)
            loaded = server->Sql("orvak", SampleDataSql());
        if (loaded.exitStatus != 0)
            startProblem = "loading the sample data failed: " + loaded.err;
        ProcessResult modern = server->CreateDatabase("modern", "orvak");
        if (modern.exitStatus == 0)
            modern = server->Sql("modern", ModernFixtureSql());
        // There is no return after a failed load, so a failure here replaces an earlier message.
        // Either one leaves startProblem non-empty, which fails every test in SetUp.
        if (modern.exitStatus != 0)
            startProblem = "making the modern style's database failed: " + modern.err;

        mariadb = new DataSourceFolder;
        mariadb->WriteIni(MariadbDriverIni(), MariadbDsn(server->Port(), "orvak"));
        sqlite = new DataSourceFolder;
        sqlite->UseSqlite(sqlite->MakeSqliteDatabase("orvak.db", SampleDataSql()));
    }

    static void TearDownTestSuite() {
        // After an early return these pointers are still null, and deleting null does nothing.
        delete server;
        delete mariadb;
        delete sqlite;
        server = nullptr;
        mariadb = sqlite = nullptr;
    }

    void SetUp() override {
        // The skip has to come first: a skipped setup also leaves server null, which the next
        // check would report as a failure.
        if (!skipReason.empty())
            GTEST_SKIP() << "Skipping the MariaDB listing tests: " << skipReason;
        ASSERT_NE(server, nullptr) << startProblem;
        ASSERT_EQ(startProblem, "");
    }

    // The DSN the docs gives: forward-only, not cached by the connector
    // where it offers that.
    static std::string MariadbDsn(int port, const std::string &user) {
        return "[ORVAK]\nDriver=MariaDB\nServer=127.0.0.1\nPort=" + std::to_string(port) +
               "\nDatabase=orvak\nUser=" + user + "\nCHARSET=utf8mb4\nFORWARDONLY=1\nNO_CACHE=1\n";
    }

    // Both strings stay empty only when the server started and both databases loaded.
    static std::string skipReason, startProblem;
    static MariadbServer *server;
    static DataSourceFolder *mariadb, *sqlite;
};
std::string MariadbListing::skipReason, MariadbListing::startProblem;
MariadbServer *MariadbListing::server = nullptr;
DataSourceFolder *MariadbListing::mariadb = nullptr;
DataSourceFolder *MariadbListing::sqlite = nullptr;

// The quoted states must match no row: WA%27+OR+%271%27%3D%271 decodes to WA' OR '1'='1, which
// would list every customer if it were pasted into the SQL as text.
TEST_F(MariadbListing, WritesTheSamePagesAsTheSqliteSource) {
    // The server's binary collation sorts as SQLite does, ties apart: the
    // sorts are on unique columns.
    const std::vector<SamePageCase> cases = {
        {"all by number", "OrderBy=CustomerID", 65},
        {"state by company", "State=WA&OrderBy=companyname", 6},
        {"field names in another case", "state=ON&orderby=CUSTOMERID", 6},
        {"all by company", "OrderBy=CompanyName", 65},
        {"state in another case", "State=wa&OrderBy=CustomerID", 0},
        {"state with a trailing blank", "State=WA+&OrderBy=CustomerID", 0},
        {"state with a quote", "State=Q%27Land&OrderBy=CustomerID", 0},
        {"quote that would end a literal", "State=WA%27+OR+%271%27%3D%271", 0},
        {"backslash before a quote", "State=WA%5C%27+OR+1%3D1+--+", 0},
    };
    ExpectSamePagesAsSqlite(*mariadb, *sqlite, cases);
}

TEST_F(MariadbListing, ListsEveryCustomerWithItsTextIntact) {
    ProcessResult run = RunListing(mariadb->Get("State=&OrderBy=Name+DESC"));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_NE(run.out.find("<TITLE>Customer Listing - State=  OrderBy=Name DESC</TITLE>"),
              std::string::npos);
    // One heading row and 65 customers make 66. The order of the rows is not checked here.
    EXPECT_EQ(Count(run.out, "<TR>\n"), 66u);
    EXPECT_NE(run.out.find("\nBits &lt;&amp;&gt; Bytes Computers</TD>"), std::string::npos);
    // The two bytes are the UTF-8 form of é, so a conversion to another character set on the way
    // would fail this.
    EXPECT_NE(run.out.find("\nChlo\xc3\xa9</TD>"), std::string::npos);
}

TEST_F(MariadbListing, RefusedLoginWritesTheErrorPage) {
    DataSourceFolder stranger;
    stranger.WriteIni(MariadbDriverIni(), MariadbDsn(server->Port(), "stranger"));
    ProcessResult run = RunListing(stranger.Get("State=WA"));
    EXPECT_EQ(run.exitStatus, 0);
    const std::string head = "Content-type: text/html\n\n<HTML><BODY>\n<H1><CENTER>Error<HR>"
                             "</CENTER></H1>SQLSTATE 28000: ";
    // rfind from position 0 can match only at the very start, so nothing may come before the
    // header.
    EXPECT_EQ(run.out.rfind(head, 0), 0u) << run.out;
    EXPECT_NE(run.out.find("Access denied for user 'stranger'@'127.0.0.1'"), std::string::npos)
        << run.out;
}

TEST_F(MariadbListing, UnreachableServerWritesTheErrorPage) {
    LoopbackSocket closed(false);
    ASSERT_NE(closed.Port(), 0);
    DataSourceFolder unreachable;
    unreachable.WriteIni(MariadbDriverIni(), MariadbDsn(closed.Port(), "orvak"));
    ProcessResult run = RunListing(unreachable.Get("State=WA"));
    EXPECT_EQ(run.exitStatus, 0);
    const std::string head = "Content-type: text/html\n\n<HTML><BODY>\n<H1><CENTER>Error<HR>"
                             "</CENTER></H1>SQLSTATE HY000: ";
    EXPECT_EQ(run.out.rfind(head, 0), 0u) << run.out;
    EXPECT_NE(run.out.find("Can't connect to server on '127.0.0.1'"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("<TABLE"), std::string::npos);
}

// The modern style's pages: the same rows in the same order as on SQLite,
// whichever end this server sorts NULL to, forward and back.
TEST_F(MariadbListing, ModernPagesAreTheSqlitePagesInEverySort) {
    const std::vector<PagingCase> cases = {
        {"default order", "", 10},
        {"by company", "OrderBy=CompanyName", 7},
        {"by last name, with ties", "OrderBy=ContactLastName", 1},
        {"a State by first name", "State=ON&OrderBy=ContactFirstName", 2},
    };
    ExpectPagingWalks(*mariadb, *sqlite, cases);
    std::string dsn = MariadbDsn(server->Port(), "orvak");
    // 14 is the length of "Database=orvak". Searching with the key leaves the line User=orvak
    // alone.
    dsn.replace(dsn.find("Database=orvak"), 14, "Database=modern");
    DataSourceFolder modern;
    modern.WriteIni(MariadbDriverIni(), dsn);
    ExpectFixtureOrder(modern);
}

} // namespace
