// The built listing program against real database servers through their
// ODBC drivers (listing_servers.h): one suite, run on each server; a server
// whose programs or driver are missing is skipped with a message.

#include "listing_servers.h"
#include "listing_support.h"
#include "loopback.h"
#include "modern_listing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One started server per kind for the whole program, and the SQLite source
// whose pages the servers' must equal.
struct Started {
    std::unique_ptr<ListingServer> server;
    std::string skipReason, problem;
    std::unique_ptr<DataSourceFolder> source, failing;
};

Started &ServerNamed(const std::string &name) {
    static Started postgres, mariadb;
    Started &started = name == "postgres" ? postgres : mariadb;
    if (started.server)
        return started;
    started.server = MakeListingServer(name);
    started.skipReason = started.server->Missing();
    if (!started.skipReason.empty() || !started.server->Start(started.problem))
        return started;
    started.source.reset(new DataSourceFolder);
    started.source->WriteIni(started.server->DriverIni(), started.server->Dsn("orvak", "orvak"));
    started.failing.reset(new DataSourceFolder);
    // Two rows a round trip: the first two arrive, the third fails.
    if (started.server->ReadFailureState())
        started.failing->WriteIni(started.server->DriverIni(),
                                  started.server->Dsn("failing", "orvak", 0, 2));
    return started;
}

const DataSourceFolder &Sqlite() {
    static DataSourceFolder *sqlite = [] {
        auto *folder = new DataSourceFolder;
        folder->UseSqlite(folder->MakeSqliteDatabase("orvak.db", SampleDataSql()));
        return folder;
    }();
    return *sqlite;
}

const std::string ERROR_HEAD = ErrorPageHead("Error");

class ServerListing : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        started = &ServerNamed(GetParam());
        if (!started->skipReason.empty())
            GTEST_SKIP() << "Skipping the " << GetParam()
                         << " listing tests: " << started->skipReason;
        ASSERT_EQ(started->problem, "");
    }
    ListingServer &Server() const { return *started->server; }
    Started *started = nullptr;
};

TEST_P(ServerListing, WritesTheSamePagesAsTheSqliteSource) {
    // The servers compare bytes as SQLite does (PostgreSQL without a
    // locale, MariaDB with its binary collation); ties apart, so the sorts
    // are on unique columns. The state is a bound parameter: quotes and
    // backslashes are only text.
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
    ExpectSamePagesAsSqlite(*started->source, Sqlite(), cases);
}

TEST_P(ServerListing, ListsLongValuesWhole) {
    DataSourceFolder longValues;
    longValues.WriteIni(Server().DriverIni(), Server().Dsn("long", "orvak"));
    ExpectLongValuesListedWhole(longValues);
}

TEST_P(ServerListing, ListsEveryCustomerWithItsTextIntact) {
    ProcessResult run = RunListing(started->source->Get("State=&OrderBy=Name+DESC"));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_NE(run.out.find("<TITLE>Customer Listing - State=  OrderBy=Name DESC</TITLE>"),
              std::string::npos);
    EXPECT_EQ(Count(run.out, "<TR>\n"), 66u);
    EXPECT_NE(run.out.find("\nBits &lt;&amp;&gt; Bytes Computers</TD>"), std::string::npos);
    EXPECT_NE(run.out.find("\nChlo\xc3\xa9</TD>"), std::string::npos);
}

// A refused login is not a server that may come back: the error page comes
// at once, without waiting out the connect retry. A server that is not
// there gives its own error page, and no table.
TEST_P(ServerListing, RefusedLoginAndUnreachableServerWriteTheErrorPage) {
    LoopbackSocket closed(false);
    ASSERT_NE(closed.Port(), 0);
    struct Case {
        const char *name;
        std::string dsn;
        ListingServer::Said said;
        const char *retry; // ORVAK_CONNECT_RETRY: a refused login must not wait it out
    };
    const std::vector<Case> cases = {
        {"refused login", Server().Dsn("orvak", "stranger"), Server().RefusedLogin(), "30"},
        {"unreachable server", Server().Dsn("orvak", "orvak", closed.Port()),
         Server().Unreachable(), "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DataSourceFolder folder;
        folder.WriteIni(Server().DriverIni(), c.dsn);
        Environment env = folder.Get("State=WA");
        env["ORVAK_CONNECT_RETRY"] = c.retry;
        const auto start = std::chrono::steady_clock::now();
        ProcessResult run = RunListing(env);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, 15) << "the login was tried again";
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out.rfind(ERROR_HEAD + "SQLSTATE " + c.said.state + ": ", 0), 0u) << run.out;
        EXPECT_NE(run.out.find(c.said.words), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("<TABLE"), std::string::npos);
    }
}

