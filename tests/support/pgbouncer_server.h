/*
 * A pgbouncer of the test's own in front of a PostgreSQL server of the
 * test's own, set up as the documented recipe: transaction pooling, clients
 * logging in with SCRAM and a password from its userlist, listening on a
 * free port of 127.0.0.1 only, with its ini, userlist, unix socket, log and
 * pid file in a temporary folder (never the system's service). It logs in to
 * the server as the client's user (the test's server trusts loopback). Run as
 * an unprivileged user when the test runs as root. The destructor ends it
 * and removes its folder.
 */
#ifndef ORVAK_TEST_PGBOUNCER_SERVER_H
#define ORVAK_TEST_PGBOUNCER_SERVER_H

#include "server_process.h"

#include <memory>
#include <string>

// The pgbouncer program, or empty when it is not installed.
std::string PgbouncerProgram();

// The message a test skips with when pgbouncer is not installed.
extern const char PGBOUNCER_MISSING[];

struct PgbouncerSettings {
    int serverPort = 0;        // the PostgreSQL server's port on 127.0.0.1
    std::string user;          // the one user of the userlist
    std::string password;      // its password, in plain text
    int poolSize = 4;          // server connections per database and user
    int queryWaitSeconds = 10; // a client waits this long for a server connection
};

class PgbouncerServer {
  public:
    // Start it; null and `problem` filled when it cannot be started. It
    // ends with the thread that starts it (and with the test program).
    static std::unique_ptr<PgbouncerServer> Start(const PgbouncerSettings &settings,
                                                  std::string &problem);
    ~PgbouncerServer();
    PgbouncerServer(const PgbouncerServer &) = delete;
    PgbouncerServer &operator=(const PgbouncerServer &) = delete;

    int Port() const { return m_port; }

    // What it has logged so far.
    std::string Log() const;

    // The client logins it has logged so far.
    size_t Logins() const;

  private:
    explicit PgbouncerServer(const std::string &folder) : m_folder(folder) {}
    bool StartOn(int port, const PgbouncerSettings &settings, std::string &problem);

    std::string m_folder;
    int m_port = 0;
    RunAs m_user;
    ServerProcess m_server;
};

#endif
