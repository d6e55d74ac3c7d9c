/*
 * A PostgreSQL server of the test's own: a new cluster in a temporary
 * folder, listening on a free port of 127.0.0.1 only, run as an unprivileged
 * user when the test runs as root. It can be stopped while the object lives
 * (to fail requests that follow); the destructor stops it if it still runs
 * and removes its folder.
 */
#ifndef ORVAK_TEST_POSTGRES_SERVER_H
#define ORVAK_TEST_POSTGRES_SERVER_H

#include "server_process.h"

#include <memory>
#include <string>
#include <vector>

// The bin folder of the newest installed server with initdb, pg_ctl and
// psql, or empty when there is none.
std::string PostgresBinFolder();

class PostgresServer {
  public:
    // Start a server whose superuser is `user` (trusted, no password); null
    // and `problem` filled when it cannot be started.
    static std::unique_ptr<PostgresServer> Start(const std::string &bin, const std::string &user,
                                                 std::string &problem);
    // A hot standby of `primary`, copied with pg_basebackup -R so that it
    // streams from it and answers read-only queries, listening on `address`
    // (another address of 127.0.0.0/8, as a host of its own) at the
    // primary's port, so that one Port= serves a list of both hosts, with
    // the server settings `settings` ("name=value") beside the usual ones;
    // null and `problem` filled when it cannot be made.
    static std::unique_ptr<PostgresServer>
    StartStandby(const PostgresServer &primary, const std::string &address, std::string &problem,
                 const std::vector<std::string> &settings = {});
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    int Port() const { return m_port; }
    const std::string &Address() const { return m_address; }

    // Run SQL text with psql on `database`; psql's result.
    ProcessResult Psql(const std::string &database, const std::string &sql) const;

    // Stop the server at once; returns true when it is down.
    bool Stop();

    // Start a stopped server again on the same port; true when it runs.
    bool Restart(std::string &problem);

    // What the server has written to its log so far.
    std::string Log() const;

  private:
    PostgresServer(const std::string &bin, const std::string &user, const std::string &folder)
        : m_bin(bin), m_user(user), m_folder(folder) {}
    std::vector<std::string> AsServerUser(std::vector<std::string> command) const;
    bool LeaveRoot(std::string &problem);
    bool StartOn(int port, std::string &problem);

    std::string m_bin, m_user, m_folder;
    int m_port = 0;
    RunAs m_runAs;
    ServerProcess m_server;
    std::vector<std::string> m_asUser;   // the prefix that leaves root, or empty
    std::vector<std::string> m_settings; // "name=value", given with -c
    std::string m_address = "127.0.0.1";
    std::string m_ready = "database system is ready to accept connections";
};

#endif
