#include "page.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool PortOpen(int port) {
    int fd = Connect(port);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

std::string HttpGet(int port, const std::string &path) {
    int fd = Connect(port);
    if (fd < 0)
        return std::string();
    std::string request = "GET /" + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    std::string response;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char buffer[65536];
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd ready = {fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                response.clear();
                break;
            }
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            response.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return response;
}

std::string StatusLine(const std::string &response) {
    std::string line = response.substr(0, response.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::string Body(const std::string &response) {
    size_t start = 0;
    while (start < response.size()) {
        size_t end = response.find('\n', start);
        if (end == std::string::npos)
            break;
        size_t length = end - start;
        if (length == 0 || (length == 1 && response[start] == '\r'))
            return response.substr(end + 1);
        start = end + 1;
    }
    return std::string();
}

int CountRows(const std::string &page) {
    int rows = 0;
    for (size_t at = 0; (at = page.find("<TR>\n", at)) != std::string::npos; at += 5) {
        if (at == 0 || page[at - 1] == '\n')
            ++rows;
    }
    return rows > 0 ? rows - 1 : 0;
}

std::string ListingTable(const std::string &page) {
    size_t start = page.compare(0, 5, "<TR>\n") == 0 ? 0 : page.find("\n<TR>\n");
    if (start == std::string::npos)
        return std::string();
    if (start > 0)
        ++start;
    size_t end = page.find("\n</TABLE>\n", start);
    return end == std::string::npos ? page.substr(start) : page.substr(start, end + 10 - start);
}
