/*
 * The built orvak3 as a FastCGI worker without a web server, started the way
 * spawn-fcgi starts one: a listening unix socket as its standard input and a
 * given environment. A WorkerSocket is that socket, in a temporary folder of
 * its own (mode 0600); one socket may be shared by several workers or each
 * worker may have its own. A FastCgiWorker is one process: signalled by pid,
 * its exit status collected, its CPU time read, what it writes to standard
 * output and error kept in a log. The destructor kills a worker that still
 * runs and removes nothing else; the socket's destructor removes its folder.
 */
#ifndef ORVAK_TEST_FASTCGI_WORKER_H
#define ORVAK_TEST_FASTCGI_WORKER_H

#include "server_process.h"

#include <string>
#include <sys/types.h>

// A TCP listening socket on loopback: IPv4 on 127.0.0.1, or IPv6 on ::
// taking IPv4 peers too (seen as IPv4-mapped), as `spawn-fcgi -a ::` or a
// systemd ListenStream=port makes it.
enum class TcpFamily { Ipv4, DualStack };

class WorkerSocket {
  public:
    // Listening at once, with room for `backlog` queued connections.
    explicit WorkerSocket(int backlog = 64);
    // A TCP socket on a free port instead of a unix socket.
    explicit WorkerSocket(TcpFamily family, int backlog = 64);
    ~WorkerSocket();
    WorkerSocket(const WorkerSocket &) = delete;
    WorkerSocket &operator=(const WorkerSocket &) = delete;

    const std::string &Path() const { return path_; }
    int Port() const { return port_; } // a TCP socket's; 0 for a unix socket
    // The listening socket, -1 once released.
    int Fd() const { return fd_; }
    // Closes the test's own copy once the workers hold theirs: when they
    // are gone, a connection is refused instead of waiting in the queue.
    void Release();

  private:
    TempFolder folder_;
    std::string path_;
    int fd_ = -1;
    int port_ = 0;
};

class FastCgiWorker {
  public:
    // Starts the worker on `socket` with exactly `env`, plus the sanitizer
    // options of the test's own environment when they are set, as `user`
    // (null: the test's own). Its output goes to the log file `logPath`
    // (appended to: workers may share one).
    FastCgiWorker(const WorkerSocket &socket, const Environment &env, const std::string &logPath,
                  const RunAs *user = nullptr);
    ~FastCgiWorker();
    FastCgiWorker(const FastCgiWorker &) = delete;
    FastCgiWorker &operator=(const FastCgiWorker &) = delete;

    pid_t Pid() const { return pid_; } // also once it has ended
    void Signal(int signal) const;

    // Waits at most `seconds` for the worker to end; true once it has.
    bool WaitForExit(double seconds);
    bool Exited() const { return process_.End().ended; }
    int ExitStatus() const { return process_.End().exitStatus; } // -1 unless it exited normally
    int EndSignal() const { return process_.End().signal; }      // the signal that ended it, or 0
    // How it ended, for a failure message: "running", "exit 0", "signal 6".
    std::string Ending() const { return process_.End().Describe(); }

    // User and system CPU time so far, in seconds; -1 once it has ended.
    double CpuSeconds() const;

    std::string Log() const { return process_.Log(); }

  private:
    ServerProcess process_;
    pid_t pid_ = -1;
};

#endif
