/*
 * The servers one harness starts together (a pool of workers and the web
 * server in front of it, fcgiwrap and nginx): started in order through
 * ServerProcess with one log and one working folder, stopped in reverse
 * order. Each runs as the test's own user or, when asked for and the test
 * runs as root, as the harness's service user.
 */
#ifndef ORVAK_TEST_SERVER_GROUP_H
#define ORVAK_TEST_SERVER_GROUP_H

#include "server_process.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ServerGroup {
  public:
    ServerGroup() = default;
    ~ServerGroup() { StopAll(); }
    ServerGroup(const ServerGroup &) = delete;
    ServerGroup &operator=(const ServerGroup &) = delete;

    // Where every server's output goes, the folder they start in, and the
    // user a server started `asServiceUser` runs as (none: the test's own).
    void Configure(const std::string &logPath, const std::string &dir,
                   std::optional<RunAs> serviceUser);

    // Starts argv, with the NAME=VALUE settings of `env` as its whole
    // environment, as the last of the group.
    ServerProcess &Spawn(const std::string &name, const std::vector<std::string> &argv,
                         const std::vector<std::string> &env, bool asServiceUser);

    // The server started first, or null when none runs.
    const ServerProcess *First() const { return servers_.empty() ? nullptr : servers_[0].get(); }
    // Stops the last one started, or all, the last first.
    void StopLast();
    void StopAll();

  private:
    std::string logPath_, dir_;
    std::optional<RunAs> serviceUser_;
    std::vector<std::unique_ptr<ServerProcess>> servers_;
};

// ServerOptions for `argv` with the NAME=VALUE settings of `env` as its
// environment; throws std::runtime_error for a setting without "=".
ServerOptions ServiceOptions(const std::string &name, const std::vector<std::string> &argv,
                             const std::vector<std::string> &env, const std::string &logPath,
                             const std::string &dir);

#endif
