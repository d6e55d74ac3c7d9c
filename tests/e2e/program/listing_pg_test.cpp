// The built listing program against a real PostgreSQL server through
// psqlODBC, with a server of the test's own: a new cluster in a temporary
// folder, listening on a free loopback port, loaded from the sample data.
// Skipped, with a message, on a machine without the server's programs.

#include "listing_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <glob.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// The bin folder of the newest installed server, or empty.
std::string ServerBinFolder() {
    glob_t found;
    std::string best;
    int bestVersion = -1;
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            std::string initdb = found.gl_pathv[i];
            std::string folder = initdb.substr(0, initdb.size() - std::string("/initdb").size());
            int version = std::atoi(folder.c_str() + std::string("/usr/lib/postgresql/").size());
            if (version > bestVersion && access((folder + "/pg_ctl").c_str(), X_OK) == 0 &&
                access((folder + "/psql").c_str(), X_OK) == 0) {
                bestVersion = version;
                best = folder;
            }
        }
        globfree(&found);
    }
    return best;
}

// A loopback port that was free a moment ago.
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

std::string FirstExecutable(std::initializer_list<const char *> paths) {
    for (const char *path : paths) {
        if (access(path, X_OK) == 0)
            return path;
    }
    return std::string();
}

class PostgresServer {
  public:
    // Start a server; on failure `problem` says why and null is returned.
    static std::unique_ptr<PostgresServer> Start(const std::string &bin, std::string &problem);
    ~PostgresServer();

    int Port() const { return m_port; }
    // Run SQL text with psql on `database`; returns psql's result.
    ProcessResult Psql(const std::string &database, const std::string &sql) const;

  private:
    PostgresServer(const std::string &bin, const std::string &folder)
        : m_bin(bin), m_folder(folder) {}
    // The server's programs must not run as root: the command as another user.
    std::vector<std::string> AsServerUser(std::vector<std::string> command) const;

    std::string m_bin, m_folder;
    int m_port = 0;
    std::vector<std::string> m_asUser; // the prefix that changes the user, or empty
};

std::vector<std::string> PostgresServer::AsServerUser(std::vector<std::string> command) const {
    command.insert(command.begin(), m_asUser.begin(), m_asUser.end());
    return command;
}

std::unique_ptr<PostgresServer> PostgresServer::Start(const std::string &bin,
                                                      std::string &problem) {
    std::unique_ptr<PostgresServer> server(new PostgresServer(bin, MakeTempDir()));
    if (geteuid() == 0) {
        const passwd *user = getpwnam("postgres");
        if (!user)
            user = getpwnam("nobody");
        if (!user) {
            problem = "no unprivileged user (postgres or nobody) to run the server as";
            return nullptr;
        }
        if (chown(server->m_folder.c_str(), user->pw_uid, user->pw_gid) != 0) {
            problem = "cannot hand the server folder to " + std::string(user->pw_name);
            return nullptr;
        }
        std::string runuser = FirstExecutable({"/usr/sbin/runuser", "/sbin/runuser"});
        std::string setpriv = FirstExecutable({"/usr/bin/setpriv", "/bin/setpriv"});
        if (!runuser.empty()) {
            server->m_asUser = {runuser, "-u", user->pw_name, "--"};
        } else if (!setpriv.empty()) {
            server->m_asUser = {setpriv, "--reuid=" + std::to_string(user->pw_uid),
                                "--regid=" + std::to_string(user->pw_gid), "--clear-groups", "--"};
        } else {
            problem = "neither runuser nor setpriv is there to leave root";
            return nullptr;
        }
    }
    const std::string data = server->m_folder + "/data";
    ProcessResult init =
        RunProcess(server->AsServerUser({bin + "/initdb", "-D", data, "-U", "orvak", "--auth=trust",
                                         "--no-locale", "-E", "UTF8", "--no-sync"}),
                   {});
    if (init.exitStatus != 0) {
        problem = "initdb failed: " + init.err;
        return nullptr;
    }
    for (int attempt = 0; attempt < 5 && server->m_port == 0; ++attempt) {
        int port = FreePort();
        ProcessResult started =
            RunProcess(server->AsServerUser(
                           {bin + "/pg_ctl", "-D", data, "-l", server->m_folder + "/server.log",
                            "-w", "-t", "60", "-o",
                            "-c listen_addresses=127.0.0.1 -c port=" + std::to_string(port) +
                                " -c unix_socket_directories=" + server->m_folder + " -c fsync=off",
                            "start"}),
                       {});
        if (started.exitStatus == 0)
            server->m_port = port;
        else
            problem = "pg_ctl start failed: " + started.out + started.err +
                      ReadFileBytes(server->m_folder + "/server.log");
    }
    if (server->m_port == 0)
        return nullptr;
    problem.clear();
    return server;
}

