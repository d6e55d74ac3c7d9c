// The built listing program against real database servers through their
// ODBC drivers: PostgreSQL through psqlODBC and MariaDB through its
// connector, each a server of the test's own (a new data folder in a
// temporary folder, listening on a free loopback port, loaded from the
// sample data as it is). One suite, run on each server; a server whose
// programs or driver are missing is skipped with a message.

#include "listing_support.h"
#include "loopback.h"
#include "mariadb_server.h"
#include "odbc_drivers.h"
#include "postgres_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What differs from one server to the next: how it starts and is reached,
// and what its driver says.
class ListingServer {
  public:
    virtual ~ListingServer() = default;
    // Empty when the server can be had here, else what is missing.
    virtual std::string Missing() const = 0;
    // Start the server with the sample data in database "orvak" and, where
    // ReadFailureState is known, in database "failing" a Customers view
    // whose third row fails when the server computes it; false with
    // `problem` said when it cannot.
    virtual bool Start(std::string &problem) = 0;
    // The ORVAK section for `database` as `user`; `port` 0 is the server's.
    // `rowsPerTrip` bounds the rows a round trip brings, where the driver
    // takes a bound (the failure while reading needs the first rows sent
    // before the failing one is computed).
    virtual std::string Dsn(const std::string &database, const std::string &user, int port = 0,
                            int rowsPerTrip = 4) const = 0;
    virtual std::string DriverIni() const = 0;
    // What the server logged since it started; empty where it keeps no log
    // the test can read (then the disconnection check is skipped).
    virtual std::string Log() const = 0;

    // The start of the error page for each failure and words of the
    // driver's message.
    struct Said {
        const char *state;
        std::string words;
    };
    virtual Said RefusedLogin() const = 0;
    virtual Said Unreachable() const = 0;
    // The SQLSTATE of a row that fails to compute after rows were sent;
    // null where the driver reads the first rows with the statement, so
    // that such a failure comes at the open.
    virtual const char *ReadFailureState() const = 0;
    // What the server logs for a client that went away without a clean
    // disconnection.
    virtual std::vector<std::string> UncleanEnds() const = 0;
};

// A view over four rows whose third fails to compute, as `failing`, the
// server's expression for a failing company name.
std::string FailingView(const std::string &failing) {
    return "CREATE TABLE \"Base\" (\"CustomerID\" INTEGER PRIMARY KEY, \"CompanyName\" "
           "VARCHAR(255));\n"
           "INSERT INTO \"Base\" VALUES (1, 'One'), (2, 'Two'), (3, 'Three'), (4, 'Four');\n"
           "CREATE VIEW \"Customers\" AS SELECT \"CustomerID\", CASE WHEN \"CustomerID\" = 3 "
           "THEN " +
           failing +
           " ELSE \"CompanyName\" END AS \"CompanyName\", "
           "'F' AS \"ContactFirstName\", 'L' AS \"ContactLastName\", "
           "'' AS \"BillingAddress\", '' AS \"City\", "
           "'WA' AS \"StateOrProvince\", '' AS \"PostalCode\", "
           "'' AS \"Country\", '' AS \"ContactTitle\", "
           "'' AS \"PhoneNumber\", '' AS \"FaxNumber\", "
           "'' AS \"EmailAddress\", '' AS \"Notes\", "
           "'' AS \"LevelOfExperience\" FROM \"Base\";\n";
}

