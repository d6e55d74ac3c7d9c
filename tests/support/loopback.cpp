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
    return LoopbackSocket(false).Port();
}

bool StartOnFreePort(const std::function<bool(int port)> &start, int attempts) {
    for (int attempt = 0; attempt < attempts; ++attempt)
        if (start(FreeLoopbackPort()))
            return true;
    return false;
}
