// lighttpd with mod_fastcgi for one test, the documented spawn-fcgi recipe
// behind nginx or Apache httpd, and a plain HTTP/1.0 client.

#include "fastcgi_server.h"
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

// HAProxy as the test program's build found it; a program built without it
// (the cluster tests) runs no HAProxy site.
#ifndef ORVAK_HAPROXY
#define ORVAK_HAPROXY ""
#endif

namespace {

// A process's parent, or 0 when it is gone.
pid_t ParentOf(pid_t pid) {
    // A process may end between the listing of /proc and this open, so a failed open counts as
    // gone and gives 0, not an error.
    int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // One byte is kept back for the terminator written below, because read adds none and the
    // string functions need it.
    char text[1024];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return 0;
    text[got] = '\0';
    // After the name (which may hold anything): state, then the parent.
    const char *close = std::strrchr(text, ')');
    // The last ')' is sought because the name may itself hold blanks and brackets. For "42 (a b) S
    // 17 1" it points at ") S 17 1", so four characters on is "17", and atoi stops at the blank
    // after it. The length test keeps that step inside the text.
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

// Finds processes that run `program` as children or grandchildren of `ancestor`; anything deeper
// is not looked for. The answer is a snapshot, since processes can start or end while /proc is
// read.
std::vector<pid_t> ProgramProcesses(const std::string &program, pid_t ancestor) {
    std::vector<pid_t> found;
    // ParentOf gives 0 for a process that is gone, so an ancestor of 0 would match such processes.
    if (ancestor <= 0)
        return found;
    for (const std::string &name : FolderEntries("/proc")) {
        // /proc also holds entries that are not processes; only names made wholly of digits are
        // process ids.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::atoi(name.c_str());
        const pid_t parent = ParentOf(pid);
        // With lighttpd as 100, multiwatch as 101 and a worker as 102, the worker's parent 101 is
        // not the ancestor, but the parent of 101 is 100, so it is kept. A parent of 0 or 1 means
        // gone or directly under init, and there is no need to look further up.
        if (parent != ancestor && (parent <= 1 || ParentOf(parent) != ancestor))
            continue;
        char target[4096];
        // The exe link names the file being executed, so a child that has forked but not yet
        // executed the program is left out, as is multiwatch itself. `program` must therefore be
        // the absolute path with links resolved, as the kernel reports it.
        ssize_t n = readlink(("/proc/" + name + "/exe").c_str(), target, sizeof target - 1);
        // readlink does not terminate its result, so the string is built from the length. A
        // process that has ended or may not be inspected gives -1 and is skipped.
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == program)
            found.push_back(pid);
    }
    return found;
}

FastCgiServer::FastCgiServer(const FastCgiSettings &settings) {
    // Looked up before the temporary folder is made, so that this throw leaves nothing to remove.
    const std::string multiwatch = FindProgram("multiwatch");
    if (multiwatch.empty())
        throw std::runtime_error("multiwatch is not installed (scripts/setup)");
    runDir_ = MakeTempDir();
    logPath_ = runDir_ + "/server.log";
    // Another program may take the port between the probe and the start.
    for (int attempt = 0; attempt < 5; ++attempt) {
        try {
            // The snippet holds no port, so it comes out the same on each attempt; StartOnce picks
            // the port and writes the main configuration.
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
            // The destructor does not run for an object whose constructor throws, so the clean-up
            // is done here, the server stopped before the folder it works in goes.
            Stop();
            RemoveTree(runDir_);
            throw;
        }
    }
    // The log lies inside runDir_, so it has to be read before the folder is removed.
    std::string log = Log();
    RemoveTree(runDir_);
    throw std::runtime_error("lighttpd did not start: " + log);
}

// One attempt on a fresh port. False means that lighttpd ended by itself and another port is worth
// trying; other failures are thrown and end the constructor's loop.
bool FastCgiServer::StartOnce(const FastCgiSettings &settings) {
    port_ = FreeLoopbackPort();
    const std::string conf = runDir_ + "/lighttpd.conf";
    WriteFileBytes(conf, FillFrame("lighttpd", {port_, ORVAK_SOURCE_DIR "/web", runDir_,
                                                runDir_ + "/orvak3.conf"}));
    ServerOptions options;
    options.name = "lighttpd";
    // -D keeps lighttpd in the foreground, so the process started here stays the server and its
    // pid can serve as the ancestor in Workers.
    options.argv = {ORVAK_LIGHTTPD, "-D", "-f", conf};
    options.logPath = logPath_;
    server_.Start(options);
    try {
        server_.WaitReady([this] { return AcceptsTcp("127.0.0.1", port_); }, 10);
    } catch (const ServerStartError &e) {
        // Only a server that has ended is retried. One that still runs but does not accept
        // connections would hardly do better on another port.
        if (e.ended)
            return false; // most likely the port was taken meanwhile
        throw;
    }
    // multiwatch starts the workers once lighttpd has started it.
    server_.WaitReady(
        [this, &settings] { return Workers().size() == static_cast<size_t>(settings.workers); },
        10);
    return true;
}

FastCgiServer::~FastCgiServer() {
    // The server goes first, as its configuration, log and socket are in runDir_.
    Stop();
    RemoveTree(runDir_);
}

void FastCgiServer::Stop() {
    server_.Stop();
}

std::string FastCgiServer::Log() const {
    return ReadFileBytes(logPath_);
}

std::vector<pid_t> FastCgiServer::Workers() const {
    // The workers are lighttpd's grandchildren, with multiwatch between them, which is why
    // ProgramProcesses looks two levels down.
    return ProgramProcesses(ORVAK_PROGRAM, server_.pid());
}

namespace {

const char SERVICE_USER[] = "www-data";
constexpr double START_SECONDS = 20;

// `configured` when it is there, or RecipeUnavailable.
std::string Installed(const std::string &configured, const std::string &what) {
    // Readable is enough here, because the paths checked include modules and parameter files as
    // well as programs. An empty path stands for something the build did not find.
    if (configured.empty() || access(configured.c_str(), R_OK) != 0)
        throw RecipeUnavailable(what + " is not installed (scripts/setup --test)");
    return configured;
}

} // namespace

RunAs RecipeUser(bool &dropPrivileges) {
    // Only root can change to another user. Run by anyone else, the recipe keeps the current user,
    // and the caller learns through `dropPrivileges` that there is nothing to switch.
    dropPrivileges = geteuid() == 0;
    const passwd *user = dropPrivileges ? getpwnam(SERVICE_USER) : getpwuid(geteuid());
    if (!user)
        throw std::runtime_error(dropPrivileges ? std::string("no user ") + SERVICE_USER
                                                : "the user running the test has no name");
    return RunAs{user->pw_uid, user->pw_gid, user->pw_name};
}

// Split at blanks, as systemd splits an unquoted command line, and each
// ${NAME} replaced by the value the unit's Environment= lines give it.
void ReadServiceUnit(const std::string &unit, std::vector<std::string> &env,
                     std::vector<std::string> &argv) {
    // The command is expanded only after all lines are read, so an Environment= line below
    // ExecStart= counts too. Of several ExecStart= lines the last one wins.
    std::stringstream lines(unit);
    std::string execStart;
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 12, "Environment=") == 0)
            env.push_back(line.substr(12));
        if (line.compare(0, 10, "ExecStart=") == 0)
            execStart = line.substr(10);
    }
    std::stringstream words(execStart);
    for (std::string word; words >> word;) {
        // Splitting came first, so a value with blanks stays within one argument. With N=4,
        // "-f${N}" has `at` 2 and `end` 5, the name is the one character at 4, and replacing four
        // characters gives "-f4". The search starts again at the front, so a placeholder inside an
        // inserted value is expanded as well.
        for (size_t at; (at = word.find("${")) != std::string::npos;) {
            const size_t end = word.find('}', at);
            if (end == std::string::npos)
                throw std::runtime_error("ExecStart: an unended ${ in " + word);
            const std::string name = word.substr(at + 2, end - at - 2);
            std::string value;
            // The '=' is part of the comparison, so that N does not match NAME=1. Without a break
            // the last assignment wins, and an unknown name becomes empty.
            for (const std::string &assignment : env)
                if (assignment.compare(0, name.size() + 1, name + "=") == 0)
                    value = assignment.substr(name.size() + 1);
            word.replace(at, end - at + 1, value);
        }
        argv.push_back(word);
    }
    if (argv.empty())
        throw std::runtime_error("the service unit has no ExecStart");
}

