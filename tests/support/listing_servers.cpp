// The database servers of the end-to-end listing tests (listing_servers.h).

#include "listing_servers.h"
#include "listing_support.h"
#include "long_values.h"
#include "mariadb_server.h"
#include "modern_listing.h"
#include "odbc_drivers.h"
#include "postgres_server.h"

#include <cstdlib>

namespace {

// A view over four rows whose third fails to compute, as `failing`, the
// server's expression for a failing company name.
std::string FailingView(const std::string &failing) {
    // The failing expression stands in a CASE branch that only CustomerID 3 reaches, so rows 1 and
    // 2 can be computed and sent before the error comes. The other columns are constants that give
    // the view the column names of a Customers table.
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

// Runs one server with four databases: orvak, modern, long and failing. server_ is empty until
// Start succeeds, and Log, KeptConnectionProcess and a Dsn call with port 0 use it, so Start must
// come first.
class Postgres : public ListingServer {
  public:
    const char *Name() const override { return "postgres"; }
    std::string Missing() const override {
        if (PostgresBinFolder().empty())
            return "PostgreSQL server programs (initdb, pg_ctl, psql under "
                   "/usr/lib/postgresql/*/bin) are not installed";
        if (PostgresOdbcDriver().empty())
            return "the psqlODBC driver (psqlodbca.so) is not installed";
        return "";
    }
    // Each step runs only when the one before ended with status 0, so `done` keeps the first
    // failure and its error text ends up in `problem`. The CREATE DATABASE statements go through
    // the "postgres" database, because the new one cannot be connected to before it exists.
    bool Start(std::string &problem) override {
        server_ = PostgresServer::Start(PostgresBinFolder(), "orvak", problem);
        if (!server_)
            return false;
        ProcessResult done = server_->Psql("postgres", "CREATE DATABASE orvak;\n");
        if (done.exitStatus == 0)
            done = server_->Psql("orvak", SampleDataSql());
        if (done.exitStatus == 0)
            done = server_->Psql("postgres", "CREATE DATABASE modern;\n");
        if (done.exitStatus == 0)
            done = server_->Psql("modern", ModernFixtureSql());
        if (done.exitStatus == 0)
            done = server_->Psql("postgres", "CREATE DATABASE long;\n");
        if (done.exitStatus == 0)
            done = server_->Psql("long", LongValuesSql("Customers"));
        if (done.exitStatus == 0)
            done = server_->Psql("postgres", "CREATE DATABASE failing;\n");
        // For CustomerID 3 this divides by zero. It depends on the column on purpose: PostgreSQL
        // may evaluate a constant such as 1 / 0 while planning, and the query would then fail
        // before any row.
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
        // The Driver value has to match the section name that PostgresDriverIni writes. A port
        // other than 0 replaces the server's own, which lets a test aim the same data source at
        // another port.
        return "[ORVAK]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" +
               std::to_string(port ? port : server_->Port()) + "\nDatabase=" + database +
               "\nUsername=" + user + "\nUseDeclareFetch=1\nFetch=" + std::to_string(rowsPerTrip) +
               "\n";
    }
    std::string DriverIni() const override { return PostgresDriverIni(); }
    std::string Log() const override { return server_->Log(); }
    // The one client backend besides the asking one.
    pid_t KeptConnectionProcess() const override {
        // Unaligned output without headings leaves nothing but the number and a line break, such
        // as "4711\n", which the check below relies on.
        ProcessResult asked =
            server_->Psql("postgres", "\\pset format unaligned\n\\pset tuples_only on\n"
                                      "SELECT pid FROM pg_stat_activity WHERE backend_type = "
                                      "'client backend' AND pid <> pg_backend_pid();\n");
        // Exactly one pid is accepted. With no other client the output has no digits and `end`
        // stays at its start; with two, "4711\n4712\n" leaves more than a line break after the
        // first. Both give -1, so a caller never gets a process picked at random.
        char *end = nullptr;
        long pid = std::strtol(asked.out.c_str(), &end, 10);
        return asked.exitStatus == 0 && end != asked.out.c_str() && std::string(end) == "\n"
                   ? static_cast<pid_t>(pid)
                   : -1;
    }
    Said RefusedLogin() const override {
        // The words are written as they stand in the page's HTML, hence the escaped double quotes.
        return {"08001", "role &quot;stranger&quot; does not exist"};
    }
    Said Unreachable() const override { return {"08001", "Connection refused"}; }
    Said StoppedKeptConnection() const override { return {"HYT00", "Timeout expired"}; }
    // 22012 is division by zero, the error that the expression given to FailingView raises.
    const char *ReadFailureState() const override { return "22012"; }
    std::vector<std::string> UncleanEnds() const override {
        return {"unexpected EOF", "could not receive data"};
    }

  private:
    std::unique_ptr<PostgresServer> server_;
};

// Loads three databases and no "failing" one, in keeping with ReadFailureState returning null. As
// with Postgres, Start must succeed before anything that uses server_ is called.
class Mariadb : public ListingServer {
  public:
    const char *Name() const override { return "mariadb"; }
    std::string Missing() const override {
        std::string missing = MariadbProgramsMissing();
        // The driver is looked for only when the server programs are there, so the text names one
        // obstacle at a time.
        if (missing.empty() && MariadbOdbcDriver().empty())
            missing = "the MariaDB ODBC connector (libmaodbc.so, Debian package odbc-mariadb) is "
                      "not installed";
        return missing;
    }
    bool Start(std::string &problem) override {
        server_ = MariadbServer::Start(problem);
        if (!server_)
            return false;
        // As in Postgres::Start, the first failing step stops the chain and supplies the text of
        // `problem`.
        ProcessResult done = server_->CreateDatabase("orvak", "orvak");
        if (done.exitStatus == 0)
            done = server_->Sql("orvak", SampleDataSql());
        if (done.exitStatus == 0)
            done = server_->CreateDatabase("modern", "orvak");
        if (done.exitStatus == 0)
            done = server_->Sql("modern", ModernFixtureSql());
        if (done.exitStatus == 0)
            done = server_->CreateDatabase("long", "orvak");
        if (done.exitStatus == 0)
            done = server_->Sql("long", LongValuesSql("Customers"));
        if (done.exitStatus != 0)
            problem = "loading the databases failed: " + done.err;
        return done.exitStatus == 0;
    }
    // The DSN the docs give: forward-only, not cached by the connector, so
    // rows stream from the server one at a time.
    std::string Dsn(const std::string &database, const std::string &user, int port,
                    int) const override {
        // The bound on rows per trip is left unnamed and ignored, as these settings already stream
        // row by row. The Driver value must match the section name in MariadbDriverIni.
        return "[ORVAK]\nDriver=MariaDB\nServer=127.0.0.1\nPort=" +
               std::to_string(port ? port : server_->Port()) + "\nDatabase=" + database +
               "\nUser=" + user + "\nCHARSET=utf8mb4\nFORWARDONLY=1\nNO_CACHE=1\n";
    }
    std::string DriverIni() const override { return MariadbDriverIni(); }
    std::string Log() const override { return ""; }
    // One process serves every connection. Its own pid: a server of an
    // earlier test that is still ending may have had the same port.
    pid_t KeptConnectionProcess() const override { return server_->Pid(); }
    Said RefusedLogin() const override {
        // 28000 is the standard SQLSTATE for a refused login; psqlODBC reports the same refusal as
        // 08001, a failed connection, so a shared test body has to ask the server which to expect.
        return {"28000", "Access denied for user 'stranger'@'127.0.0.1'"};
    }
    Said Unreachable() const override {
        return {"HY000", "Can't connect to server on '127.0.0.1'"};
    }
    // The connector's own read timeout, which the recordset sets from the
    // statement timeout, ends the call before the watchdog would.
    Said StoppedKeptConnection() const override { return {"08S01", "Lost connection"}; }
    // The connector reads the first rows with the statement (a row that
    // fails among them fails the open: the error page).
    const char *ReadFailureState() const override { return nullptr; }
    // Goes with the empty Log: there is no text in which to look for such messages.
    std::vector<std::string> UncleanEnds() const override { return {}; }

  private:
    std::unique_ptr<MariadbServer> server_;
};

} // namespace

std::vector<std::string> ListingServerNames() {
    return {"postgres", "mariadb"};
}

// Every name except "postgres" gives the MariaDB server, so a kind added to ListingServerNames
// also needs a branch here.
std::unique_ptr<ListingServer> MakeListingServer(const std::string &name) {
    if (name == "postgres")
        return std::unique_ptr<ListingServer>(new Postgres);
    return std::unique_ptr<ListingServer>(new Mariadb);
}
