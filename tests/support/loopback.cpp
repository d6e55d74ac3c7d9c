/*
 * Gets TCP ports by binding to port 0, which makes the system choose a free one, and reading the
 * choice back with getsockname. LoopbackSocket keeps its port while it lives; the free functions
 * give theirs up before returning, so StartOnFreePort tries again with a new one.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

LoopbackSocket::LoopbackSocket(bool listening) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The && chain stops at the first failing call and leaves m_port at 0. getsockname must follow
    // bind, as the port is not known before.
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        (!listening || listen(m_fd, 16) == 0) &&
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
}

LoopbackSocket::~LoopbackSocket() {
    if (m_fd >= 0)
        close(m_fd);
}

int FreeLoopbackPort() {
    // The temporary is destroyed when the return statement ends, so the port is already released
    // when the caller gets it.
    return LoopbackSocket(false).Port();
}

int FreeLoopbackPortAt(const std::string &address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
        return 0;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

bool StartOnFreePort(const std::function<bool(int port)> &start, int attempts) {
    // Each attempt probes anew; `start` receives 0 when no port could be had.
    for (int attempt = 0; attempt < attempts; ++attempt)
        if (start(FreeLoopbackPort()))
            return true;
    return false;
}