void SetEnvironment(std::vector<std::string> &env, const std::string &name,
                    const std::string &value) {
    // Replaces an existing assignment in place, so that the list does not end up with two values
    // for one name.
    for (std::string &assignment : env)
        if (assignment.compare(0, name.size() + 1, name + "=") == 0) {
            assignment = name + "=" + value;
            return;
        }
    env.push_back(name + "=" + value);
}

// Builds the whole command, spawn-fcgi with its options followed by the unit's own command line,
// and adds the unit's environment to `env`, which the caller may still change before starting it.
std::vector<std::string> ServiceUnitCommand(const FastCgiUnitSettings &unit,
                                            std::vector<std::string> &env) {
    const std::string text = FillTemplate("web/orvak3-fastcgi.service.in",
                                          {{"ORVAK_CGI_DIR", unit.cgiDir},
                                           {"ORVAK_USER", unit.user},
                                           {"ORVAK_FASTCGI_WORKERS", std::to_string(unit.workers)},
                                           {"ORVAK_ODBCSYSINI", unit.odbcSysIni},
                                           {"ORVAK_ODBCINI", unit.odbcIni},
                                           {"ORVAK_MULTIWATCH", ORVAK_MULTIWATCH}});
    std::vector<std::string> service;
    ReadServiceUnit(text, env, service);
    // spawn-fcgi binds the socket and hands it over as standard input, as
    // systemd does; it changes to the service's user itself.
    std::vector<std::string> argv = {ORVAK_SPAWN_FCGI, "-n"};
    argv.insert(argv.end(), unit.listen.begin(), unit.listen.end());
    // The user's name serves as the group's name too. The "--" ends spawn-fcgi's options; without
    // it, options of the service's command could be taken for its own.
    for (const std::string &word :
         {std::string("-u"), unit.user, std::string("-g"), unit.user, std::string("--")})
        argv.push_back(word);
    argv.insert(argv.end(), service.begin(), service.end());
    return argv;
}

