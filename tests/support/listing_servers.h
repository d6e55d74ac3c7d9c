/*
 * The database servers the listing runs against in the end-to-end tests,
 * one class a kind, so that one test body runs on each: PostgreSQL through
 * psqlODBC and MariaDB through its ODBC connector, each a server of the
 * test's own (a new data folder in a temporary folder, listening on a free
 * loopback port) loaded with the sample data as it is. Where the drivers
 * answer differently (SQLSTATEs, messages, what a server logs), the server
 * says what its driver answers. The destructor stops the server.
 */
#ifndef ORVAK_TEST_LISTING_SERVERS_H
#define ORVAK_TEST_LISTING_SERVERS_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

class ListingServer {
  public:
    virtual ~ListingServer() = default;
    // "postgres" or "mariadb".
    virtual const char *Name() const = 0;
    // Empty when the server and its driver can be had here, else what is
    // missing.
    virtual std::string Missing() const = 0;
    // Start the server with the sample data in database "orvak", the long
    // values (long_values.h) in database "long", the modern style's fixture
    // (modern_listing.h) in database "modern" and, where
    // ReadFailureState is known, in database "failing" a Customers view
    // whose third row fails when the server computes it; false with
    // `problem` said when it cannot.
    virtual bool Start(std::string &problem) = 0;
    // The ORVAK section for `database` as `user`; `port` 0 is the server's.
    // `rowsPerTrip` bounds the rows a round trip brings, where the driver
    // takes a bound.
    virtual std::string Dsn(const std::string &database, const std::string &user, int port = 0,
                            int rowsPerTrip = 4) const = 0;
    virtual std::string DriverIni() const = 0;
    // What the server logged since it started; empty where it keeps no log
    // the test can read.
    virtual std::string Log() const = 0;
    // The process that serves the one connection a worker keeps (the
    // client backend of PostgreSQL, the server of MariaDB); -1 when it
    // cannot be told.
    virtual pid_t KeptConnectionProcess() const = 0;

    // An error page's SQLSTATE and words of the driver's message.
    struct Said {
        const char *state;
        std::string words;
    };
    virtual Said RefusedLogin() const = 0;
    virtual Said Unreachable() const = 0;
    // A request on a kept connection whose serving process is stopped.
    virtual Said StoppedKeptConnection() const = 0;
    // The SQLSTATE of a row that fails to compute after rows were sent;
    // null where the driver reads the first rows with the statement, so
    // that such a failure comes at the open.
    virtual const char *ReadFailureState() const = 0;
    // What the server logs for a client that went away without a clean
    // disconnection; empty where the test reads no log.
    virtual std::vector<std::string> UncleanEnds() const = 0;
};

// Every kind, in test order.
std::vector<std::string> ListingServerNames();

// A server of kind `name`, not started.
std::unique_ptr<ListingServer> MakeListingServer(const std::string &name);

#endif
