// lighttpd with mod_fastcgi for one test, the documented spawn-fcgi recipe
// behind nginx or Apache httpd, and a plain HTTP/1.0 client.

#include "fastcgi_server.h"
#include "fill_template.h"
#include "loopback.h"
#include "odbc_drivers.h"
#include "process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <map>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// The recipe servers, where the test program was configured with them.
#ifndef ORVAK_NGINX
#define ORVAK_NGINX ""
#endif
#ifndef ORVAK_NGINX_FASTCGI_PARAMS
#define ORVAK_NGINX_FASTCGI_PARAMS ""
#endif
#ifndef ORVAK_APACHE
#define ORVAK_APACHE ""
#endif
#ifndef ORVAK_APACHE_MODULES
#define ORVAK_APACHE_MODULES ""
#endif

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

// An executable of this name on PATH or in the usual Debian folders, or "".
std::string FindExecutable(const std::string &name) {
    std::string folders = "/usr/bin:/usr/sbin:/usr/local/bin:/usr/local/sbin";
    if (const char *path = std::getenv("PATH"))
        folders = std::string(path) + ":" + folders;
    std::stringstream list(folders);
    for (std::string folder; std::getline(list, folder, ':');) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

bool AcceptsUnix(const std::string &path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    path.copy(address.sun_path, path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

bool AcceptsTcp(int port) {
    int fd = Connect(port);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// A process's parent, or 0 when it is gone.
pid_t ParentOf(pid_t pid) {
    int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[1024];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return 0;
    text[got] = '\0';
    // After the name (which may hold anything): state, then the parent.
    const char *close = std::strrchr(text, ')');
    return close && std::strlen(close) > 4 ? std::atoi(close + 4) : 0;
}

// The folder's files, each under a line with its name.
std::string LogsIn(const std::string &folder) {
    std::string log;
    for (const std::string &name : FolderEntries(folder))
        log += "== " + name + "\n" + ReadFileBytes(folder + "/" + name);
    return log;
}

} // namespace

std::vector<pid_t> ProgramProcesses(const std::string &program, pid_t ancestor) {
    std::vector<pid_t> found;
    if (ancestor <= 0)
        return found;
    for (const std::string &name : FolderEntries("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::atoi(name.c_str());
        const pid_t parent = ParentOf(pid);
        if (parent != ancestor && (parent <= 1 || ParentOf(parent) != ancestor))
            continue;
        char target[4096];
        ssize_t n = readlink(("/proc/" + name + "/exe").c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == program)
            found.push_back(pid);
    }
    return found;
}

long PeakResidentKib(pid_t pid) {
    const std::string status = ReadFileBytes("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("\nVmHWM:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 7);
}

HttpReply HttpExchange(int port, const std::string &request) {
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

FastCgiServer::FastCgiServer(const FastCgiSettings &settings) {
    const std::string multiwatch = FindExecutable("multiwatch");
    if (multiwatch.empty())
        throw std::runtime_error("multiwatch is not installed (scripts/setup)");
    runDir_ = MakeTempDir();
    logPath_ = runDir_ + "/server.log";
    // Another program may take the port between the probe and the start.
    for (int attempt = 0; attempt < 5; ++attempt) {
        try {
            WriteFileBytes(
                runDir_ + "/orvak3.conf",
                FillTemplate("web/lighttpd-orvak3-fastcgi.conf.in",
                             {{"ORVAK_WWW_DIR", ORVAK_SOURCE_DIR "/web"},
                              {"ORVAK_CGI_DIR", fs::path(ORVAK_PROGRAM).parent_path()},
                              {"ORVAK_ODBCSYSINI", settings.odbcSysIni},
                              {"ORVAK_ODBCINI", settings.odbcIni},
                              {"ORVAK_FASTCGI_SOCKET", runDir_ + "/orvak3.socket"},
                              {"ORVAK_MULTIWATCH", multiwatch},
                              {"ORVAK_FASTCGI_WORKERS", std::to_string(settings.workers)},
                              {"ORVAK_MAX_REQUESTS", std::to_string(settings.maxRequests)}}));
            if (StartOnce(settings))
                return;
        } catch (...) {
            Stop();
            RemoveTree(runDir_);
            throw;
        }
    }
    std::string log = Log();
    RemoveTree(runDir_);
    throw std::runtime_error("lighttpd did not start: " + log);
}

bool FastCgiServer::StartOnce(const FastCgiSettings &settings) {
    port_ = FreeLoopbackPort();
    const std::string conf = runDir_ + "/lighttpd.conf";
    WriteFileBytes(conf, FillFrame("lighttpd", {port_, ORVAK_SOURCE_DIR "/web", runDir_,
                                                runDir_ + "/orvak3.conf"}));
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
            // multiwatch starts the workers once lighttpd has started it.
            for (int j = 0; j < 400; ++j) {
                if (Workers().size() == static_cast<size_t>(settings.workers))
                    return true;
                usleep(25 * 1000);
            }
            throw std::runtime_error("the workers did not start: " + Log());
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
    return ProgramProcesses(ORVAK_PROGRAM, pid_);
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

namespace {

const char SERVICE_USER[] = "www-data";
constexpr auto START_TIMEOUT = std::chrono::seconds(20);
constexpr auto STOP_TIMEOUT = std::chrono::seconds(10);

// `configured` when it is there, or RecipeUnavailable.
std::string Installed(const std::string &configured, const std::string &what) {
    if (configured.empty() || access(configured.c_str(), R_OK) != 0)
        throw RecipeUnavailable(what + " is not installed (scripts/setup --test)");
    return configured;
}

} // namespace

// Split at blanks, as systemd splits an unquoted command line.
void ReadServiceUnit(const std::string &unit, std::vector<std::string> &env,
                     std::vector<std::string> &argv) {
    std::stringstream lines(unit);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 12, "Environment=") == 0)
            env.push_back(line.substr(12));
        if (line.compare(0, 10, "ExecStart=") == 0) {
            std::stringstream words(line.substr(10));
            for (std::string word; words >> word;)
                argv.push_back(word);
        }
    }
    if (argv.empty())
        throw std::runtime_error("the service unit has no ExecStart");
}

pid_t StartService(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                   const std::string &logPath, const std::string &dir,
                   const ServiceAccount &account) {
    std::vector<std::string> argText = argv, envText = env;
    envText.push_back("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
    // The sanitizer build's settings reach the workers, as lighttpd copies them.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *value = std::getenv(name))
            envText.push_back(std::string(name) + "=" + value);
    std::vector<char *> args, envp;
    for (std::string &a : argText)
        args.push_back(&a[0]);
    args.push_back(nullptr);
    for (std::string &e : envText)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    // What the servers leave orphaned comes to this process, so that
    // StopService can reap it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        setpgid(0, 0);
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int null = open("/dev/null", O_RDONLY);
        if (log < 0 || null < 0)
            _exit(127);
        dup2(null, 0);
        dup2(log, 1);
        dup2(log, 2);
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (account.drop &&
            (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0))
            _exit(126);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

void StopService(pid_t pid) {
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + STOP_TIMEOUT;
    for (;;) {
        siginfo_t info = {};
        // Not reaped yet, so its group cannot be taken by another process.
        if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitid(P_PID, pid, &info, WEXITED | WNOWAIT);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    while (waitpid(-pid, &status, 0) > 0) {
    }
}

std::string NginxTestConfig(const std::string &dir, const std::string &user,
                            const std::string &httpLines) {
    // Several worker processes, as on a machine of several cores.
    std::string conf = "daemon off;\nmaster_process on;\nworker_processes 4;\npid " + dir +
                       "/nginx.pid;\nerror_log " + dir + "/logs/nginx-error.log warn;\n";
    if (!user.empty())
        conf += "user " + user + ";\n";
    conf += "events { worker_connections 1024; }\nhttp {\n"
            "    types { text/html html; }\n    default_type application/octet-stream;\n";
    for (const char *kind : {"client_body", "fastcgi", "proxy", "uwsgi", "scgi"})
        conf += std::string("    ") + kind + "_temp_path " + dir + "/tmp/" + kind + ";\n";
    return conf + httpLines + "}\n";
}

RecipeSite::RecipeSite(const RecipeSettings &settings) {
    // The programs first: a recipe whose tools are missing is not set up.
    Installed(settings.front == Front::Nginx ? ORVAK_NGINX : ORVAK_APACHE,
              settings.front == Front::Nginx ? "nginx" : "Apache httpd (apache2)");
    if (settings.front == Front::Nginx)
        Installed(ORVAK_NGINX_FASTCGI_PARAMS, "nginx's fastcgi_params");
    else
        Installed(ORVAK_APACHE_MODULES "/mod_proxy_fcgi.so", "Apache's mod_proxy_fcgi");
    dir_ = MakeTempDir();
    try {
        Install(settings);
        StartPool(settings);
        if (settings.front == Front::Nginx)
            StartNginx();
        else
            StartApache();
    } catch (...) {
        StopAll();
        RemoveTree(dir_);
        throw;
    }
}

RecipeSite::~RecipeSite() {
    StopAll();
    RemoveTree(dir_);
}

std::string RecipeSite::Log() const {
    return LogsIn(dir_ + "/logs");
}

std::vector<pid_t> RecipeSite::Workers() const {
    return children_.empty() ? std::vector<pid_t>() : ProgramProcesses(program_, children_[0].pid);
}

void RecipeSite::Install(const RecipeSettings &settings) {
    if (dir_.find_first_of(" \"\\;'{}$#|") != std::string::npos)
        throw std::runtime_error("cannot write " + dir_ + " into a server configuration");
    const std::string cgi = dir_ + "/cgi";
    dataDir_ = dir_ + "/data";
    docRoot_ = dir_ + "/www";
    for (const std::string &folder :
         {cgi, dataDir_, docRoot_, dir_ + "/run", dir_ + "/logs", dir_ + "/tmp"})
        fs::create_directories(folder);
    fs::permissions(dir_, fs::perms(0755));
    program_ = cgi + "/orvak3";
    fs::copy_file(ORVAK_PROGRAM, program_);
    fs::permissions(program_, fs::perms(0755));
    fs::copy_file(settings.database, dataDir_ + "/orvak.db");
    WriteFileBytes(dataDir_ + "/odbcinst.ini", settings.odbcInstIni);
    WriteFileBytes(dataDir_ + "/odbc.ini", SqliteDataSourceIni(dataDir_ + "/orvak.db"));
    fs::copy_file(ORVAK_SOURCE_DIR "/web/index.html", docRoot_ + "/index.html");
    socket_ = dir_ + "/run/orvak3.sock";
    logPath_ = dir_ + "/logs/pool.log";

    const passwd *user = getpwnam(SERVICE_USER);
    if (geteuid() == 0) {
        if (!user)
            throw std::runtime_error(std::string("no user ") + SERVICE_USER);
        dropPrivileges_ = true;
    } else {
        user = getpwuid(geteuid());
        if (!user)
            throw std::runtime_error("the user running the test has no name");
    }
    user_ = user->pw_name;
    uid_ = user->pw_uid;
    gid_ = user->pw_gid;
    if (dropPrivileges_) {
        // Everything but the socket's folder, which stays the manager's.
        for (const auto &entry : fs::recursive_directory_iterator(dir_))
            if (entry.path() != dir_ + "/run" && lchown(entry.path().c_str(), uid_, gid_) != 0)
                throw std::runtime_error("cannot hand " + entry.path().string() + " over");
    }
}

pid_t RecipeSite::Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                        bool asServiceUser) {
    ServiceAccount account;
    account.drop = asServiceUser && dropPrivileges_;
    account.uid = uid_;
    account.gid = gid_;
    return StartService(argv, env, logPath_, dir_, account);
}

void RecipeSite::StartPool(const RecipeSettings &settings) {
    const std::string unit =
        FillTemplate("web/orvak3-fastcgi.service.in",
                     {{"ORVAK_CGI_DIR", fs::path(program_).parent_path()},
                      {"ORVAK_FASTCGI_SOCKET", socket_},
                      {"ORVAK_WEB_USER", user_},
                      {"ORVAK_USER", user_},
                      {"ORVAK_FASTCGI_WORKERS", std::to_string(settings.workers)},
                      {"ORVAK_MAX_REQUESTS", std::to_string(settings.maxRequests)},
                      {"ORVAK_ODBCSYSINI", dataDir_},
                      {"ORVAK_ODBCINI", dataDir_ + "/odbc.ini"}});
    std::vector<std::string> env, argv;
    ReadServiceUnit(unit, env, argv);
    for (const std::string &word : argv)
        if (word[0] == '/' && word != program_ && word != socket_)
            Installed(word, word);
    // spawn-fcgi changes to the workers' user itself, as under systemd.
    Child pool{Spawn(argv, env, false), "spawn-fcgi and multiwatch"};
    children_.push_back(pool);
    const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    while (!AcceptsUnix(socket_) || Workers().size() < static_cast<size_t>(settings.workers)) {
        int status = 0;
        if (waitpid(pool.pid, &status, WNOHANG) == pool.pid) {
            children_.pop_back();
            throw std::runtime_error("the workers' pool ended at its start:\n" + Log());
        }
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("the workers did not start in time:\n" + Log());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void RecipeSite::WaitForPort(const Child &child) {
    const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t info = {};
        if (waitid(P_PID, child.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child.pid)
            throw std::runtime_error(child.name + " ended before it listened:\n" + Log());
        if (AcceptsTcp(port_))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error(child.name + " did not listen in time:\n" + Log());
}

void RecipeSite::StartNginx() {
    fs::copy_file(ORVAK_NGINX_FASTCGI_PARAMS, dir_ + "/fastcgi_params");
    WriteFileBytes(dir_ + "/orvak3.conf",
                   FillTemplate("web/nginx-orvak3-fastcgi.conf.in",
                                {{"ORVAK_WWW_DIR", docRoot_}, {"ORVAK_FASTCGI_SOCKET", socket_}}));
    StartFront("nginx", [&] {
        WriteFileBytes(dir_ + "/nginx.conf",
                       FillFrame("nginx", {port_, docRoot_, dir_, dir_ + "/orvak3.conf", user_}));
        return std::vector<std::string>{
            ORVAK_NGINX,         "-p", dir_ + "/", "-e", dir_ + "/logs/nginx-error.log", "-c",
            dir_ + "/nginx.conf"};
    });
}

void RecipeSite::StartApache() {
    // The CGI half of the snippet is off (-D ORVAK3_FASTCGI), its values unused.
    WriteFileBytes(dir_ + "/orvak3.conf",
                   FillTemplate("web/apache-orvak3.conf.in",
                                {{"ORVAK_WWW_DIR", docRoot_},
                                 {"ORVAK_CGI_DIR", fs::path(program_).parent_path()},
                                 {"ORVAK_ODBCSYSINI", dataDir_},
                                 {"ORVAK_ODBCINI", dataDir_ + "/odbc.ini"},
                                 {"ORVAK_FASTCGI_SOCKET", socket_}}));
    StartFront("Apache httpd", [&] {
        WriteFileBytes(dir_ + "/apache.conf",
                       FillFrame("apache", {port_, docRoot_, dir_, dir_ + "/orvak3.conf", user_,
                                            "#" + std::to_string(gid_), ORVAK_APACHE_MODULES}));
        return std::vector<std::string>{ORVAK_APACHE, "-f", dir_ + "/apache.conf", "-DFOREGROUND",
                                        "-DORVAK3_FASTCGI"};
    });
}

// The front server `name`, its configuration written by `configure` for the
// port in port_, which returns its command line; a port another program took
// meanwhile ("Address already in use") is tried again with another, up to
// five times, the workers left running.
void RecipeSite::StartFront(const char *name,
                            const std::function<std::vector<std::string>()> &configure) {
    for (int attempt = 0;; ++attempt) {
        port_ = FreeLoopbackPort();
        Child child{Spawn(configure(), {}, false), name};
        children_.push_back(child);
        try {
            WaitForPort(child);
            return;
        } catch (const std::runtime_error &) {
            if (attempt >= 4 || Log().find("Address already in use") == std::string::npos)
                throw;
            // Stop only the front server.
            std::vector<Child> pool(children_.begin(), children_.end() - 1);
            children_.erase(children_.begin(), children_.end() - 1);
            StopAll();
            children_ = pool;
        }
    }
}

// Ends each child, the last started first.
void RecipeSite::StopAll() {
    while (!children_.empty()) {
        const pid_t pid = children_.back().pid;
        children_.pop_back();
        StopService(pid);
    }
}
