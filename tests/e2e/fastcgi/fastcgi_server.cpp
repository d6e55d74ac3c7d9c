// lighttpd with mod_fastcgi for one test, and a plain HTTP/1.0 client.

#include "fastcgi_server.h"
#include "loopback.h"
#include "process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Fill(std::string text, const std::map<std::string, std::string> &values) {
    for (const auto &value : values) {
        const std::string key = "@" + value.first + "@";
        for (size_t at = text.find(key); at != std::string::npos;
             at = text.find(key, at + value.second.size()))
            text.replace(at, key.size(), value.second);
    }
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
        size_t end = text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_", at + 1);
        if (end != std::string::npos && end > at + 1 && text[end] == '@')
            throw std::runtime_error("unfilled placeholder " + text.substr(at, end - at + 1));
    }
    return text;
}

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

HttpReply Exchange(int port, const std::string &request) {
    HttpReply reply;
    int fd = Connect(port);
    if (fd < 0) {
        reply.error = "cannot connect";
        return reply;
    }
    timeval limit = {30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    for (size_t sent = 0; sent < request.size();) {
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            close(fd);
            reply.error = "send failed";
            return reply;
        }
        sent += static_cast<size_t>(n);
    }
    std::string raw;
    char buffer[65536];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0)
            break;
        if (n < 0) {
            close(fd);
            reply.error = std::string("receive failed: ") + std::strerror(errno);
            return reply;
        }
        raw.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    size_t headerEnd = raw.find("\r\n\r\n");
    if ((raw.compare(0, 9, "HTTP/1.0 ") != 0 && raw.compare(0, 9, "HTTP/1.1 ") != 0) ||
        headerEnd == std::string::npos) {
        reply.error = "no HTTP response: " + raw.substr(0, 200);
        return reply;
    }
    reply.status = std::atoi(raw.c_str() + 9);
    reply.headers = raw.substr(0, headerEnd + 2);
    reply.body = raw.substr(headerEnd + 4);
    // A response that says how long it is must be that long.
    std::string lower = reply.headers;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t length = lower.find("\r\ncontent-length: ");
    if (length != std::string::npos && std::stoul(lower.substr(length + 18)) != reply.body.size())
        reply.error = "the body is cut: " + std::to_string(reply.body.size()) + " bytes";
    return reply;
}

} // namespace

FastCgiServer::FastCgiServer(const FastCgiSettings &settings) {
    const std::string templateText =
        ReadFileBytes(ORVAK_SOURCE_DIR "/web/lighttpd-fastcgi.conf.in");
    if (templateText.empty())
        throw std::runtime_error("cannot read web/lighttpd-fastcgi.conf.in");
    runDir_ = MakeTempDir();
    logPath_ = runDir_ + "/server.log";
    // Another program may take the port between the probe and the start.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (StartOnce(settings, templateText))
            return;
    }
    std::string log = Log();
    RemoveTree(runDir_);
    throw std::runtime_error("lighttpd did not start: " + log);
}

bool FastCgiServer::StartOnce(const FastCgiSettings &settings, const std::string &templateText) {
    port_ = FreeLoopbackPort();
    const std::string conf = runDir_ + "/lighttpd.conf";
    WriteFileBytes(conf,
                   Fill(templateText, {{"PORT", std::to_string(port_)},
                                       {"DOCUMENT_ROOT", ORVAK_SOURCE_DIR "/web"},
                                       {"PROGRAM", ORVAK_PROGRAM},
                                       {"RUN_DIR", runDir_},
                                       {"ODBCSYSINI", settings.odbcSysIni},
                                       {"ODBCINI", settings.odbcIni},
                                       {"WORKERS", std::to_string(settings.workers)},
                                       {"MAX_REQUESTS", std::to_string(settings.maxRequests)}}));
    pid_ = fork();
    if (pid_ == 0) {
        int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int null = open("/dev/null", O_RDONLY);
        if (log >= 0 && null >= 0) {
            dup2(null, 0);
            dup2(log, 1);
            dup2(log, 2);
            execl(ORVAK_LIGHTTPD, ORVAK_LIGHTTPD, "-D", "-f", conf.c_str(),
                  static_cast<char *>(nullptr));
        }
        _exit(127);
    }
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        int fd = Connect(port_);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        usleep(25 * 1000);
    }
    Stop();
    return false;
}

FastCgiServer::~FastCgiServer() {
    Stop();
    RemoveTree(runDir_);
}

void FastCgiServer::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

std::string FastCgiServer::Log() const {
    return ReadFileBytes(logPath_);
}

std::vector<pid_t> FastCgiServer::Workers() const {
    std::vector<pid_t> workers;
    for (const std::string &name : FolderEntries("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process may end while it is looked at: read it plainly.
        std::string stat;
        int fd = open(("/proc/" + name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char text[1024];
        ssize_t got = read(fd, text, sizeof text);
        close(fd);
        if (got <= 0)
            continue;
        stat.assign(text, static_cast<size_t>(got));
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // After the name: state, then the parent's id.
        int parent = std::atoi(stat.c_str() + close + 4);
        if (parent != pid_)
            continue;
        char target[4096];
        ssize_t n = readlink(("/proc/" + name + "/exe").c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == ORVAK_PROGRAM)
            workers.push_back(std::atoi(name.c_str()));
    }
    return workers;
}

HttpReply HttpGet(int port, const std::string &target) {
    return Exchange(port, "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

HttpReply HttpPost(int port, const std::string &target, const std::string &body,
                   const std::string &contentType) {
    std::string request = "POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    if (!contentType.empty())
        request += "Content-Type: " + contentType + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return Exchange(port, request);
}
