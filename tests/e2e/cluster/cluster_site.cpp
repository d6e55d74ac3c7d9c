// The multi-pool recipe on loopback: pools on addresses of their own behind
// nginx.

#include "cluster_site.h"
#include "fastcgi_server.h"
#include "fill_template.h"
#include "loopback.h"
#include "process.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Builds a temporary installation of the program, starts its worker pools on loopback addresses of
// their own, and puts nginx or HAProxy in front of them. The constructor runs the steps in a fixed
// order: install the files, start the pools, then write the front server's configuration, which
// needs the ports the pools got. A port is found free before a server binds it, so a start that
// loses it to another program is tried again. A pool's `server` pointer tells whether it runs, and
// killing, restarting and listing workers all go by it. The logs under one folder serve both
// start-up diagnosis and the parsed access entries.
constexpr double START_SECONDS = 20;

// Tests only that the path is set and readable, so it serves for programs and for plain files such
// as fastcgi_params. The exception type matters: the tests catch RecipeUnavailable and skip, while
// other exceptions fail them.
std::string Installed(const std::string &path, const std::string &what) {
    if (path.empty() || access(path.c_str(), R_OK) != 0)
        throw RecipeUnavailable(what + " is not installed (scripts/setup --test)");
    return path;
}

} // namespace

ClusterSite::ClusterSite(const ClusterSettings &settings) : settings_(settings) {
    // Only the chosen front server has to be installed. These checks come before the folder is
    // made, so throwing here leaves nothing to remove.
    if (settings.front == FrontServer::haproxy) {
        Installed(ORVAK_HAPROXY, "HAProxy");
    } else {
        Installed(ORVAK_NGINX, "nginx");
        Installed(ORVAK_NGINX_FASTCGI_PARAMS, "nginx's fastcgi_params");
    }
    // Both templates are filled with PoolName(0) to PoolName(2), so a different number of pools
    // could not be matched to them.
    if (settings.odbcIni.size() != 3)
        throw std::runtime_error("the front servers' templates name three pools");
    dir_ = MakeTempDir();
    // A constructor that throws never gets its destructor run, so the catch block does the same
    // clean-up before passing the exception on.
    try {
        Install(settings);
        for (Pool &pool : pools_)
            if (!StartPool(pool, true))
                throw std::runtime_error("a pool did not start:\n" + Log());
        if (settings.front == FrontServer::haproxy)
            StartHaproxy();
        else
            StartNginx();
    } catch (...) {
        // The servers stop before their folder goes, since their logs and configuration are in it.
        StopAll();
        RemoveTree(dir_);
        throw;
    }
}

ClusterSite::~ClusterSite() {
    StopAll();
    RemoveTree(dir_);
}

void ClusterSite::Install(const ClusterSettings &settings) {
    // The path is pasted unquoted into configuration text, where a space, quote, semicolon, brace
    // or the like would end the word or change its meaning.
    if (dir_.find_first_of(" \"\\;'{}$#|") != std::string::npos)
        throw std::runtime_error("cannot write " + dir_ + " into a server configuration");
    dataDir_ = dir_ + "/data";
    docRoot_ = dir_ + "/www";
    for (const std::string &folder :
         {dir_ + "/cgi", dataDir_, docRoot_, dir_ + "/logs", dir_ + "/tmp"})
        fs::create_directories(folder);
    // The hand-over below visits what is inside dir_ but not dir_ itself, so the workers' user
    // needs these permissions to pass through it.
    fs::permissions(dir_, fs::perms(0755));
    program_ = dir_ + "/cgi/orvak3";
    fs::copy_file(ORVAK_PROGRAM, program_);
    fs::permissions(program_, fs::perms(0755));
    WriteFileBytes(dataDir_ + "/odbcinst.ini", settings.odbcInstIni);
    for (size_t i = 0; i < settings.odbcIni.size(); ++i) {
        Pool pool;
        pool.address = "127.0.0." + std::to_string(i + 2);
        pool.iniPath = dataDir_ + "/pool" + std::to_string(i + 1) + ".ini";
        WriteFileBytes(pool.iniPath, settings.odbcIni[i]);
        pools_.push_back(std::move(pool));
    }
    fs::copy_file(ORVAK_SOURCE_DIR "/web/index.html", docRoot_ + "/index.html");
    fs::copy_file(ORVAK_NGINX_FASTCGI_PARAMS, dir_ + "/fastcgi_params");

    const RunAs user = RecipeUser(dropPrivileges_);
    user_ = user.name;
    uid_ = user.uid;
    gid_ = user.gid;
    // Comes after the copies and ini files above, so that they are handed over too. lchown changes
    // a symbolic link itself and not its target.
    if (dropPrivileges_)
        for (const auto &entry : fs::recursive_directory_iterator(dir_))
            if (lchown(entry.path().c_str(), uid_, gid_) != 0)
                throw std::runtime_error("cannot hand " + entry.path().string() + " over");
}

