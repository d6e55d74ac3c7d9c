/*
 * A MariaDB server of the test's own: a new data folder in a temporary
 * folder, its own socket there and a free port of 127.0.0.1 only, run as the
 * unprivileged mysql user when the test runs as root. Tables use utf8mb4
 * with a binary, no-pad collation, so comparisons and sorts are exact, as on
 * SQLite. It can be stopped while the object lives (to fail requests that
 * follow) and started again; the destructor stops it if it still runs and
 * removes its folder.
 */
#ifndef ORVAK_TEST_MARIADB_SERVER_H
#define ORVAK_TEST_MARIADB_SERVER_H

#include "server_process.h"

#include <memory>
#include <string>

// Empty when the server's programs (mariadbd, mariadb-install-db, mariadb)
// are installed, else what is missing.
std::string MariadbProgramsMissing();

class MariadbServer {
  public:
    // Start a server; null and `problem` filled when it cannot be started.
    static std::unique_ptr<MariadbServer> Start(std::string &problem);
    ~MariadbServer();
    MariadbServer(const MariadbServer &) = delete;
    MariadbServer &operator=(const MariadbServer &) = delete;

    int Port() const { return m_port; }
    // The server process, for signalling it; -1 while it does not run.
    pid_t Pid() const { return m_server.pid(); }

    // Run SQL text as the server's administrator with the mariadb client on
    // `database` (empty: none); the client's result. The text is read with
    // ANSI_QUOTES and NO_BACKSLASH_ESCAPES, so the SQL of the sample data
    // (double-quoted identifiers, standard literals) loads unchanged.
    ProcessResult Sql(const std::string &database, const std::string &sql) const;

    // A database with the server's exact collation and a user who may use it
    // from 127.0.0.1 without a password.
    ProcessResult CreateDatabase(const std::string &database, const std::string &user) const;

    // Stop the server at once; returns true when it is down.
    bool Stop();

    // Start a stopped server again on the same port; true when it runs. The
    // server ends with the thread that starts it: call it from a thread
    // that outlives the server.
    bool Restart(std::string &problem);

  private:
    explicit MariadbServer(const std::string &folder) : m_folder(folder) {}
    bool StartOn(int port, std::string &problem);

    std::string m_folder;
    int m_port = 0;
    RunAs m_user;
    ServerProcess m_server;
};

#endif
