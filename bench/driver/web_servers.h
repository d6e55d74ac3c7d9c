/*
 * The web servers and FastCGI process managers of the bench (lighttpd,
 * nginx, php-fpm, spawn-fcgi's workers), started in one place, as the test
 * suite's server processes: in a process group of their own that goes with
 * the bench, their output appended to a log in their run folder, stopped
 * and reaped when their object goes.
 */
#ifndef ORVAK_BENCH_WEB_SERVERS_H
#define ORVAK_BENCH_WEB_SERVERS_H

#include "process.h"
#include "server_process.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Start `argv` as `name` with `env` (a plain PATH beside it) and wait until
// `ready`; false, with the log in `problem`, when it ends first or is not
// ready in time.
bool StartServer(ServerProcess &server, const std::string &name,
                 const std::vector<std::string> &argv, const std::string &log,
                 const std::function<bool()> &ready, std::string &problem,
                 const Environment &env = Environment());

// The same on a loopback port nothing listened on a moment ago:
// `configure(port)` writes the configuration and returns the command, and
// a server that does not come up is tried again on another port. The port,
// or 0 when it never came up.
int StartServerOnFreePort(ServerProcess &server, const std::string &name, const std::string &log,
                          const std::function<std::vector<std::string>(int port)> &configure,
                          std::string &problem);

// FastCGI workers that spawn-fcgi starts on a unix socket with exactly the
// environment given: their pids are kept (spawn-fcgi ends once they run),
// and they are asked to end, killed when they do not, and reaped when the
// object goes.
class SpawnedWorkers {
  public:
    bool Start(const std::string &program, const Environment &environment,
               const std::string &socket, int workers, const std::string &pidFile,
               const std::string &log, std::string &problem);
    void Stop();
    ~SpawnedWorkers() { Stop(); }
    SpawnedWorkers() = default;
    SpawnedWorkers(const SpawnedWorkers &) = delete;
    SpawnedWorkers &operator=(const SpawnedWorkers &) = delete;

    const std::vector<pid_t> &Pids() const { return m_pids; }

  private:
    std::vector<pid_t> m_pids;
};

#endif