std::string NginxTestConfig(const std::string &dir, const std::string &user,
                            const std::string &httpLines) {
    // Several worker processes, as on a machine of several cores.
    std::string conf = "daemon off;\nmaster_process on;\nworker_processes 4;\npid " + dir +
                       "/nginx.pid;\nerror_log " + dir + "/logs/nginx-error.log warn;\n";
    // nginx can change user only when its master runs as root, so an empty `user` leaves the
    // directive out.
    if (!user.empty())
        conf += "user " + user + ";\n";
    conf += "events { worker_connections 1024; }\nhttp {\n"
            "    types { text/html html; }\n    default_type application/octet-stream;\n";
    // The temporary folders nginx was built with may not be writable for the test's user, so each
    // kind gets one under `dir`. The caller must have made `dir`/tmp and `dir`/logs beforehand.
    for (const char *kind : {"client_body", "fastcgi", "proxy", "uwsgi", "scgi"})
        conf += std::string("    ") + kind + "_temp_path " + dir + "/tmp/" + kind + ";\n";
    return conf + httpLines + "}\n";
}

RecipeSite::RecipeSite(const RecipeSettings &settings) {
    // The programs first: a recipe whose tools are missing is not set up.
    if (settings.front == Front::Nginx) {
        Installed(ORVAK_NGINX, "nginx");
        Installed(ORVAK_NGINX_FASTCGI_PARAMS, "nginx's fastcgi_params");
    } else if (settings.front == Front::Apache) {
        Installed(ORVAK_APACHE, "Apache httpd (apache2)");
        Installed(ORVAK_APACHE_MODULES "/mod_proxy_fcgi.so", "Apache's mod_proxy_fcgi");
    } else {
        Installed(ORVAK_HAPROXY, "HAProxy (haproxy)");
    }
    dir_ = MakeTempDir();
    try {
        // The order matters: the pool needs the installed files, and it must be the first server
        // spawned, because Workers and MainPid find it through servers_.First().
        Install(settings);
        StartPool(settings);
        if (settings.front == Front::Nginx)
            StartNginx();
        else if (settings.front == Front::Apache)
            StartApache(settings.apacheReuse);
        else
            StartHaproxy();
    } catch (...) {
        // As the destructor will not run after this throw, the pool and a half-started front
        // server are stopped here before their folder is removed.
        servers_.StopAll();
        RemoveTree(dir_);
        throw;
    }
}

RecipeSite::~RecipeSite() {
    servers_.StopAll();
    RemoveTree(dir_);
}

std::string RecipeSite::Log() const {
    return LogsIn(dir_ + "/logs");
}

