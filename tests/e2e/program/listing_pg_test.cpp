// The built listing program against a real PostgreSQL server through
// psqlODBC, with a server of the test's own: a new cluster in a temporary
// folder, listening on a free loopback port, loaded from the sample data.
// Skipped, with a message, on a machine without the server's programs.

#include "listing_support.h"
#include "modern_listing.h"
#include "odbc_drivers.h"
#include "postgres_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <unistd.h>

namespace {

// A view whose third row fails when the server computes it, so the failure
// comes while the listing reads, after rows are written.
const char FAILING_VIEW_SQL[] =
    "CREATE TABLE \"Base\" (\"CustomerID\" INTEGER PRIMARY KEY, \"CompanyName\" VARCHAR(255));\n"
    "INSERT INTO \"Base\" VALUES (1, 'One'), (2, 'Two'), (3, 'Three'), (4, 'Four');\n"
    "CREATE VIEW \"Customers\" AS SELECT \"CustomerID\", CASE WHEN \"CustomerID\" = 3 THEN "
    "(1 / (\"CustomerID\" - 3))::text ELSE \"CompanyName\" END AS \"CompanyName\", "
    "'F'::varchar AS \"ContactFirstName\", 'L'::varchar AS \"ContactLastName\", "
    "''::varchar AS \"BillingAddress\", ''::varchar AS \"City\", "
    "'WA'::varchar AS \"StateOrProvince\", ''::varchar AS \"PostalCode\", "
    "''::varchar AS \"Country\", ''::varchar AS \"ContactTitle\", "
    "''::varchar AS \"PhoneNumber\", ''::varchar AS \"FaxNumber\", "
    "''::varchar AS \"EmailAddress\", ''::varchar AS \"Notes\", "
    "''::varchar AS \"LevelOfExperience\" FROM \"Base\";\n";

class PostgresListing : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const std::string bin = PostgresBinFolder();
        if (bin.empty()) {
            skipReason = "PostgreSQL server programs (initdb, pg_ctl, psql under "
                         "/usr/lib/postgresql/*/bin) are not installed";
            return;
        }
        if (PostgresOdbcDriver().empty()) {
            skipReason = "the psqlODBC driver (psqlodbca.so) is not installed";
            return;
        }
        server = PostgresServer::Start(bin, "orvak", startProblem).release();
        if (!server)
            return;
        ProcessResult loaded = server->Psql("postgres", SampleDataSql());
        if (loaded.exitStatus != 0)
            startProblem = "loading the sample data failed: " + loaded.err;
        ProcessResult failing = server->Psql("postgres", "CREATE DATABASE failing;\n");
        if (failing.exitStatus == 0)
            failing = server->Psql("failing", FAILING_VIEW_SQL);
        if (failing.exitStatus != 0)
            startProblem = "making the failing database failed: " + failing.err;

        ProcessResult modern = server->Psql("postgres", "CREATE DATABASE modern;\n");
        if (modern.exitStatus == 0)
            modern = server->Psql("modern", ModernFixtureSql());
        if (modern.exitStatus != 0)
            startProblem = "making the modern style's database failed: " + modern.err;

        postgres = new DataSourceFolder;
        postgres->WriteIni(PostgresDriverIni(), PostgresDsn("postgres", "orvak"));
        sqlite = new DataSourceFolder;
        sqlite->UseSqlite(sqlite->MakeSqliteDatabase("orvak.db", SampleDataSql()));
    }

    static void TearDownTestSuite() {
        delete server;
        delete postgres;
        delete sqlite;
        server = nullptr;
        postgres = sqlite = nullptr;
    }

    void SetUp() override {
        if (!skipReason.empty())
            GTEST_SKIP() << "Skipping the PostgreSQL listing tests: " << skipReason;
        ASSERT_NE(server, nullptr) << startProblem;
        ASSERT_EQ(startProblem, "");
    }

    // Declare/fetch with a small fetch size, so the rows stream in many
    // round trips.
    static std::string PostgresDsn(const std::string &database, const std::string &user,
                                   int fetch = 4) {
        return "[ORVAK]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" +
               std::to_string(server->Port()) + "\nDatabase=" + database + "\nUsername=" + user +
               "\nUseDeclareFetch=1\nFetch=" + std::to_string(fetch) + "\n";
    }

    static std::string skipReason, startProblem;
    static PostgresServer *server;
    static DataSourceFolder *postgres, *sqlite;
};
std::string PostgresListing::skipReason, PostgresListing::startProblem;
PostgresServer *PostgresListing::server = nullptr;
DataSourceFolder *PostgresListing::postgres = nullptr;
DataSourceFolder *PostgresListing::sqlite = nullptr;

