/*
 * The built listing program as a persistent FastCGI responder, started the
 * way a process manager starts it (a listening socket on its standard
 * input, here a UNIX socket in a folder of its own) and asked one request at
 * a time by a small FastCGI client, so that a test can act on the database
 * between two requests of the same worker. Run as root, the worker runs as
 * the unprivileged user nobody. What the worker writes to standard error is
 * kept in a log. The destructor ends it (SIGTERM, then SIGKILL) and removes
 * the folder.
 */
#ifndef ORVAK_TEST_PERSISTENT_WORKER_H
#define ORVAK_TEST_PERSISTENT_WORKER_H

#include "process.h"

#include <sys/types.h>

#include <string>
#include <vector>

// The prefix that runs a command as the worker's user (nobody) when the test
// runs as root, else empty; `problem` says why it cannot be had.
std::vector<std::string> AsWorkerUser(std::string &problem);

class PersistentWorker {
  public:
    // Start `program` with exactly `env`; Problem() is not empty when it
    // could not be started.
    PersistentWorker(const std::string &program, const Environment &env);
    ~PersistentWorker();
    PersistentWorker(const PersistentWorker &) = delete;
    PersistentWorker &operator=(const PersistentWorker &) = delete;

    const std::string &Problem() const { return m_problem; }
    pid_t Pid() const { return m_pid; }

    struct Reply {
        std::string error; // empty when the whole response came
        std::string out;   // the response's standard output
        std::string err;   // its standard error stream
        double seconds = 0;
    };

    // One request with these parameters, waiting at most `seconds`.
    Reply Request(const Environment &params, int seconds);

    // End the worker with SIGTERM; its exit status, or -1 when it had to be
    // killed or did not exit normally.
    int Stop();

    // What the worker wrote to standard error so far.
    std::string Log() const;

  private:
    std::string m_folder, m_socket, m_problem;
    pid_t m_pid = -1;
};

#endif
