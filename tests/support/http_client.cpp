// One HTTP/1.0 exchange a connection, over a plain socket.

#include "http_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string Lower(std::string text) {
    // The cast matters for bytes above 127: as a negative char they would be outside what tolower
    // accepts.
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The value of header `name` (lower case) in `headers`; false when absent.
bool HeaderValue(const std::string &headers, const std::string &name, std::string &value) {
    const std::string lower = Lower(headers);
    // Asking for the line break before the name keeps it from matching inside a value or as the
    // tail of a longer name. Lowering changes no length, so a position found in the copy holds in
    // the original too.
    size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return false;
    // The match starts at the line break, so the value starts no earlier than 2 bytes for the
    // break, the name and 1 for the colon: at + 15 for "content-type". With an empty value the
    // search stops at the next line break, where from equals end.
    size_t from = headers.find_first_not_of(" \t", at + 3 + name.size());
    size_t end = headers.find("\r\n", at + 2);
    value = from == std::string::npos || from >= end ? "" : headers.substr(from, end - from);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    return true;
}

// `raw`, a whole response as received, taken apart.
HttpReply Parse(const std::string &raw) {
    HttpReply reply;
    size_t headerEnd = raw.find("\r\n\r\n");
    if ((raw.compare(0, 9, "HTTP/1.0 ") != 0 && raw.compare(0, 9, "HTTP/1.1 ") != 0) ||
        headerEnd == std::string::npos) {
        reply.error = "no HTTP response: " + raw.substr(0, 200);
        return reply;
    }
    reply.status = std::atoi(raw.c_str() + 9);
    // The line break that ends the last header line is kept, because HeaderValue looks for one to
    // find where a value ends.
    reply.headers = raw.substr(0, headerEnd + 2);
    reply.body = raw.substr(headerEnd + 4);
    HeaderValue(reply.headers, "content-type", reply.contentType);
    std::string value;
    if (HeaderValue(reply.headers, "transfer-encoding", value))
        reply.error = "a response to HTTP/1.0 in transfer encoding " + value;
    // A response that says how long it is must be that long.
    if (HeaderValue(reply.headers, "content-length", value) &&
        std::strtoul(value.c_str(), nullptr, 10) != reply.body.size())
        reply.error =
            "the body is cut: " + std::to_string(reply.body.size()) + " of " + value + " bytes";
    return reply;
}

bool SplitUrl(const std::string &url, int &port, std::string &target) {
    const std::string prefix = "http://127.0.0.1:";
    if (url.compare(0, prefix.size(), prefix) != 0)
        return false;
    char *end = nullptr;
    port = static_cast<int>(std::strtol(url.c_str() + prefix.size(), &end, 10));
    target = *end ? std::string(end) : "/";
    return port > 0 && target[0] == '/';
}

HttpReply Failed(const std::string &error) {
    HttpReply reply;
    reply.error = error;
    return reply;
}

} // namespace

HttpReply HttpExchange(int port, const std::string &request, double seconds) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Failed(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        // Saved first, since close may set errno itself.
        const int error = errno;
        close(fd);
        return Failed("cannot connect to port " + std::to_string(port) + ": " +
                      std::strerror(error));
    }
    // Switched only after connecting, so connect still blocks. From here on poll does the waiting,
    // and sending a large request cannot block past the deadline.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    std::string raw, failure;
    size_t sent = 0;
    bool sending = !request.empty();
    char buffer[65536];
    for (;;) {
        // Worked out anew on each pass, so neither interrupted calls nor a server that sends a few
        // bytes at a time can extend the wait. A poll that times out reports no events, and the
        // next pass then ends here.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            failure = "no whole response within " + std::to_string(seconds) + " s";
            break;
        }
        // POLLOUT is asked for only while something is left to send; an idle socket is nearly
        // always writable, and poll would return at once each time.
        pollfd p = {fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (poll(&p, 1, static_cast<int>(left)) < 0) {
            if (errno == EINTR)
                continue;
            failure = std::string("poll: ") + std::strerror(errno);
            break;
        }
        if (sending && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
            // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
            // SIGPIPE, which would end the test program.
            ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
            // A server that answered early may stop reading: its answer counts.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == request.size())
                sending = false;
        }
        if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            // Zero bytes mean that the server closed its side, which is how the end of the
            // response is recognised.
            if (n == 0)
                break;
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                failure = std::string("receive failed: ") + std::strerror(errno);
                break;
            }
            if (n > 0)
                raw.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    // Parsed even after a failure, so that a test still sees the status, headers and body that did
    // arrive. The transport failure then replaces whatever error Parse found, which would only be
    // a consequence of it.
    HttpReply reply = Parse(raw);
    if (!failure.empty())
        reply.error = failure + (raw.empty() ? ""
                                             : " after " + std::to_string(raw.size()) +
                                                   " bytes: " + raw.substr(0, 200));
    return reply;
}

HttpReply HttpGet(int port, const std::string &target) {
    return HttpExchange(port, "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

HttpReply HttpPost(int port, const std::string &target, const std::string &body,
                   const std::string &contentType) {
    std::string request = "POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    if (!contentType.empty())
        request += "Content-Type: " + contentType + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return HttpExchange(port, request);
}

HttpReply HttpGet(const std::string &url) {
    int port = 0;
    std::string target;
    return SplitUrl(url, port, target) ? HttpGet(port, target) : Failed("not a test URL: " + url);
}

HttpReply HttpPost(const std::string &url, const std::string &body,
                   const std::string &contentType) {
    int port = 0;
    std::string target;
    return SplitUrl(url, port, target) ? HttpPost(port, target, body, contentType)
                                       : Failed("not a test URL: " + url);
}
