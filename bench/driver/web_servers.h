/*
 * The web servers and FastCGI process managers of the bench (lighttpd,
 * nginx, php-fpm, spawn-fcgi's workers), started in one place: in the
 * foreground of a process of their own that goes with the bench, their
 * logs in their run folder, stopped and waited for when the object goes.
 */
#ifndef ORVAK_BENCH_WEB_SERVERS_H
#define ORVAK_BENCH_WEB_SERVERS_H

#include <sys/types.h>

#include <string>
#include <vector>

class WebServer {
  public:
    // Start argv; wait until something answers on 127.0.0.1:`port` (or,
    // with a port of 0, until `socket` exists). False when it ends first
    // or does not answer in time.
    bool Start(const std::vector<std::string> &argv, int port, const std::string &socket = "");
    void Stop();
    ~WebServer() { Stop(); }

    pid_t Pid() const { return m_pid; }
    bool Running() const { return m_pid > 0; }

  private:
    pid_t m_pid = -1;
};

// FastCGI workers that spawn-fcgi starts on a unix socket with exactly the
// environment given: their pids are kept, and they are asked to end (and
// killed when they do not) when the object goes.
class SpawnedWorkers {
  public:
    bool Start(const std::string &program, const std::vector<std::string> &environment,
               const std::string &socket, int workers, const std::string &pidFile,
               std::string &problem);
    void Stop();
    ~SpawnedWorkers() { Stop(); }
    SpawnedWorkers() = default;
    SpawnedWorkers(const SpawnedWorkers &) = delete;
    SpawnedWorkers &operator=(const SpawnedWorkers &) = delete;

    const std::vector<pid_t> &Pids() const { return m_pids; }

  private:
    std::vector<pid_t> m_pids;
};

// A loopback port nothing listens on at the moment.
int FreePort();

#endif
