// FastCGI workers on a unix socket of the test's own, as spawn-fcgi runs them.

#include "fastcgi_worker.h"
#include "listing_support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Creates a listening unix socket in a temporary folder and runs the listing program on it as
// child processes. The socket listens as soon as it is constructed, so connections can queue
// before a worker exists. A worker's constructor needs the descriptor still open, so Release()
// must come after the last worker is started. Each worker is forked with that descriptor as its
// standard input and its output appended to a log. WaitForExit() alone reaps the child and sets
// the exit fields, which the other methods go by.
WorkerSocket::WorkerSocket(int backlog) : path_(folder_.path("worker.sock")) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path_);
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    // Only this user may connect, as a process manager sets it up.
    chmod(folder_.path().c_str(), 0700);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        chmod(path_.c_str(), 0600) != 0 || listen(fd_, backlog) != 0) {
        // close() may overwrite errno, so it is kept first. The descriptor is closed by hand
        // because no destructor runs for an object whose constructor throws.
        int error = errno;
        close(fd_);
        throw std::runtime_error(std::string("listening socket: ") + std::strerror(error));
    }
}

WorkerSocket::~WorkerSocket() {
    Release();
}

void WorkerSocket::Release() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

FastCgiWorker::FastCgiWorker(const WorkerSocket &socket, const Environment &env,
                             const std::string &logPath)
    : logPath_(logPath) {
    if (socket.Fd() < 0)
        throw std::runtime_error("the worker socket is already released");
    Environment all = env;
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char *value = std::getenv(name))
            all.emplace(name, value);
    }
    std::vector<std::string> texts;
    for (const auto &e : all)
        texts.push_back(e.first + "=" + e.second);
    // These pointers lead into `texts`, which must be complete by now and stay unchanged until
    // execve(): a later push_back could move the strings. All allocation happens before fork(), so
    // the child needs no lock that another thread may have held.
    std::vector<char *> envp;
    for (std::string &t : texts)
        envp.push_back(&t[0]);
    envp.push_back(nullptr);
    const std::string program = ListingProgramPath();
    std::vector<char> programText(program.begin(), program.end());
    programText.push_back('\0');
    char *argv[] = {programText.data(), nullptr};

    int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0)
        throw std::runtime_error("cannot open the worker log " + logPath_);
    pid_ = fork();
    if (pid_ == 0) {
        // The listening socket as standard input, nothing else inherited.
        dup2(socket.Fd(), 0);
        dup2(log, 1);
        dup2(log, 2);
        // A signal mask and ignored signals survive execve(), so without this reset the worker
        // would inherit whatever the test process has blocked or ignored.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execve(argv[0], argv, envp.data());
        // Reached only when execve() fails; Ending() then reads "exit 127". _exit() skips the exit
        // handlers and buffered output copied from the test process.
        _exit(127);
    }
    close(log);
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
}

FastCgiWorker::~FastCgiWorker() {
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        WaitForExit(10);
    }
}

void FastCgiWorker::Signal(int signal) const {
    // Once reaped, the pid may belong to another process, and kill() with -1 would signal every
    // process it may reach.
    if (!exited_ && pid_ > 0)
        kill(pid_, signal);
}

// Polls every 5 ms. The child is checked before the deadline, so a wait of 0 seconds still
// collects a worker that has already ended.
bool FastCgiWorker::WaitForExit(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!exited_) {
        int status = 0;
        pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            exited_ = true;
            if (WIFEXITED(status))
                exitStatus_ = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                endSignal_ = WTERMSIG(status);
            break;
        }
        if (got < 0 && errno != EINTR)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exited_;
}

std::string FastCgiWorker::Ending() const {
    if (!exited_)
        return "running";
    if (endSignal_)
        return "signal " + std::to_string(endSignal_);
    return "exit " + std::to_string(exitStatus_);
}

double FastCgiWorker::CpuSeconds() const {
    if (exited_)
        return -1;
    const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid_) + "/stat");
    // The name may hold blanks and parentheses: fields count from the last ')'.
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // After the name: state (3), ..., utime (14), stime (15).
    const char *p = stat.c_str() + close + 2;
    unsigned long long utime = 0, stime = 0;
    // In "7 (a b) S 1 ..." p starts at the S, which is field 3, and each blank passed moves on by
    // one field. The sum is in clock ticks: 150 + 50 at 100 ticks a second gives 2.0.
    for (int field = 3; field <= 15 && *p; ++field) {
        if (field == 14)
            utime = std::strtoull(p, nullptr, 10);
        else if (field == 15)
            stime = std::strtoull(p, nullptr, 10);
        const char *blank = std::strchr(p, ' ');
        if (!blank)
            break;
        p = blank + 1;
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