TEST_F(PostgresListing, WritesTheSamePagesAsTheSqliteSource) {
    // Sorts on unique columns only: the two sources break ties differently.
    const std::vector<SamePageCase> cases = {
        {"all by number", "OrderBy=CustomerID", 65},
        {"state by company", "State=WA&OrderBy=companyname", 6},
        {"field names in another case", "state=ON&orderby=CUSTOMERID", 6},
        {"state with a quote", "State=Q%27Land&OrderBy=CustomerID", 0},
        {"quote that would end a literal", "State=WA%27+OR+%271%27%3D%271", 0},
    };
    ExpectSamePagesAsSqlite(*postgres, *sqlite, cases);
}

TEST_F(PostgresListing, ListsEveryCustomerInTheSourcesOwnOrder) {
    ProcessResult run = RunListing(postgres->Get("State=&OrderBy=Name+DESC"));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_NE(run.out.find("<TITLE>Customer Listing - State=  OrderBy=Name DESC</TITLE>"),
              std::string::npos);
    EXPECT_EQ(Count(run.out, "<TR>\n"), 66u);
    EXPECT_NE(run.out.find("\nBits &lt;&amp;&gt; Bytes Computers</TD>"), std::string::npos);
}

// A refused login is not a server that may come back: the error page comes
// at once, without waiting out the connect retry.
TEST_F(PostgresListing, RefusedLoginWritesTheErrorPage) {
    DataSourceFolder stranger;
    stranger.WriteIni(PostgresDriverIni(), PostgresDsn("postgres", "stranger"));
    const auto start = std::chrono::steady_clock::now();
    Environment env = stranger.Get("State=WA");
    env["ORVAK_CONNECT_RETRY"] = "30";
    ProcessResult run = RunListing(env);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 15) << "the login was tried again";
    EXPECT_EQ(run.exitStatus, 0);
    const std::string head = "Content-type: text/html\n\n<HTML><BODY>\n<H1><CENTER>Error<HR>"
                             "</CENTER></H1>SQLSTATE 08001: ";
    EXPECT_EQ(run.out.rfind(head, 0), 0u) << run.out;
    EXPECT_NE(run.out.find("role &quot;stranger&quot; does not exist"), std::string::npos)
        << run.out;
}

TEST_F(PostgresListing, FailureWhileReadingEndsTheTableAndSaysWhy) {
    DataSourceFolder failing;
    // Two rows a round trip: the first two arrive, the third fails.
    failing.WriteIni(PostgresDriverIni(), PostgresDsn("failing", "orvak", 2));
    ProcessResult run = RunListing(failing.Get(""));
    EXPECT_EQ(run.exitStatus, 0);
    std::string page =
        ListingPage("[All]", "[Default]", {{"One", "L", "F", "WA"}, {"Two", "L", "F", "WA"}});
    const std::string tableEnd = "</TABLE>\n";
    const std::string rowsPart = page.substr(0, page.find(tableEnd) + tableEnd.size());
    EXPECT_EQ(run.out.substr(0, rowsPart.size()), rowsPart);
    EXPECT_EQ(run.out.find("The listing stopped early: SQLSTATE 22012: ", rowsPart.size()),
              rowsPart.size())
        << run.out;
    const std::string pageEnd = page.substr(page.find(tableEnd) + tableEnd.size());
    EXPECT_EQ(run.out.substr(run.out.size() - pageEnd.size()), pageEnd);
    EXPECT_EQ(Count(run.out, "<TR>\n"), 3u);
    // One log line says so.
    const std::string logged = "orvak3: The listing stopped early: SQLSTATE 22012: ";
    EXPECT_EQ(run.err.rfind(logged, 0), 0u) << run.err;
    EXPECT_EQ(Count(run.err, "\n"), 1u) << run.err;
}