TEST_P(ServerListing, FailureWhileReadingEndsTheTableAndSaysWhy) {
    if (!Server().ReadFailureState())
        return; // the driver reads the first rows with the statement
    ProcessResult run = RunListing(started->failing->Get(""));
    EXPECT_EQ(run.exitStatus, 0);
    std::string page =
        ListingPage("[All]", "[Default]", {{"One", "L", "F", "WA"}, {"Two", "L", "F", "WA"}});
    const std::string tableEnd = "</TABLE>\n";
    const std::string rowsPart = page.substr(0, page.find(tableEnd) + tableEnd.size());
    EXPECT_EQ(run.out.substr(0, rowsPart.size()), rowsPart);
    const std::string stopped =
        std::string("The listing stopped early: SQLSTATE ") + Server().ReadFailureState() + ": ";
    EXPECT_EQ(run.out.find(stopped, rowsPart.size()), rowsPart.size()) << run.out;
    const std::string pageEnd = page.substr(page.find(tableEnd) + tableEnd.size());
    EXPECT_EQ(run.out.substr(run.out.size() - pageEnd.size()), pageEnd);
    EXPECT_EQ(Count(run.out, "<TR>\n"), 3u);
    // One log line says so.
    EXPECT_EQ(run.err.rfind("orvak3: " + stopped, 0), 0u) << run.err;
    EXPECT_EQ(Count(run.err, "\n"), 1u) << run.err;

    // With the detail kept off the page, the page says only that the list
    // could not be read; the log line keeps the driver's words.
    Environment hidden = started->failing->Get("");
    hidden["ORVAK_ERROR_DETAIL"] = "0";
    ProcessResult plain = RunListing(hidden);
    EXPECT_EQ(plain.out, rowsPart +
                             "The listing stopped early: the customer list could not be "
                             "read.<BR>\n" +
                             pageEnd);
    EXPECT_EQ(plain.err.rfind("orvak3: " + stopped, 0), 0u) << plain.err;
}

// In the modern style the failure between rows ends the table the same
// way, inside the modern frame; a page of rows is read whole before it is
// written, so a failure there is the error page alone.
TEST_P(ServerListing, ModernFailureWhileReadingEndsTheTableOrGivesTheErrorPage) {
    if (!Server().ReadFailureState())
        return; // the driver reads the first rows with the statement
    const std::string state = Server().ReadFailureState();
    Environment env = started->failing->Get("");
    env["ORVAK_PAGE_STYLE"] = "modern";
    ProcessResult run = RunListing(env);
    EXPECT_EQ(run.exitStatus, 0);
    const std::string rows = "<tbody>\n<tr><td>One</td><td>L</td><td>F</td><td>WA</td></tr>\n"
                             "<tr><td>Two</td><td>L</td><td>F</td><td>WA</td></tr>\n"
                             "</tbody>\n</table>\n</div>\n<p role=\"alert\">The listing stopped "
                             "early: SQLSTATE " +
                             state + ": ";
    EXPECT_NE(run.out.find(rows), std::string::npos) << run.out;
    const std::string end = "</footer>\n</body>\n</html>\n";
    EXPECT_EQ(run.out.substr(run.out.size() - end.size()), end);
    EXPECT_EQ(run.err.rfind("orvak3: The listing stopped early: SQLSTATE " + state + ": ", 0), 0u)
        << run.err;

    env["ORVAK_PAGE_ROWS"] = "10";
    run = RunListing(env);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out.find("<tr><td>"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("<h1>Error</h1>\n<div class=\"message\">SQLSTATE " + state + ": "),
              std::string::npos)
        << run.out;
}

// The modern style's pages: the same rows in the same order as on SQLite,
// whichever end this server sorts NULL to, forward and back.
TEST_P(ServerListing, ModernPagesAreTheSqlitePagesInEverySort) {
    const std::vector<PagingCase> cases = {
        {"default order", "", 10},
        {"by company", "OrderBy=CompanyName", 7},
        {"by last name, with ties", "OrderBy=ContactLastName", 1},
        {"a State by first name", "State=ON&OrderBy=ContactFirstName", 2},
    };
    ExpectPagingWalks(*started->source, Sqlite(), cases);
    DataSourceFolder modern;
    modern.WriteIni(Server().DriverIni(), Server().Dsn("modern", "orvak"));
    ExpectFixtureOrder(modern);
}

// Every way a run ends leaves the server a clean disconnection: the server
// logs an open transaction or a lost connection for a run that ended
// without closing its recordset.
TEST_P(ServerListing, EveryRunDisconnectsCleanly) {
    if (Server().UncleanEnds().empty())
        return; // the test keeps no log of this server's
    const std::vector<SamePageCase> cases = {
        {"listing", "State=WA", 6},
        {"no records found", "State=XX", 0},
    };
    for (const SamePageCase &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t logBefore = Server().Log().size();
        ProcessResult run = RunListing(started->source->Get(c.query));
        EXPECT_EQ(run.exitStatus, 0);
        // The server notices a lost client on its own time.
        std::string added;
        for (int i = 0; i < 20; ++i) {
            usleep(25 * 1000);
            added = Server().Log().substr(logBefore);
        }
        for (const std::string &unclean : Server().UncleanEnds())
            EXPECT_EQ(added.find(unclean), std::string::npos) << added;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerListing, ::testing::ValuesIn(ListingServerNames()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             return info.param;
                         });

} // namespace
