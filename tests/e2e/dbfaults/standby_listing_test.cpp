// The listing from a hot standby (made with pg_basebackup -R, streaming from
// the primary), and the data source settings that choose between them:
// psqlODBC hands a host list (Servername=a,b, one Port for all) and
// pqopt's libpq options to libpq, so the DSN names both servers and says
// which kind of server it wants. The standby listens on 127.0.0.2 at the
// primary's port, as a host of its own. Each case is a CGI run against the data source as the
// docs write it; a page from the standby is the primary's page byte for
// byte.

#include "dbfaults_support.h"
#include "loopback.h"
#include "odbc_drivers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

// One Port for every host: psqlODBC cuts a list of ports short (in a
// trial "34991,35775" reached libpq as "34991,357").
std::string HostsDsn(const std::string &hosts, int port, const std::string &extra) {
    return "[ORVAK]\nDriver=PostgreSQL\nServername=" + hosts + "\nPort=" + std::to_string(port) +
           "\nDatabase=postgres\nUsername=orvak\nUseDeclareFetch=1\n" + extra;
}

TEST(StandbyListing, TheStandbyServesThePrimarysPagesAndTheDsnChooses) {
    std::string problem = PostgresMissing();
    const std::string bin = PostgresBinFolder();
    if (!problem.empty())
        GTEST_SKIP() << "Skipping the listing from a standby: " << problem;
    std::unique_ptr<PostgresServer> primary = PostgresServer::Start(bin, "orvak", problem);
    ASSERT_NE(primary, nullptr) << problem;
    ProcessResult loaded = primary->Psql("postgres", SampleDataSql());
    ASSERT_EQ(loaded.exitStatus, 0) << loaded.err;
    std::unique_ptr<PostgresServer> standby =
        PostgresServer::StartStandby(*primary, "127.0.0.2", problem);
    ASSERT_NE(standby, nullptr) << problem;
    // The standby has replayed the sample data once it lists its customers.
    const std::string count = "\\pset format unaligned\n\\pset tuples_only on\n"
                              "SELECT count(*) FROM \"Customers\";\n";
    const std::string rows = primary->Psql("postgres", count).out;
    for (int i = 0; i < 100 && standby->Psql("postgres", count).out != rows; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(standby->Psql("postgres", count).out, rows);

    const int port = primary->Port();
    const std::string p = "127.0.0.1", s = standby->Address();
    // Nothing listens there.
    const std::string down = "127.0.0.9";
    struct Case {
        const char *name;
        std::string dsn;
        bool listing;        // the page is the primary's listing; else an "Error" page
        std::string message; // what the error page holds
    };
    const std::vector<Case> cases = {
        {"the primary", HostsDsn(p, port, ""), true, ""},
        {"the standby", HostsDsn(s, port, ""), true, ""},
        {"the standby first, any server", HostsDsn(s + "," + p, port, ""), true, ""},
        {"the first host down, the standby next", HostsDsn(down + "," + s, port, ""), true, ""},
        {"the standby first, read-write wanted",
         HostsDsn(s + "," + p, port, "pqopt=target_session_attrs=read-write\n"), true, ""},
        {"the primary first, a standby preferred",
         HostsDsn(p + "," + s, port, "pqopt=target_session_attrs=prefer-standby\n"), true, ""},
        {"the standby alone, read-write wanted",
         HostsDsn(s, port, "pqopt=target_session_attrs=read-write\n"), false,
         "session is read-only"},
        // Braces belong to a connect string's values, not to odbc.ini: the
        // driver hands them to libpq as they stand.
        {"the option in braces",
         HostsDsn(s + "," + p, port, "pqopt={target_session_attrs=read-write}\n"), false,
         "SQLSTATE 08001: "},
    };
    DataSourceFolder source;
    UsePostgres(source, primary->Port());
    const ProcessResult reference = RunListing(source.Get("State=CA&OrderBy=City"));
    ASSERT_EQ(Count(reference.out, "\nCA</TD>"), 6u) << reference.out;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DataSourceFolder chosen;
        chosen.WriteIni(PostgresDriverIni(), c.dsn);
        WatchedRun run = RunWatched(chosen.Get("State=CA&OrderBy=City"));
        if (c.listing) {
            EXPECT_FALSE(run.hung);
            EXPECT_EQ(run.result.exitStatus, 0);
            EXPECT_TRUE(run.result.out == reference.out) << run.result.out.substr(0, 400);
        } else {
            ExpectErrorPage(run);
            EXPECT_NE(run.result.out.find(c.message), std::string::npos) << run.result.out;
        }
    }
}

} // namespace
