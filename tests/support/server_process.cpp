// Servers the tests start: started, waited for, stopped and reaped.

#include "server_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point After(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void Pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Turns a wait status into a ProcessEnd: either the exit status or the signal is filled in,
// matching how the process ended.
ProcessEnd EndOf(int status) {
    ProcessEnd end;
    end.ended = true;
    if (WIFEXITED(status))
        end.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    return end;
}

bool Connects(int family, const sockaddr *address, socklen_t size) {
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Only a probe: a connection that succeeds is closed at once, so the server sees a client that
    // sends nothing.
    bool ok = connect(fd, address, size) == 0;
    close(fd);
    return ok;
}

} // namespace

std::string ProcessEnd::Describe() const {
    if (!ended)
        return "running";
    if (signal)
        return "signal " + std::to_string(signal);
    return "exit " + std::to_string(exitStatus);
}

ServerProcess::~ServerProcess() {
    Stop();
}

void ServerProcess::Start(const ServerOptions &options) {
    // The earlier process must go first, because pid_ and group_ are overwritten below and it
    // could then no longer be stopped or reaped.
    Stop();
    options_ = options;
    if (options_.name.empty() && !options_.argv.empty())
        options_.name = options_.argv[0];
    if (options_.argv.empty())
        throw std::runtime_error("no program to start");

    Environment env = options_.env;
    // emplace keeps an entry that is already there, so a PATH or sanitizer setting from the
    // options wins.
    env.emplace("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
    // The sanitizer build's settings reach the programs it built.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *value = std::getenv(name))
            env.emplace(name, value);
    const std::string logPath = options_.logPath.empty() ? "/dev/null" : options_.logPath;
    // Opened for appending, so that servers sharing a log do not overwrite one another and a
    // restart keeps the earlier output.
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0)
        throw std::runtime_error("cannot open the log " + logPath + ": " + std::strerror(errno));
    struct stat info = {};
    // Where this run's output begins: with 500 bytes already in the log, LogSinceStart returns
    // what follows byte 500.
    logStart_ = fstat(log, &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int input = options_.input >= 0 ? options_.input : null;
    if (options_.group) {
        // What the group's members leave orphaned comes to this process
        // rather than to init, so that Stop can reap it.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }

    ChildSetup setup;
    setup.in = input;
    setup.out = log;
    setup.err = log;
    setup.group = options_.group;
    setup.endsWithTest = true; // the server goes when the test does
    // Points into options_, the member copy, not into the caller's argument.
    setup.user = options_.user ? &*options_.user : nullptr;
    setup.dir = options_.dir;
    pid_t pid = -1;
    try {
        pid = SpawnProgram(options_.argv, env, setup);
    } catch (...) {
        close(log);
        close(null);
        throw;
    }
    if (options_.group)
        setpgid(pid, pid); // also here, so that a stop right after the fork finds the group
    // The child has its own copies by now. An input descriptor given in the options is not closed
    // here and stays the caller's.
    close(log);
    close(null);
    pid_ = pid;
    // A group's number is the pid of its leader; -1 means there is no group to signal or empty.
    group_ = options_.group ? pid : -1;
    end_ = ProcessEnd();
}

std::string ServerProcess::LogSinceStart() const {
    const std::string log = Log();
    // A log shorter than the noted start was truncated meanwhile, so all of it is taken.
    return log.size() >= logStart_ ? log.substr(logStart_) : log;
}

bool ServerProcess::Ended() const {
    if (pid_ <= 0)
        return true;
    siginfo_t info = {};
    // Not reaped: its pid and group cannot be taken by another process.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

void ServerProcess::WaitReady(const std::function<bool()> &ready, double seconds) {
    const auto deadline = After(seconds);
    for (;;) {
        // Checked before ready(), so that a dead server is not taken for ready because of a line
        // it logged or because something else answers on its port.
        if (pid_ <= 0 || Ended()) {
            // The process has ended but may not be reaped yet: WaitExit(0) collects its status
            // without waiting. If it was reaped before, end_ already holds it.
            std::string how = pid_ > 0 ? WaitExit(0).Describe() : end_.Describe();
            throw ServerStartError(options_.name + " ended (" + how + ") before it was ready:\n" +
                                       LogSinceStart(),
                                   true);
        }
        if (ready())
            return;
        if (Clock::now() >= deadline)
            throw ServerStartError(options_.name + " was not ready within " +
                                       std::to_string(static_cast<int>(seconds)) + " s:\n" +
                                       LogSinceStart(),
                                   false);
        Pause();
    }
}

void ServerProcess::Reap(int status) {
    end_ = EndOf(status);
    // Once reaped, the pid may be given to another process, so it must not be signalled again.
    pid_ = -1;
}

// Polls until the process ends or the time is up. The first check comes before the deadline test,
// so 0 seconds still collects a process that has ended. A time-out returns a result with ended
// false and keeps pid_; with nothing running, the stored end is returned.
ProcessEnd ServerProcess::WaitExit(double seconds) {
    const auto deadline = After(seconds);
    while (pid_ > 0) {
        int status = 0;
        pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            Reap(status);
            break;
        }
        if (got < 0 && errno != EINTR) {
            // Reaped elsewhere: how it ended is not known.
            end_ = ProcessEnd();
            end_.ended = true;
            pid_ = -1;
            break;
        }
        if (Clock::now() >= deadline)
            return ProcessEnd();
        Pause();
    }
    return end_;
}

void ServerProcess::Signal(int signal, bool wholeGroup) const {
    // The guards matter: pid_ is -1 when nothing runs, and kill with -1 would signal every process
    // the test is allowed to reach.
    if (wholeGroup && group_ > 0)
        kill(-group_, signal);
    else if (pid_ > 0)
        kill(pid_, signal);
}

// Asks with SIGTERM, then forces with SIGKILL once the grace is over. With no process running, the
// result has ended false. The group is emptied in either case, since its members can outlive their
// leader.
ProcessEnd ServerProcess::Stop(double graceSeconds) {
    ProcessEnd result;
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        result = WaitExit(graceSeconds);
        if (!result.ended) {
            kill(pid_, SIGKILL);
            result = WaitExit(60);
        }
    }
    EmptyGroup(graceSeconds);
    return result;
}

// What is left of the group gets SIGTERM, then SIGKILL after the grace; every
// member that comes to this process is reaped. The group's number cannot be
// taken by another process while a member is left.
void ServerProcess::EmptyGroup(double graceSeconds) {
    if (group_ <= 0)
        return;
    const pid_t group = group_;
    // Cleared first, so that a later Stop does not signal a number that may by then belong to
    // others.
    group_ = -1;
    if (kill(-group, SIGTERM) != 0 && errno == ESRCH)
        return;
    bool killed = false;
    auto deadline = After(graceSeconds);
    for (;;) {
        int status = 0;
        // An ended member counts as part of the group until it is reaped, so without this loop the
        // check below would go on finding the group.
        while (waitpid(-group, &status, WNOHANG) > 0) {
        }
        if (kill(-group, 0) != 0 && errno == ESRCH)
            return;
        // Passed at most twice: after the grace it sends SIGKILL and allows 30 seconds more, and
        // the second time it gives up.
        if (Clock::now() >= deadline) {
            if (killed)
                return; // members that are not this process's children, and will not die
            kill(-group, SIGKILL);
            killed = true;
            deadline = After(30);
        }
        Pause();
    }
}

bool AcceptsTcp(const std::string &address, int port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Accepts dotted IPv4 addresses only; a host name such as "localhost" gives false without a
    // connection being tried.
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
        return false;
    return Connects(AF_INET, reinterpret_cast<sockaddr *>(&a), sizeof a);
}

bool AcceptsUnix(const std::string &path) {
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // One byte must be left for the terminating null, which the zeroed structure provides: where
    // sun_path has 108 bytes, as on Linux, a path may have 107.
    if (path.size() >= sizeof a.sun_path)
        return false;
    path.copy(a.sun_path, path.size());
    return Connects(AF_UNIX, reinterpret_cast<sockaddr *>(&a), sizeof a);
}

bool PathExists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

std::function<bool()> LogSays(const ServerProcess &server, const std::string &text) {
    // The text is copied but the server is held by reference, so it must outlive the returned
    // function. Each call reads the log again.
    return [&server, text] { return server.LogSinceStart().find(text) != std::string::npos; };
}