// Starts the pool from the service unit; false when spawn-fcgi could not
// bind its port (another program took it), which with `retryPort` is tried
// again on another port.
bool ClusterSite::StartPool(Pool &pool, bool retryPort) {
    // The first start has five tries, each on a new port. A restart has one, because the front
    // server's configuration already names the port; RestartPool does the repeating.
    for (int attempt = 0; attempt < (retryPort ? 5 : 1); ++attempt) {
        if (retryPort || pool.port == 0)
            pool.port = FreeLoopbackPortAt(pool.address);
        if (pool.port == 0)
            throw std::runtime_error("no free port on " + pool.address);
        // The unit's command line as an app host runs it: its socket on the
        // host's address with a small backlog, where the socket unit binds
        // a unix socket for the web server's group.
        FastCgiUnitSettings unit;
        unit.cgiDir = fs::path(program_).parent_path();
        unit.user = user_;
        unit.workers = settings_.workers;
        unit.odbcSysIni = dataDir_;
        unit.odbcIni = pool.iniPath;
        unit.listen = {"-a", pool.address,
                       "-p", std::to_string(pool.port),
                       "-b", std::to_string(settings_.backlog)};
        std::vector<std::string> env;
        const std::vector<std::string> argv = ServiceUnitCommand(unit, env);
        // Words that are absolute paths, the program aside, must be there. A missing tool thus
        // becomes RecipeUnavailable and a skipped test, not a failed start.
        for (const std::string &word : argv)
            if (word[0] == '/' && word != program_)
                Installed(word, word);
        // What an app host's unit adds: the error status, a statement
        // timeout below nginx's read timeout, and nginx as the only peer.
        if (settings_.errorStatus)
            env.push_back("ORVAK_ERROR_STATUS=1");
        env.push_back("ORVAK_STATEMENT_TIMEOUT=" + std::to_string(settings_.statementTimeout));
        env.push_back("FCGI_WEB_SERVER_ADDRS=127.0.0.1");
        env.insert(env.end(), settings_.environment.begin(), settings_.environment.end());
        const std::string log = dir_ + "/logs/" + pool.address + ".log";
        // spawn-fcgi changes to the workers' user itself, as under systemd.
        pool.server = std::make_unique<ServerProcess>();
        pool.server->Start(ServiceOptions("the pool on " + pool.address, argv, env, log, dir_));
        try {
            pool.server->WaitReady(
                [&] {
                    // An accepted connection alone proves little: the kernel accepts on a
                    // listening socket before any worker runs. The pool counts as ready only when
                    // exactly the configured number of workers exists as well.
                    return AcceptsTcp(pool.address, pool.port) &&
                           ProgramProcesses(program_, pool.server->pid()).size() ==
                               static_cast<size_t>(settings_.workers);
                },
                START_SECONDS);
            return true;
        } catch (const ServerStartError &e) {
            // The failed process is dropped before another try, which also leaves the pool marked
            // as not running. Only a process that ended with the port taken leads to a new try;
            // any other failure is thrown with the logs.
            pool.server.reset();
            if (!e.ended ||
                std::string(e.what()).find("Address already in use") == std::string::npos)
                throw std::runtime_error(std::string(e.what()) + "\n" + Log());
        }
    }
    return false;
}

