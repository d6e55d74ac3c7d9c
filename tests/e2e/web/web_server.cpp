#include "web_server.h"

#include "fill_template.h"
#include "loopback.h"
#include "process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <signal.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kStartAttempts = 5;
constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kStopTimeout = std::chrono::seconds(5);

sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

bool Accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr = Loopback(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// lighttpd takes every value inside double quotes.
void CheckQuotable(const std::string &value) {
    if (value.find_first_of("\"\\\n") != std::string::npos)
        throw std::runtime_error("cannot write '" + value + "' into the lighttpd configuration");
}

} // namespace

WebServer::WebServer(const WebServerSettings &settings) {
    if (settings.lighttpd.empty())
        throw std::runtime_error("lighttpd was not found when the tests were configured");
    const std::filesystem::path program(settings.program);
    if (program.filename() != "orvak3")
        throw std::runtime_error("the snippet serves a program named orvak3, not " +
                                 settings.program);
    for (const std::string *value :
         {&settings.documentRoot, &settings.program, &settings.odbcSysIni, &settings.odbcIni})
        CheckQuotable(*value);

    runDir_ = MakeTempDir();
    logPath_ = runDir_ + "/lighttpd.log";
    try {
        CheckQuotable(runDir_);
        WriteFileBytes(runDir_ + "/orvak3.conf",
                       FillTemplate("web/lighttpd-orvak3.conf.in",
                                    {{"ORVAK_WWW_DIR", settings.documentRoot},
                                     {"ORVAK_CGI_DIR", program.parent_path().string()},
                                     {"ORVAK_ODBCSYSINI", settings.odbcSysIni},
                                     {"ORVAK_ODBCINI", settings.odbcIni}}));
        for (int attempt = 0; attempt < kStartAttempts; ++attempt)
            if (StartOnce(settings))
                return;
        throw std::runtime_error("lighttpd did not start:\n" + Log());
    } catch (...) {
        Stop();
        RemoveTree(runDir_);
        throw;
    }
}

WebServer::~WebServer() {
    Stop();
    RemoveTree(runDir_);
}

std::string WebServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string WebServer::Log() const {
    return ReadFileBytes(logPath_);
}

// One start on a fresh port: false when lighttpd ended before it listened
// (most likely the port was taken meanwhile).
bool WebServer::StartOnce(const WebServerSettings &settings) {
    port_ = FreeLoopbackPort(); // lighttpd cannot be given port 0
    if (port_ == 0)
        throw std::runtime_error("no free loopback port");
    const std::string conf = runDir_ + "/lighttpd.conf";
    WriteFileBytes(conf, FillFrame("lighttpd", {port_, settings.documentRoot, runDir_,
                                                runDir_ + "/orvak3.conf"}));

    std::vector<std::string> argv = {settings.lighttpd, "-D", "-f", conf};
    std::vector<char *> args;
    for (auto &a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    const char *path = std::getenv("PATH");
    std::string pathEntry = std::string("PATH=") + (path ? path : "/usr/bin:/bin");
    char *envp[] = {pathEntry.data(), nullptr};

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int null = open("/dev/null", O_RDONLY);
        if (log < 0 || null < 0)
            _exit(127);
        dup2(null, 0);
        dup2(log, 1);
        dup2(log, 2);
        close(null);
        close(log);
        signal(SIGPIPE, SIG_DFL);
        execve(args[0], args.data(), envp);
        _exit(127);
    }
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (Accepts(port_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("lighttpd did not listen on port " + std::to_string(port_) +
                             " in time:\n" + Log());
}

void WebServer::Stop() {
    if (pid_ < 0)
        return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
}