// Every way a run ends leaves the server a clean disconnection: the server
// logs an open transaction or a lost connection for a run that ended
// without closing its recordset.
TEST_F(PostgresListing, EveryRunDisconnectsCleanly) {
    struct EndCase {
        const char *name;
        const char *query;
    };
    const std::vector<EndCase> cases = {
        {"listing", "State=WA"},
        {"no records found", "State=XX"},
    };
    for (const EndCase &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t logBefore = server->Log().size();
        ProcessResult run = RunListing(postgres->Get(c.query));
        EXPECT_EQ(run.exitStatus, 0);
        // The server notices a lost client on its own time.
        std::string added;
        for (int i = 0; i < 20; ++i) {
            usleep(25 * 1000);
            added = server->Log().substr(logBefore);
        }
        EXPECT_EQ(added.find("unexpected EOF"), std::string::npos) << added;
        EXPECT_EQ(added.find("could not receive data"), std::string::npos) << added;
    }
}

// In the modern style the failure between rows ends the table the same
// way, inside the modern frame; a page of rows is read whole before it is
// written, so a failure there is the error page alone.
TEST_F(PostgresListing, ModernFailureWhileReadingEndsTheTableOrGivesTheErrorPage) {
    DataSourceFolder failing;
    failing.WriteIni(PostgresDriverIni(), PostgresDsn("failing", "orvak", 2));
    Environment env = failing.Get("");
    env["ORVAK_PAGE_STYLE"] = "modern";
    ProcessResult run = RunListing(env);
    EXPECT_EQ(run.exitStatus, 0);
    const std::string rows = "<tbody>\n<tr><td>One</td><td>L</td><td>F</td><td>WA</td></tr>\n"
                             "<tr><td>Two</td><td>L</td><td>F</td><td>WA</td></tr>\n"
                             "</tbody>\n</table>\n</div>\n<p role=\"alert\">The listing stopped "
                             "early: SQLSTATE 22012: ";
    EXPECT_NE(run.out.find(rows), std::string::npos) << run.out;
    const std::string end = "</footer>\n</body>\n</html>\n";
    EXPECT_EQ(run.out.substr(run.out.size() - end.size()), end);
    EXPECT_EQ(run.err.rfind("orvak3: The listing stopped early: SQLSTATE 22012: ", 0), 0u)
        << run.err;

    env["ORVAK_PAGE_ROWS"] = "10";
    run = RunListing(env);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out.find("<tr><td>"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("<h1>Error</h1>\n<div class=\"message\">SQLSTATE 22012: "),
              std::string::npos)
        << run.out;
}

// The modern style's pages: the same rows in the same order as on SQLite,
// whichever end this server sorts NULL to, forward and back.
TEST_F(PostgresListing, ModernPagesAreTheSqlitePagesInEverySort) {
    const std::vector<PagingCase> cases = {
        {"default order", "", 10},
        {"by company", "OrderBy=CompanyName", 7},
        {"by last name, with ties", "OrderBy=ContactLastName", 1},
        {"a State by first name", "State=ON&OrderBy=ContactFirstName", 2},
    };
    ExpectPagingWalks(*postgres, *sqlite, cases);
    DataSourceFolder modern;
    modern.WriteIni(PostgresDriverIni(), PostgresDsn("modern", "orvak"));
    ExpectFixtureOrder(modern);
}

} // namespace