class Postgres : public ListingServer {
  public:
    std::string Missing() const override {
        if (PostgresBinFolder().empty())
            return "PostgreSQL server programs (initdb, pg_ctl, psql under "
                   "/usr/lib/postgresql/*/bin) are not installed";
        if (PostgresOdbcDriver().empty())
            return "the psqlODBC driver (psqlodbca.so) is not installed";
        return "";
    }
    bool Start(std::string &problem) override {
        server_ = PostgresServer::Start(PostgresBinFolder(), "orvak", problem);
        if (!server_)
            return false;
        ProcessResult done = server_->Psql("postgres", "CREATE DATABASE orvak;\n");
        if (done.exitStatus == 0)
            done = server_->Psql("orvak", SampleDataSql());
        if (done.exitStatus == 0)
            done = server_->Psql("postgres", "CREATE DATABASE failing;\n");
        if (done.exitStatus == 0)
            done = server_->Psql("failing", FailingView("(1 / (\"CustomerID\" - 3))::text"));
        if (done.exitStatus != 0)
            problem = "loading the databases failed: " + done.err;
        return done.exitStatus == 0;
    }
    // Declare/fetch with a small fetch size, so the rows stream in many
    // round trips.
    std::string Dsn(const std::string &database, const std::string &user, int port,
                    int rowsPerTrip) const override {
        return "[ORVAK]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" +
               std::to_string(port ? port : server_->Port()) + "\nDatabase=" + database +
               "\nUsername=" + user + "\nUseDeclareFetch=1\nFetch=" + std::to_string(rowsPerTrip) +
               "\n";
    }
    std::string DriverIni() const override { return PostgresDriverIni(); }
    std::string Log() const override { return server_->Log(); }
    Said RefusedLogin() const override { return {"08001", "role &quot;stranger&quot; does not exist"}; }
    Said Unreachable() const override { return {"08001", "Connection refused"}; }
    const char *ReadFailureState() const override { return "22012"; }
    std::vector<std::string> UncleanEnds() const override {
        return {"unexpected EOF", "could not receive data"};
    }

  private:
    std::unique_ptr<PostgresServer> server_;
};

class Mariadb : public ListingServer {
  public:
    std::string Missing() const override {
        std::string missing = MariadbProgramsMissing();
        if (missing.empty() && MariadbOdbcDriver().empty())
            missing = "the MariaDB ODBC connector (libmaodbc.so, Debian package odbc-mariadb) is "
                      "not installed";
        return missing;
    }
    bool Start(std::string &problem) override {
        server_ = MariadbServer::Start(problem);
        if (!server_)
            return false;
        ProcessResult done = server_->CreateDatabase("orvak", "orvak");
        if (done.exitStatus == 0)
            done = server_->Sql("orvak", SampleDataSql());
        if (done.exitStatus != 0)
            problem = "loading the databases failed: " + done.err;
        return done.exitStatus == 0;
    }
    // The DSN the docs give: forward-only, not cached by the connector, so
    // rows stream from the server one at a time.
    std::string Dsn(const std::string &database, const std::string &user, int port,
                    int) const override {
        return "[ORVAK]\nDriver=MariaDB\nServer=127.0.0.1\nPort=" +
               std::to_string(port ? port : server_->Port()) + "\nDatabase=" + database +
               "\nUser=" + user + "\nCHARSET=utf8mb4\nFORWARDONLY=1\nNO_CACHE=1\n";
    }
    std::string DriverIni() const override { return MariadbDriverIni(); }
    std::string Log() const override { return ""; }
    Said RefusedLogin() const override {
        return {"28000", "Access denied for user 'stranger'@'127.0.0.1'"};
    }
    Said Unreachable() const override { return {"HY000", "Can't connect to server on '127.0.0.1'"}; }
    // The connector reads the first rows with the statement (a row that
    // fails among them fails the open: the error page).
    const char *ReadFailureState() const override { return nullptr; }
    std::vector<std::string> UncleanEnds() const override { return {}; }

  private:
    std::unique_ptr<MariadbServer> server_;
};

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
    if (name == "postgres")
        started.server.reset(new Postgres);
    else
        started.server.reset(new Mariadb);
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

const std::string ERROR_HEAD =
    "Content-type: text/html\n\n<HTML><BODY>\n<H1><CENTER>Error<HR></CENTER></H1>";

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

INSTANTIATE_TEST_SUITE_P(Servers, ServerListing, ::testing::Values("postgres", "mariadb"),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             return info.param;
                         });

} // namespace
