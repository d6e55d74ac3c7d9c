/*
 * The built listing program as persistent FastCGI workers (the shared
 * harness, fastcgi_worker.h) on one unix socket, as spawn-fcgi's -F starts
 * them, asked by the tests' FastCGI peer (fastcgi_client.h), one connection
 * per request, so that a test can act on the database between two
 * requests, or load the workers from several threads at once.
 * Run as root, the workers run as the unprivileged user nobody. What they
 * write to standard error is kept in one log. The destructor ends them
 * (SIGTERM, then SIGKILL) and removes the folder.
 */
#ifndef ORVAK_TEST_PERSISTENT_WORKER_H
#define ORVAK_TEST_PERSISTENT_WORKER_H

#include "fastcgi_worker.h"
#include "process.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

// The prefix that runs a command as the worker's user (nobody) when the test
// runs as root, else empty; `problem` says why it cannot be had.
std::vector<std::string> AsWorkerUser(std::string &problem);

class PersistentWorker {
  public:
    // Start `workers` workers with exactly `env`; Problem() is not empty
    // when they could not be started.
    explicit PersistentWorker(const Environment &env, int workers = 1);
    ~PersistentWorker();
    PersistentWorker(const PersistentWorker &) = delete;
    PersistentWorker &operator=(const PersistentWorker &) = delete;

    const std::string &Problem() const { return m_problem; }
    pid_t Pid() const;

    struct Reply {
        std::string error; // empty when the whole response came
        std::string out;   // the response's standard output
        std::string err;   // its standard error stream
        double seconds = 0;
    };

    // One request with these parameters, waiting at most `seconds`. Safe to
    // call from several threads at once.
    Reply Request(const Environment &params, int seconds) const;

    // The workers' socket, for a test that drives a connection itself
    // (fastcgi_client.h); empty when there is none.
    std::string SocketPath() const { return m_socket ? m_socket->Path() : std::string(); }

    // End the workers with SIGTERM; their exit status (0 when all exited
    // with 0), or -1 when one had to be killed or did not exit normally.
    int Stop();

    // What the workers wrote to standard error so far.
    std::string Log() const;

  private:
    TempFolder m_logs;
    std::unique_ptr<WorkerSocket> m_socket;
    std::vector<std::unique_ptr<FastCgiWorker>> m_workers;
    std::string m_problem;
};

#endif