PostgresServer::~PostgresServer() {
    if (m_port != 0)
        RunProcess(AsServerUser({m_bin + "/pg_ctl", "-D", m_folder + "/data", "-m", "immediate",
                                 "-w", "stop"}),
                   {});
    RemoveTree(m_folder);
}

ProcessResult PostgresServer::Psql(const std::string &database, const std::string &sql) const {
    return RunProcess({m_bin + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
                       "-p", std::to_string(m_port), "-U", "orvak", "-d", database, "-f", "-"},
                      {{"PGOPTIONS", "-c client_min_messages=warning"}}, sql);
}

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
        const std::string bin = ServerBinFolder();
        if (bin.empty()) {
            skipReason = "PostgreSQL server programs (initdb, pg_ctl, psql under "
                         "/usr/lib/postgresql/*/bin) are not installed";
            return;
        }
        if (std::string(PSQL_ODBC_DRIVER).empty() || access(PSQL_ODBC_DRIVER, R_OK) != 0) {
            skipReason = "the psqlODBC driver (psqlodbca.so) is not installed";
            return;
        }
        server = PostgresServer::Start(bin, startProblem).release();
        if (!server)
            return;
        ProcessResult loaded =
            server->Psql("postgres", ReadFileBytes(ORVAK_SOURCE_DIR "/data/customers.sql"));
        if (loaded.exitStatus != 0)
            startProblem = "loading the sample data failed: " + loaded.err;
        ProcessResult failing = server->Psql("postgres", "CREATE DATABASE failing;\n");
        if (failing.exitStatus == 0)
            failing = server->Psql("failing", FAILING_VIEW_SQL);
        if (failing.exitStatus != 0)
            startProblem = "making the failing database failed: " + failing.err;

        postgres = new DataSourceFolder;
        postgres->WriteIni(PostgresDriver(), PostgresDsn("postgres", "orvak"));
        sqlite = new DataSourceFolder;
        sqlite->UseSqlite(sqlite->MakeSqliteDatabase(
            "orvak.db", ReadFileBytes(ORVAK_SOURCE_DIR "/data/customers.sql")));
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

    static std::string PostgresDriver() { return "[PostgreSQL]\nDriver=" PSQL_ODBC_DRIVER "\n"; }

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
    struct SameCase {
        const char *name;
        const char *query;
        size_t rows; // data rows, or 0 for the empty-result page
    };
    // Sorts on unique columns only: the two sources break ties differently.
    const std::vector<SameCase> cases = {
        {"all by number", "OrderBy=CustomerID", 65},
        {"state by company", "State=WA&OrderBy=companyname", 6},
        {"field names in another case", "state=ON&orderby=CUSTOMERID", 6},
        {"state with a quote", "State=Q%27Land&OrderBy=CustomerID", 0},
        {"quote that would end a literal", "State=WA%27+OR+%271%27%3D%271", 0},
    };
    for (const SameCase &c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult onPostgres = RunListing(postgres->Get(c.query));
        ProcessResult onSqlite = RunListing(sqlite->Get(c.query));
        EXPECT_EQ(onPostgres.exitStatus, 0);
        EXPECT_EQ(onPostgres.err, "");
        EXPECT_EQ(onPostgres.out, onSqlite.out);
        if (c.rows == 0)
            EXPECT_EQ(onPostgres.out, ErrorPage("Query results", "No records found<BR>"));
        else
            EXPECT_EQ(Count(onPostgres.out, "<TR>\n"), c.rows + 1);
    }
}

TEST_F(PostgresListing, ListsEveryCustomerInTheSourcesOwnOrder) {
    ProcessResult run = RunListing(postgres->Get("State=&OrderBy=Name+DESC"));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_NE(run.out.find("<TITLE>Customer Listing - State=  OrderBy=Name DESC</TITLE>"),
              std::string::npos);
    EXPECT_EQ(Count(run.out, "<TR>\n"), 66u);
    EXPECT_NE(run.out.find("\nBits &lt;&amp;&gt; Bytes Computers</TD>"), std::string::npos);
}

TEST_F(PostgresListing, RefusedLoginWritesTheErrorPage) {
    DataSourceFolder stranger;
    stranger.WriteIni(PostgresDriver(), PostgresDsn("postgres", "stranger"));
    ProcessResult run = RunListing(stranger.Get("State=WA"));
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
    failing.WriteIni(PostgresDriver(), PostgresDsn("failing", "orvak", 2));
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
}

} // namespace