void ClusterSite::StartNginx() {
    // Attempts count from 0, so the fifth failure (attempt 4) throws, as does an earlier one whose
    // logs show no port conflict. Each try takes a new port, so the configuration is written anew
    // inside the loop.
    for (int attempt = 0;; ++attempt) {
        port_ = FreeLoopbackPortAt("127.0.0.1");
        std::string conf =
            FillTemplate("web/nginx-upstream.conf.in",
                         {{"ORVAK_LISTEN", "127.0.0.1:" + std::to_string(port_)},
                          {"ORVAK_DOCUMENT_ROOT", docRoot_},
                          {"ORVAK_POOL1", PoolName(0)},
                          {"ORVAK_POOL2", PoolName(1)},
                          {"ORVAK_POOL3", PoolName(2)},
                          {"ORVAK_FASTCGI_WORKERS", std::to_string(settings_.workers)}});
        // With two workers this cuts each " max_conns=2" from the filled template. Every erase
        // shortens the text, so searching again from the start comes to an end.
        if (settings_.front == FrontServer::nginxQueue) {
            const std::string limit = " max_conns=" + std::to_string(settings_.workers);
            for (size_t at = conf.find(limit); at != std::string::npos; at = conf.find(limit))
                conf.erase(at, limit.size());
        }
        WriteFileBytes(dir_ + "/orvak3.conf", conf);
        // Each request: what the client got, and each try's status and pool.
        const std::string http = "    log_format tries '$status|$upstream_status|$upstream_addr';\n"
                                 "    access_log " +
                                 dir_ + "/logs/access.log tries;\n    include " + dir_ +
                                 "/orvak3.conf;\n";
        WriteFileBytes(dir_ + "/nginx.conf",
                       NginxTestConfig(dir_, dropPrivileges_ ? user_ : std::string(), http));
        front_.Start(ServiceOptions("nginx",
                                    {ORVAK_NGINX, "-p", dir_ + "/", "-e",
                                     dir_ + "/logs/nginx-error.log", "-c", dir_ + "/nginx.conf"},
                                    {}, dir_ + "/logs/nginx.log", dir_));
        try {
            front_.WaitReady([this] { return AcceptsTcp("127.0.0.1", port_); }, START_SECONDS);
            return;
        } catch (const ServerStartError &) {
            front_.Stop();
            if (attempt >= 4 || Log().find("Address already in use") == std::string::npos)
                throw std::runtime_error("nginx did not start:\n" + Log());
        }
    }
}

// HAProxy from its template, after a global and defaults section of the
// test's own that log each request (what the client got, the retries, the
// last pool) to standard output.
void ClusterSite::StartHaproxy() {
    // AccessLog parses this log-format: the "access|" mark, the status, the retry count and the
    // server's address and port. Change the two together.
    const std::string head = "global\n"
                             "    log stdout format raw local0\n"
                             "    maxconn 4096\n"
                             "defaults\n"
                             "    log global\n"
                             "    log-format \"access|%ST|%rc|%si:%sp\"\n"
                             "    timeout client 20s\n"
                             "    timeout connect 1s\n"
                             "    timeout server 5s\n";
    // Written once, since nothing in it depends on the port. It has to be the first -f file,
    // because a defaults section applies to the proxy sections that follow it.
    WriteFileBytes(dir_ + "/head.cfg", head);
    for (int attempt = 0;; ++attempt) {
        port_ = FreeLoopbackPortAt("127.0.0.1");
        WriteFileBytes(
            dir_ + "/orvak3.cfg",
            FillTemplate("web/haproxy-upstream.cfg.in",
                         {{"ORVAK_LISTEN", "127.0.0.1:" + std::to_string(port_)},
                          {"ORVAK_DOCUMENT_ROOT", docRoot_},
                          {"ORVAK_POOL1", PoolName(0)},
                          {"ORVAK_POOL2", PoolName(1)},
                          {"ORVAK_POOL3", PoolName(2)},
                          {"ORVAK_FASTCGI_WORKERS", std::to_string(settings_.workers)}}));
        // -db keeps HAProxy in the foreground, so the started process is the server itself and its
        // standard output carries the access lines.
        front_.Start(ServiceOptions(
            "HAProxy", {ORVAK_HAPROXY, "-db", "-f", dir_ + "/head.cfg", "-f", dir_ + "/orvak3.cfg"},
            {}, dir_ + "/logs/haproxy.log", dir_));
        try {
            front_.WaitReady([this] { return AcceptsTcp("127.0.0.1", port_); }, START_SECONDS);
            return;
        } catch (const ServerStartError &) {
            front_.Stop();
            // The first letter is left out so that both "Address" and "address" match.
            if (attempt >= 4 || Log().find("ddress already in use") == std::string::npos)
                throw std::runtime_error("HAProxy did not start:\n" + Log());
        }
    }
}

