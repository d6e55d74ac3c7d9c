#include "deployed_server.h"

#include "fill_template.h"
#include "loopback.h"
#include "odbc_drivers.h"
#include "process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kStartAttempts = 5;
constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(10);
const char kServiceUser[] = "www-data";

bool Connects(int family, const sockaddr *addr, socklen_t size) {
    int fd = socket(family, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    bool ok = connect(fd, addr, size) == 0;
    close(fd);
    return ok;
}

bool AcceptsTcp(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return Connects(AF_INET, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
}

bool AcceptsUnix(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return false;
    path.copy(addr.sun_path, path.size());
    return Connects(AF_UNIX, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
}

// The values go into configurations that quote them, or take them bare.
void CheckPlain(const std::string &value) {
    if (value.find_first_of("\"\\\n ;'{}$#") != std::string::npos)
        throw std::runtime_error("cannot write '" + value + "' into a server configuration");
}

void ChownTree(const std::string &top, uid_t uid, gid_t gid) {
    if (lchown(top.c_str(), uid, gid) != 0)
        throw std::runtime_error("cannot hand " + top + " to " + kServiceUser);
    for (const auto &entry : fs::recursive_directory_iterator(top))
        if (lchown(entry.path().c_str(), uid, gid) != 0)
            throw std::runtime_error("cannot hand " + entry.path().string() + " to " +
                                     kServiceUser);
}

// `configured` as found when the tests were configured, or ServerUnavailable.
std::string Executable(const char *configured, const char *name) {
    if (configured[0] == '\0' || access(configured, X_OK) != 0)
        throw ServerUnavailable(std::string(name) + " is not installed (scripts/setup --test)");
    return configured;
}

} // namespace

const char *ServerName(ServerKind kind) {
    switch (kind) {
    case ServerKind::Lighttpd:
        return "lighttpd";
    case ServerKind::Apache:
        return "Apache";
    case ServerKind::Nginx:
        return "nginx";
    }
    return "?";
}

DeployedServer::DeployedServer(ServerKind kind, const DeploySettings &settings) {
    runDir_ = MakeTempDir();
    try {
        if (kind == ServerKind::Lighttpd) {
            scratchDir_ = runDir_;
            cgiDir_ = fs::path(settings.program).parent_path().string();
            WebServerSettings web;
            web.lighttpd = Executable(ORVAK_LIGHTTPD, "lighttpd");
            web.documentRoot = settings.sourceDir + "/web";
            web.program = settings.program;
            web.odbcSysIni = settings.sourceDir + "/run";
            web.odbcIni = settings.sourceDir + "/run/odbc.ini";
            lighttpd_ = std::make_unique<WebServer>(web);
            return;
        }
        if (kind == ServerKind::Apache) {
            Executable(ORVAK_APACHE, "Apache httpd (apache2)");
            if (access(ORVAK_APACHE_MODULES "/mod_cgid.so", R_OK) != 0)
                throw ServerUnavailable("Apache's mod_cgid is missing");
        } else {
            Executable(ORVAK_NGINX, "nginx");
            Executable(ORVAK_FCGIWRAP, "fcgiwrap");
            if (access(ORVAK_NGINX_FASTCGI_PARAMS, R_OK) != 0)
                throw ServerUnavailable("nginx's fastcgi_params is missing");
        }
        Install(settings);
        if (kind == ServerKind::Apache)
            StartApache();
        else
            StartNginx(settings);
    } catch (...) {
        StopAll();
        RemoveTree(runDir_);
        throw;
    }
}

DeployedServer::~DeployedServer() {
    lighttpd_.reset();
    StopAll();
    RemoveTree(runDir_);
}

std::string DeployedServer::BaseUrl() const {
    return lighttpd_ ? lighttpd_->BaseUrl() : "http://127.0.0.1:" + std::to_string(port_);
}

std::string DeployedServer::Log() const {
    if (lighttpd_)
        return lighttpd_->Log();
    std::string log;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(runDir_ + "/logs", ec))
        log +=
            "== " + entry.path().filename().string() + "\n" + ReadFileBytes(entry.path().string());
    return log;
}

// The program, its data source and the search form, copied where the
// server's user can read them, as the documented installation puts them.
void DeployedServer::Install(const DeploySettings &settings) {
    CheckPlain(runDir_);
    cgiDir_ = runDir_ + "/cgi";
    dataDir_ = runDir_ + "/data";
    docRoot_ = runDir_ + "/www";
    scratchDir_ = runDir_ + "/scratch";
    for (const std::string &dir :
         {cgiDir_, dataDir_, docRoot_, scratchDir_, runDir_ + "/logs", runDir_ + "/tmp"})
        fs::create_directories(dir);
    fs::permissions(runDir_, fs::perms(0755));

    const std::string source = settings.sourceDir + "/run";
    if (!settings.frontScript.empty()) {
        fs::copy_file(settings.program, cgiDir_ + "/orvak3.bin");
        WriteFileBytes(cgiDir_ + "/orvak3", settings.frontScript);
    } else {
        fs::copy_file(settings.program, cgiDir_ + "/orvak3");
    }
    fs::permissions(cgiDir_ + "/orvak3", fs::perms(0755));
    fs::copy_file(source + "/orvak.db", dataDir_ + "/orvak.db");
    // The sample data source, naming the copy of the database.
    WriteFileBytes(dataDir_ + "/odbcinst.ini", SqliteDriverIni());
    WriteFileBytes(dataDir_ + "/odbc.ini", SqliteDataSourceIni(dataDir_ + "/orvak.db"));
    fs::copy_file(settings.sourceDir + "/web/index.html", docRoot_ + "/index.html");

    if (geteuid() == 0) {
        const passwd *user = getpwnam(kServiceUser);
        if (!user)
            throw std::runtime_error(std::string("no user ") + kServiceUser +
                                     " to run the server's workers as");
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
        dropPrivileges_ = true;
        ChownTree(runDir_, uid_, gid_);
        webUser_ = kServiceUser;
    } else {
        const passwd *user = getpwuid(geteuid());
        if (!user)
            throw std::runtime_error("the user running the test has no name");
        webUser_ = user->pw_name;
        gid_ = getegid();
    }
    logPath_ = runDir_ + "/logs/server.log";
}

pid_t DeployedServer::Spawn(const std::vector<std::string> &argv, bool asServiceUser) {
    std::vector<std::string> copy = argv;
    std::vector<char *> args;
    for (auto &a : copy)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::string pathEntry = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    char *envp[] = {pathEntry.data(), nullptr};
    const bool drop = asServiceUser && dropPrivileges_;

    // What the server's processes leave orphaned comes to this process
    // rather than to init, so that StopAll can reap it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        setpgid(0, 0);
        int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int null = open("/dev/null", O_RDONLY);
        if (log < 0 || null < 0)
            _exit(127);
        dup2(null, 0);
        dup2(log, 1);
        dup2(log, 2);
        close(null);
        close(log);
        // Nothing of the test process but the three standard streams.
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        signal(SIGPIPE, SIG_DFL);
        if (drop && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0))
            _exit(126);
        if (chdir(runDir_.c_str()) != 0)
            _exit(126);
        execve(args[0], args.data(), envp);
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

void DeployedServer::WaitUntilListening(const Child &child, int port) {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        if (waitid(P_PID, child.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child.pid)
            throw std::runtime_error(child.name + " ended before it listened:\n" + Log());
        if (AcceptsTcp(port))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error(child.name + " did not listen on port " + std::to_string(port) +
                             " in time:\n" + Log());
}

void DeployedServer::StartApache() {
    WriteFileBytes(runDir_ + "/orvak3.conf",
                   FillTemplate("web/apache-orvak3.conf.in",
                                {{"ORVAK_WWW_DIR", docRoot_},
                                 {"ORVAK_CGI_DIR", cgiDir_},
                                 {"ORVAK_ODBCSYSINI", dataDir_},
                                 {"ORVAK_ODBCINI", dataDir_ + "/odbc.ini"},
                                 {"ORVAK_FASTCGI_SOCKET", runDir_ + "/unused.sock"}}));
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        port_ = FreeLoopbackPort();
        if (port_ == 0)
            throw std::runtime_error("no free loopback port");
        WriteFileBytes(
            runDir_ + "/apache.conf",
            FillFrame("apache", {port_, docRoot_, runDir_, runDir_ + "/orvak3.conf", webUser_,
                                 "#" + std::to_string(gid_), ORVAK_APACHE_MODULES}));
        Child child{Spawn({ORVAK_APACHE, "-f", runDir_ + "/apache.conf", "-DFOREGROUND"}, false),
                    "Apache httpd"};
        children_.push_back(child);
        try {
            WaitUntilListening(child, port_);
            return;
        } catch (const std::runtime_error &) {
            StopAll();
            if (attempt + 1 == kStartAttempts ||
                Log().find("Address already in use") == std::string::npos)
                throw;
        }
    }
}

void DeployedServer::StartNginx(const DeploySettings &settings) {
    // fcgiwrap first: nginx answers 502 until it listens.
    const std::string socketPath = runDir_ + "/fcgiwrap.sock";
    Child wrap{Spawn({ORVAK_FCGIWRAP, "-c", std::to_string(settings.fcgiWorkers), "-s",
                      "unix:" + socketPath},
                     true),
               "fcgiwrap"};
    children_.push_back(wrap);
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!AcceptsUnix(socketPath)) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("fcgiwrap did not listen in time:\n" + Log());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    WriteFileBytes(
        runDir_ + "/orvak3.conf",
        FillTemplate("web/nginx-orvak3.conf.in", {{"ORVAK_WWW_DIR", docRoot_},
                                                  {"ORVAK_CGI_DIR", cgiDir_},
                                                  {"ORVAK_ODBCSYSINI", dataDir_},
                                                  {"ORVAK_ODBCINI", dataDir_ + "/odbc.ini"},
                                                  {"ORVAK_FCGIWRAP_SOCKET", socketPath}}));
    // The snippet's include of fastcgi_params is taken relative to the
    // configuration's folder.
    fs::copy_file(ORVAK_NGINX_FASTCGI_PARAMS, runDir_ + "/fastcgi_params");
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        port_ = FreeLoopbackPort();
        if (port_ == 0)
            throw std::runtime_error("no free loopback port");
        WriteFileBytes(
            runDir_ + "/nginx.conf",
            FillFrame("nginx", {port_, docRoot_, runDir_, runDir_ + "/orvak3.conf", webUser_}));
        Child child{Spawn({ORVAK_NGINX, "-p", runDir_ + "/", "-e",
                           runDir_ + "/logs/nginx-error.log", "-c", runDir_ + "/nginx.conf"},
                          false),
                    "nginx"};
        children_.push_back(child);
        try {
            WaitUntilListening(child, port_);
            return;
        } catch (const std::runtime_error &) {
            // Stop only this nginx; fcgiwrap stays for the next attempt.
            Child failed = children_.back();
            children_.pop_back();
            std::vector<Child> rest;
            rest.swap(children_);
            children_.push_back(failed);
            StopAll();
            children_.swap(rest);
            if (attempt + 1 == kStartAttempts ||
                Log().find("Address already in use") == std::string::npos)
                throw;
        }
    }
}

// Ends each server (the last started first) and then whatever is left of its
// process group, CGI processes included; every child is reaped.
void DeployedServer::StopAll() {
    while (!children_.empty()) {
        Child child = children_.back();
        children_.pop_back();
        kill(child.pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
        for (;;) {
            siginfo_t info{};
            // Not reaped yet, so the group cannot be taken by another process.
            if (waitid(P_PID, child.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == child.pid)
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(child.pid, SIGKILL);
                waitid(P_PID, child.pid, &info, WEXITED | WNOWAIT);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(-child.pid, SIGKILL);
        int status = 0;
        waitpid(child.pid, &status, 0);
        // Its workers and CGI processes, orphaned, came to this process
        // (a subreaper): reap them too, so that no zombie is left.
        while (waitpid(-child.pid, &status, 0) > 0) {
        }
    }
}
