// FastCGI workers on a unix socket of the test's own, as spawn-fcgi runs them.

#include "fastcgi_worker.h"
#include "listing_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// path_ can be built from folder_ because folder_ is declared first. If this constructor throws,
// folder_ is still destroyed, but ~WorkerSocket does not run, so the descriptor has to be closed
// by hand.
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
    // The folder is restricted before bind creates the socket file, whose own mode can be set only
    // afterwards. The chain stops at the first failure, so errno belongs to that call; it is saved
    // because close may change it.
    if (bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        chmod(path_.c_str(), 0600) != 0 || listen(fd_, backlog) != 0) {
        int error = errno;
        close(fd_);
        throw std::runtime_error(std::string("listening socket: ") + std::strerror(error));
    }
}

// path_ stays empty for a TCP socket.
WorkerSocket::WorkerSocket(TcpFamily family, int backlog) {
    const int domain = family == TcpFamily::Ipv4 ? AF_INET : AF_INET6;
    fd_ = socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_storage address = {};
    socklen_t length = 0;
    if (family == TcpFamily::Ipv4) {
        auto *in = reinterpret_cast<sockaddr_in *>(&address);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    } else {
        int off = 0;
        // Must precede bind. With the option off, IPv4 peers reach the IPv6 socket as mapped
        // addresses, which is also why it binds to the wildcard address: ::1 would not receive
        // them.
        setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;
        length = sizeof *in6;
    }
    // The port is still 0 here, so bind picks a free one, and getsockname writes the chosen port
    // back into address.
    if (bind(fd_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        listen(fd_, backlog) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        int error = errno;
        close(fd_);
        throw std::runtime_error(std::string("listening socket: ") + std::strerror(error));
    }
    port_ =
        ntohs(family == TcpFamily::Ipv4 ? reinterpret_cast<sockaddr_in *>(&address)->sin_port
                                        : reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port);
}

WorkerSocket::~WorkerSocket() {
    Release();
}

// Resetting fd_ makes a second call harmless, so the destructor may follow an explicit Release.
void WorkerSocket::Release() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

FastCgiWorker::FastCgiWorker(const WorkerSocket &socket, const Environment &env,
                             const std::string &logPath, const RunAs *user) {
    if (socket.Fd() < 0)
        throw std::runtime_error("the worker socket is already released");
    ServerOptions options;
    options.name = "the worker";
    options.argv = {ListingProgramPath()};
    options.env = env;
    options.logPath = logPath;
    // FastCGI programs expect their listening socket as descriptor 0.
    options.input = socket.Fd(); // the listening socket as standard input
    options.group = false;
    if (user)
        options.user = *user;
    process_.Start(options);
    pid_ = process_.pid();
}

// SIGKILL goes first, so Stop need not wait for a worker that ignores gentler signals.
FastCgiWorker::~FastCgiWorker() {
    process_.Signal(SIGKILL);
    process_.Stop();
}

void FastCgiWorker::Signal(int signal) const {
    process_.Signal(signal);
}

bool FastCgiWorker::WaitForExit(double seconds) {
    return process_.WaitExit(seconds).ended;
}

double FastCgiWorker::CpuSeconds() const {
    if (Exited())
        return -1;
    // For "42 (a b) S 1" the last parenthesis is the one after b, and two characters further the
    // state field S begins.
    const std::string stat = ReadFileBytes("/proc/" + std::to_string(Pid()) + "/stat");
    // The name may hold blanks and parentheses: fields count from the last ')'.
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // After the name: state (3), ..., utime (14), stime (15).
    const char *p = stat.c_str() + close + 2;
    unsigned long long utime = 0, stime = 0;
    // p points at the start of the field numbered `field` on each pass. The loop ends early if the
    // line is shorter, leaving the missing times at 0.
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
    // The fields count clock ticks: 150 and 50 at 100 ticks per second make 2.0 seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
