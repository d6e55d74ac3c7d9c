/*
 * A server the tests start and stop: lighttpd, Apache httpd, nginx, fcgiwrap,
 * spawn-fcgi and multiwatch, the database servers, the SMTP server, the
 * persistent workers. Each is one ServerProcess:
 *
 *   - started from an argument vector, with exactly the given environment
 *     (plus PATH when it names none, and the sanitizers' settings of the
 *     test's own environment), as a given user, in a given folder;
 *   - its standard output and error appended to a log file, which every
 *     failure it reports carries;
 *   - killed when the test process ends, even when it crashes
 *     (PR_SET_PDEATHSIG: note that it fires when the thread that started it
 *     ends, so start servers from the test's main thread);
 *   - waited for with a bounded readiness check, which fails at once with
 *     the log when the process ends first;
 *   - stopped by pid (SIGTERM, SIGKILL after a grace period) and reaped; with
 *     `group`, in a process group of its own, whose members (a web server's
 *     workers and what they start) are stopped and reaped with it.
 */
#ifndef ORVAK_TEST_SERVER_PROCESS_H
#define ORVAK_TEST_SERVER_PROCESS_H

#include "process.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

struct ServerOptions {
    std::string name; // for messages ("lighttpd"); argv[0] when empty
    std::vector<std::string> argv;
    Environment env;
    std::optional<RunAs> user; // the test's own user when not set
    std::string logPath;       // appended to; made with mode 0644
    std::string dir;           // the working folder; the test's when empty
    int input = -1;            // standard input (a listening socket), else /dev/null
    // A process group of its own, stopped whole, and what its members leave
    // orphaned reaped by this process.
    bool group = true;
};

// A server that did not become ready; what() names it and holds its log.
struct ServerStartError : std::runtime_error {
    ServerStartError(const std::string &what, bool endedFirst)
        : std::runtime_error(what), ended(endedFirst) {}
    bool ended; // it ended before it was ready (else the wait ran out)
};

// How a process ended.
struct ProcessEnd {
    bool ended = false;
    int exitStatus = -1; // -1 unless it exited normally
    int signal = 0;      // the signal that ended it, or 0
    // "running", "exit 0", "signal 9".
    std::string Describe() const;
};

class ServerProcess {
  public:
    ServerProcess() = default;
    ~ServerProcess(); // Stop()
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts the process; throws std::runtime_error when it cannot be
    // forked or the log cannot be opened. A process still running from an
    // earlier start is stopped first.
    void Start(const ServerOptions &options);

    // Returns once `ready` holds, checked every few milliseconds for at
    // most `seconds`; throws ServerStartError, with the log, when the
    // process ends first or the time runs out.
    void WaitReady(const std::function<bool()> &ready, double seconds = 30);

    // SIGTERM (SIGKILL after `graceSeconds`), the process reaped; with
    // `group`, then SIGTERM and after the grace SIGKILL to what is left of
    // its group, every member reaped. How the process ended (ended is
    // false when it was not running).
    ProcessEnd Stop(double graceSeconds = 10);

    // `signal` to the process, or with `wholeGroup` to its group.
    void Signal(int signal, bool wholeGroup = false) const;

    // Whether it ended; it stays unreaped until Stop or WaitExit.
    bool Ended() const;
    // Waits at most `seconds` for it to end by itself and reaps it; with
    // `group`, the rest of its group is left to Stop.
    ProcessEnd WaitExit(double seconds);
    const ProcessEnd &End() const { return end_; }

    pid_t pid() const { return pid_; } // -1 when not running
    bool Running() const { return pid_ > 0; }
    const std::string &logPath() const { return options_.logPath; }
    std::string Log() const { return ReadFileBytes(options_.logPath); }
    // What the log gained since the latest Start.
    std::string LogSinceStart() const;

  private:
    void Reap(int status);
    void EmptyGroup(double graceSeconds);

    ServerOptions options_;
    pid_t pid_ = -1;
    pid_t group_ = -1; // the group left to empty after the process ended
    size_t logStart_ = 0;
    ProcessEnd end_;
};

// Readiness checks for WaitReady.
bool AcceptsTcp(const std::string &address, int port); // a connect succeeds
bool AcceptsUnix(const std::string &path);
bool PathExists(const std::string &path);
// The text is in what the server logged since its latest start.
std::function<bool()> LogSays(const ServerProcess &server, const std::string &text);

#endif