std::vector<pid_t> RecipeSite::Workers() const {
    const ServerProcess *pool = servers_.First();
    // Before the pool is spawned there is no first server, and the list is empty. program_ is this
    // site's own copy, so its path differs from that of another site's workers.
    return pool ? ProgramProcesses(program_, pool->pid()) : std::vector<pid_t>();
}

pid_t RecipeSite::MainPid() const {
    const ServerProcess *pool = servers_.First();
    return pool ? pool->pid() : -1;
}

void RecipeSite::Install(const RecipeSettings &settings) {
    // The path is pasted unquoted into the service unit and server configurations, where a blank
    // would split the command line and a ';' would end an nginx directive.
    if (dir_.find_first_of(" \"\\;'{}$#|") != std::string::npos)
        throw std::runtime_error("cannot write " + dir_ + " into a server configuration");
    const std::string cgi = dir_ + "/cgi";
    dataDir_ = dir_ + "/data";
    docRoot_ = dir_ + "/www";
    for (const std::string &folder :
         {cgi, dataDir_, docRoot_, dir_ + "/run", dir_ + "/logs", dir_ + "/tmp"})
        fs::create_directories(folder);
    // dir_ itself is not handed over below, so the service's user needs these bits to pass through
    // it when root runs the test.
    fs::permissions(dir_, fs::perms(0755));
    program_ = cgi + "/orvak3";
    fs::copy_file(ORVAK_PROGRAM, program_);
    fs::permissions(program_, fs::perms(0755));
    // The workers get a copy, so whatever they write leaves the given database as it was.
    fs::copy_file(settings.database, dataDir_ + "/orvak.db");
    WriteFileBytes(dataDir_ + "/odbcinst.ini", settings.odbcInstIni);
    WriteFileBytes(dataDir_ + "/odbc.ini", SqliteDataSourceIni(dataDir_ + "/orvak.db"));
    fs::copy_file(ORVAK_SOURCE_DIR "/web/index.html", docRoot_ + "/index.html");
    socket_ = dir_ + "/run/orvak3.sock";
    logPath_ = dir_ + "/logs/pool.log";

    const RunAs user = RecipeUser(dropPrivileges_);
    user_ = user.name;
    uid_ = user.uid;
    gid_ = user.gid;
    // This must follow the creation of the files above, since it changes only what exists by now.
    // The iterator does not yield dir_ itself, and lchown changes a link rather than its target.
    if (dropPrivileges_) {
        // Everything but the socket's folder, which stays the manager's.
        for (const auto &entry : fs::recursive_directory_iterator(dir_))
            if (entry.path() != dir_ + "/run" && lchown(entry.path().c_str(), uid_, gid_) != 0)
                throw std::runtime_error("cannot hand " + entry.path().string() + " over");
    }
    servers_.Configure(logPath_, dir_, dropPrivileges_ ? std::optional<RunAs>(user) : std::nullopt);
}

void RecipeSite::StartPool(const RecipeSettings &settings) {
    // The socket as the socket unit describes it, for the front server's
    // user (here the workers' user too).
    FastCgiUnitSettings unit;
    unit.cgiDir = fs::path(program_).parent_path();
    unit.user = user_;
    unit.workers = settings.workers;
    unit.odbcSysIni = dataDir_;
    unit.odbcIni = dataDir_ + "/odbc.ini";
    // Mode 0660 with this owner and group lets only that user and group connect, apart from root.
    unit.listen = {"-s", socket_, "-M", "0660", "-U", user_, "-G", user_};
    std::vector<std::string> env;
    const std::vector<std::string> argv = ServiceUnitCommand(unit, env);
    // These come after the unit has been read so that they override its Environment= lines. The
    // ${NAME} parts of `argv` are already filled in, so the new values reach the workers through
    // the environment alone.
    SetEnvironment(env, "ORVAK_MAX_REQUESTS", std::to_string(settings.maxRequests));
    if (settings.holdPage > 0)
        SetEnvironment(env, "ORVAK_HOLD_PAGE", std::to_string(settings.holdPage));
    // Each absolute path in the command is checked, so a missing tool is reported as
    // RecipeUnavailable instead of a failed start. The socket is left out because it does not
    // exist yet, and the program because Install has just copied it.
    for (const std::string &word : argv)
        if (word[0] == '/' && word != program_ && word != socket_)
            Installed(word, word);
    servers_.Spawn("spawn-fcgi and multiwatch", argv, env, false)
        .WaitReady(
            [&] {
                // A listening socket takes connections before any worker is there to serve them,
                // so the worker count is awaited as well.
                return AcceptsUnix(socket_) &&
                       Workers().size() >= static_cast<size_t>(settings.workers);
            },
            START_SECONDS);
}