// The front server goes first, so it does not see its pools vanish. The entries in pools_ stay;
// only their processes end.
void ClusterSite::StopAll() {
    front_.Stop();
    for (Pool &pool : pools_)
        pool.server.reset();
}

std::string ClusterSite::PoolName(size_t pool) const {
    return pools_.at(pool).address + ":" + std::to_string(pools_.at(pool).port);
}

// A snapshot, empty for a killed pool. Tests send signals to these process ids, so ask again after
// a restart.
std::vector<pid_t> ClusterSite::Workers(size_t pool) const {
    const Pool &p = pools_.at(pool);
    return p.server ? ProgramProcesses(program_, p.server->pid()) : std::vector<pid_t>();
}

void ClusterSite::KillPool(size_t pool) {
    Pool &p = pools_.at(pool);
    // Killing a pool that is already down does nothing.
    if (!p.server)
        return;
    // spawn-fcgi became multiwatch (-n), and the workers are in its group.
    p.server->Signal(SIGKILL, true);
    // The empty pointer marks the pool as down, which RestartPool requires before it starts
    // anything.
    p.server.reset();
}

void ClusterSite::RestartPool(size_t pool) {
    Pool &p = pools_.at(pool);
    if (p.server)
        return;
    // The same port: nginx knows the pool by it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // False means only that the port is still taken; other failures leave StartPool as exceptions.
    // The deadline is checked after a failed try, so at least one is made.
    while (!StartPool(p, false)) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("the pool's port was not free again:\n" + Log());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string ClusterSite::Log() const {
    std::string log;
    for (const std::string &name : FolderEntries(dir_ + "/logs"))
        log += "== " + name + "\n" + ReadFileBytes(dir_ + "/logs/" + name);
    return log;
}

std::vector<AccessEntry> ClusterSite::AccessLog() const {
    std::vector<AccessEntry> entries;
    if (settings_.front == FrontServer::haproxy) {
        std::stringstream lines(ReadFileBytes(dir_ + "/logs/haproxy.log"));
        for (std::string line; std::getline(lines, line);) {
            // HAProxy's own messages may share this output, so lines without the mark are passed
            // over. The 7 below is the length of "access|".
            if (line.rfind("access|", 0) != 0)
                continue;
            std::stringstream fields(line.substr(7));
            std::string status, retries;
            AccessEntry entry;
            std::getline(fields, status, '|');
            std::getline(fields, retries, '|');
            std::getline(fields, entry.upstreamAddr);
            entry.status = std::atoi(status.c_str());
            entry.upstreamStatus = (std::atoi(retries.c_str()) > 0 ? "retried, " : "") + status;
            entries.push_back(entry);
        }
        return entries;
    }
    std::stringstream lines(ReadFileBytes(dir_ + "/logs/access.log"));
    for (std::string line; std::getline(lines, line);) {
        std::stringstream fields(line);
        AccessEntry entry;
        std::string status;
        std::getline(fields, status, '|');
        std::getline(fields, entry.upstreamStatus, '|');
        std::getline(fields, entry.upstreamAddr);
        entry.status = std::atoi(status.c_str());
        entries.push_back(entry);
    }
    return entries;
}
