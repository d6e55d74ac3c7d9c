/*
 * Finds an installed PostgreSQL and runs a private cluster through its command-line tools. Start
 * makes the folder, works out the prefix that leaves root, runs initdb once and then tries StartOn
 * with fresh ports. StartOn and Stop go through pg_ctl and set m_running from its exit status,
 * which Restart and the destructor rely on; no server pid is kept. The prefix goes before initdb
 * and pg_ctl, whereas psql runs as the test's own user and connects over TCP.
 */
#include "postgres_server.h"

#include "loopback.h"

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The order of `paths` is the order of preference; empty when this process may execute none of
// them.
std::string FirstExecutable(std::initializer_list<const char *> paths) {
    for (const char *path : paths) {
        if (access(path, X_OK) == 0)
            return path;
    }
    return std::string();
}

} // namespace

std::string PostgresBinFolder() {
    const std::string root = "/usr/lib/postgresql/";
    glob_t found;
    std::string best;
    int bestVersion = -1;
    if (glob((root + "*/bin/initdb").c_str(), 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            std::string initdb = found.gl_pathv[i];
            // From /usr/lib/postgresql/15/bin/initdb this leaves /usr/lib/postgresql/15/bin, and
            // atoi, starting just after `root`, reads 15 and stops at the slash.
            std::string folder = initdb.substr(0, initdb.size() - std::string("/initdb").size());
            int version = std::atoi(folder.c_str() + root.size());
            // Versions are compared as numbers because in glob's text order 9.6 comes after 15. A
            // folder that lacks pg_ctl or psql is passed over, even when it is the newest.
            if (version > bestVersion && access((folder + "/pg_ctl").c_str(), X_OK) == 0 &&
                access((folder + "/psql").c_str(), X_OK) == 0) {
                bestVersion = version;
                best = folder;
            }
        }
        globfree(&found);
    }
    return best;
}

std::vector<std::string> PostgresServer::AsServerUser(std::vector<std::string> command) const {
    command.insert(command.begin(), m_asUser.begin(), m_asUser.end());
    return command;
}

std::unique_ptr<PostgresServer>
PostgresServer::Start(const std::string &bin, const std::string &user, std::string &problem) {
    std::unique_ptr<PostgresServer> server(new PostgresServer(bin, user, MakeTempDir()));
    if (geteuid() == 0) {
        // The server refuses to run as root.
        const passwd *account = getpwnam("postgres");
        if (!account)
            account = getpwnam("nobody");
        if (!account) {
            problem = "no unprivileged user (postgres or nobody) to run the server as";
            return nullptr;
        }
        // initdb creates the data folder as this account, which therefore has to own the folder
        // around it.
        if (chown(server->m_folder.c_str(), account->pw_uid, account->pw_gid) != 0) {
            problem = "cannot hand the server folder to " + std::string(account->pw_name);
            return nullptr;
        }
        std::string runuser = FirstExecutable({"/usr/sbin/runuser", "/sbin/runuser"});
        std::string setpriv = FirstExecutable({"/usr/bin/setpriv", "/bin/setpriv"});
        // Both prefixes end in "--", so the options that follow belong to the server's command and
        // not to runuser or setpriv.
        if (!runuser.empty()) {
            server->m_asUser = {runuser, "-u", account->pw_name, "--"};
        } else if (!setpriv.empty()) {
            server->m_asUser = {setpriv, "--reuid=" + std::to_string(account->pw_uid),
                                "--regid=" + std::to_string(account->pw_gid), "--clear-groups",
                                "--"};
        } else {
            problem = "neither runuser nor setpriv is there to leave root";
            return nullptr;
        }
    }
    const std::string data = server->m_folder + "/data";
    // Trust lets clients in without a password, no locale means text sorts by byte value, and
    // skipping the sync saves time on a cluster that is thrown away.
    ProcessResult init =
        RunProcess(server->AsServerUser({bin + "/initdb", "-D", data, "-U", user, "--auth=trust",
                                         "--no-locale", "-E", "UTF8", "--no-sync"}),
                   {});
    if (init.exitStatus != 0) {
        problem = "initdb failed: " + init.out + init.err;
        return nullptr;
    }
    // Another program may take the port between the probe and the start.
    for (int attempt = 0; attempt < 5 && !server->m_running; ++attempt)
        server->StartOn(FreeLoopbackPort(), problem);
    if (!server->m_running)
        return nullptr;
    problem.clear();
    return server;
}

bool PostgresServer::StartOn(int port, std::string &problem) {
    // With -w, pg_ctl returns only when the server is ready or 60 s have passed, so exit status 0
    // means it can be used. The port is given on the command line and not stored in the cluster,
    // so each start has to pass it.
    ProcessResult started =
        RunProcess(AsServerUser({m_bin + "/pg_ctl", "-D", m_folder + "/data", "-l",
                                 m_folder + "/server.log", "-w", "-t", "60", "-o",
                                 "-c listen_addresses=127.0.0.1 -c port=" + std::to_string(port) +
                                     " -c unix_socket_directories=" + m_folder + " -c fsync=off",
                                 "start"}),
                   {});
    if (started.exitStatus == 0) {
        // Kept only after a successful start, so Restart reuses a port that has worked.
        m_port = port;
        m_running = true;
    } else {
        problem = "pg_ctl start failed: " + started.out + started.err + Log();
    }
    return m_running;
}

bool PostgresServer::Restart(std::string &problem) {
    // A server that is already running is left alone and `problem` stays untouched.
    return m_running || StartOn(m_port, problem);
}

std::string PostgresServer::Log() const {
    return ReadFileBytes(m_folder + "/server.log");
}

bool PostgresServer::Stop() {
    if (m_running) {
        // Immediate mode drops clients and skips the clean shutdown; the next start recovers from
        // the write-ahead log.
        ProcessResult stopped =
            RunProcess(AsServerUser({m_bin + "/pg_ctl", "-D", m_folder + "/data", "-m", "immediate",
                                     "-w", "stop"}),
                       {});
        // When pg_ctl fails the server still counts as running, so a later Stop, or the
        // destructor, tries again.
        m_running = stopped.exitStatus != 0;
    }
    return !m_running;
}

PostgresServer::~PostgresServer() {
    Stop();
    RemoveTree(m_folder);
}

ProcessResult PostgresServer::Psql(const std::string &database, const std::string &sql) const {
    // -X ignores any psqlrc, and ON_ERROR_STOP turns the first failing statement into a nonzero
    // exit status instead of carrying on. The SQL comes from standard input (-f -), and PGOPTIONS
    // keeps notices out of `err`.
    return RunProcess({m_bin + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
                       "-p", std::to_string(m_port), "-U", m_user, "-d", database, "-f", "-"},
                      {{"PGOPTIONS", "-c client_min_messages=warning"}}, sql);
}