void RecipeSite::StartNginx() {
    // nginx looks up a relative include beside its main configuration file, which is written to
    // this same folder.
    fs::copy_file(ORVAK_NGINX_FASTCGI_PARAMS, dir_ + "/fastcgi_params");
    WriteFileBytes(dir_ + "/orvak3.conf",
                   FillTemplate("web/nginx-orvak3-fastcgi.conf.in",
                                {{"ORVAK_WWW_DIR", docRoot_}, {"ORVAK_FASTCGI_SOCKET", socket_}}));
    // Only nginx.conf depends on the port, so it alone is written inside the callback, anew for
    // each attempt.
    StartFront("nginx", [&] {
        WriteFileBytes(dir_ + "/nginx.conf",
                       FillFrame("nginx", {port_, docRoot_, dir_, dir_ + "/orvak3.conf", user_}));
        // -e gives nginx its error log before the configuration is read; otherwise early messages
        // would go to the built-in location and be missing from Log().
        return std::vector<std::string>{
            ORVAK_NGINX,         "-p", dir_ + "/", "-e", dir_ + "/logs/nginx-error.log", "-c",
            dir_ + "/nginx.conf"};
    });
}

void RecipeSite::StartApache(bool reuse) {
    // The CGI half of the snippet is off (-D ORVAK3_FASTCGI), its values unused.
    WriteFileBytes(dir_ + "/orvak3.conf",
                   FillTemplate("web/apache-orvak3.conf.in",
                                {{"ORVAK_WWW_DIR", docRoot_},
                                 {"ORVAK_CGI_DIR", fs::path(program_).parent_path()},
                                 {"ORVAK_ODBCSYSINI", dataDir_},
                                 {"ORVAK_ODBCINI", dataDir_ + "/odbc.ini"},
                                 {"ORVAK_FASTCGI_SOCKET", socket_}}));
    StartFront("Apache httpd", [&] {
        // Apache takes a group given as '#' and a number, so the group's name need not be known
        // here.
        WriteFileBytes(dir_ + "/apache.conf",
                       FillFrame("apache", {port_, docRoot_, dir_, dir_ + "/orvak3.conf", user_,
                                            "#" + std::to_string(gid_), ORVAK_APACHE_MODULES}));
        // -DFOREGROUND keeps httpd attached as the process that was started; the other definitions
        // switch on parts of the snippet.
        std::vector<std::string> argv = {ORVAK_APACHE, "-f", dir_ + "/apache.conf", "-DFOREGROUND",
                                         "-DORVAK3_FASTCGI"};
        if (reuse)
            argv.push_back("-DORVAK3_FASTCGI_REUSE");
        return argv;
    });
}

void RecipeSite::StartHaproxy() {
    StartFront("HAProxy", [&] {
        // The template is the entire configuration here, with the address in it, so it is filled
        // in again for each port.
        WriteFileBytes(dir_ + "/haproxy.cfg",
                       FillTemplate("web/haproxy-orvak3-fastcgi.cfg.in",
                                    {{"ORVAK_BIND", "127.0.0.1:" + std::to_string(port_)},
                                     {"ORVAK_CGI_DIR", fs::path(program_).parent_path()},
                                     {"ORVAK_FASTCGI_SOCKET", socket_}}));
        // -db keeps HAProxy in the foreground, where it can be watched and stopped as a child.
        return std::vector<std::string>{ORVAK_HAPROXY, "-db", "-f", dir_ + "/haproxy.cfg"};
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
        // `configure` reads port_, so it may run only after the new port is set.
        ServerProcess &front = servers_.Spawn(name, configure(), {}, false);
        try {
            front.WaitReady([this] { return AcceptsTcp("127.0.0.1", port_); }, START_SECONDS);
            return;
        } catch (const std::runtime_error &) {
            // `attempt` counts from 0, so 4 is the fifth and last try. A failure without that
            // message in the logs is thrown at once, and the constructor then stops the pool.
            if (attempt >= 4 || Log().find("Address already in use") == std::string::npos)
                throw;
            // The front server was spawned last, so the pool stays first in servers_ and Workers
            // and MainPid keep working.
            servers_.StopLast(); // only the front server
        }
    }
}
