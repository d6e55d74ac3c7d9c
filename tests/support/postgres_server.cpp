/*
 * Builds a throwaway PostgreSQL cluster, or a streaming copy of one, in a temporary folder and
 * runs its server through ServerProcess. Start and StartStandby go the same way: make the folder,
 * hand it to an unprivileged account when the test is root, fill its data subfolder with initdb or
 * pg_basebackup, then call StartOn, which launches the server and waits for the ready line in its
 * log. A standby takes its port and login from the primary, which must be running while it is
 * copied. Data, socket and log share the folder, which lasts until the destructor.
 */
#include "postgres_server.h"

#include "loopback.h"

#include <glob.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace {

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
    // Below anything atoi returns for a plain folder name, so a folder without a number (0) can
    // still be chosen when there is nothing better.
    int bestVersion = -1;
    if (glob((root + "*/bin/initdb").c_str(), 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            std::string initdb = found.gl_pathv[i];
            std::string folder = initdb.substr(0, initdb.size() - std::string("/initdb").size());
            // Compared as numbers, because glob sorts by text and would put 9 after 10. The parse
            // stops at the first character that is no digit: "16/bin" gives 16.
            int version = std::atoi(folder.c_str() + root.size());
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
    // From here on the object owns the folder: every early return destroys it, which stops what
    // runs and removes the folder.
    std::unique_ptr<PostgresServer> server(new PostgresServer(bin, user, MakeTempDir()));
    if (!server->LeaveRoot(problem))
        return nullptr;
    const std::string data = server->m_folder + "/data";
    // Trust authentication is what lets Psql and pg_basebackup connect without a password.
    ProcessResult init =
        RunProcess(server->AsServerUser({bin + "/initdb", "-D", data, "-U", user, "--auth=trust",
                                         "--no-locale", "-E", "UTF8", "--no-sync"}),
                   {});
    if (init.exitStatus != 0) {
        problem = "initdb failed: " + init.out + init.err;
        return nullptr;
    }
    if (!StartOnFreePort([&](int port) { return server->StartOn(port, problem); }))
        return nullptr;
    // A failed try on another port may have left its message here.
    problem.clear();
    return server;
}

// The server refuses to run as root: it, and initdb or pg_basebackup, run
// as the system's postgres user then, in a folder handed to it.
bool PostgresServer::LeaveRoot(std::string &problem) {
    if (!ServerUser("postgres", m_runAs, problem))
        return false;
    // ServerUser fills in the name only for root. Without it m_asUser stays empty and AsServerUser
    // returns commands unchanged.
    if (m_runAs.name.empty())
        return true;
    // mkdtemp makes the folder accessible to its owner alone, so without this the account could
    // not create the data folder in it.
    if (chown(m_folder.c_str(), m_runAs.uid, m_runAs.gid) != 0) {
        problem = "cannot hand the server folder to " + m_runAs.name;
        return false;
    }
    std::string setpriv = FirstExecutable({"/usr/bin/setpriv", "/bin/setpriv"});
    if (setpriv.empty()) {
        problem = "setpriv is not there to leave root";
        return false;
    }
    // The "--" ends setpriv's own options, so that those of the command put behind it are left
    // alone. The server itself does not use this prefix: StartOn passes m_runAs instead.
    m_asUser = {setpriv, "--reuid=" + std::to_string(m_runAs.uid),
                "--regid=" + std::to_string(m_runAs.gid), "--clear-groups", "--"};
    return true;
}

std::unique_ptr<PostgresServer>
PostgresServer::StartStandby(const PostgresServer &primary, const std::string &address,
                             std::string &problem, const std::vector<std::string> &settings) {
    std::unique_ptr<PostgresServer> server(
        new PostgresServer(primary.m_bin, primary.m_user, MakeTempDir()));
    if (!server->LeaveRoot(problem))
        return nullptr;
    // A fast checkpoint to start the copy: the default one is spread over
    // minutes when the primary has much to write.
    ProcessResult copied =
        RunProcess(server->AsServerUser({primary.m_bin + "/pg_basebackup", "-D",
                                         server->m_folder + "/data", "-R", "-X", "stream",
                                         "--no-sync", "--checkpoint=fast", "-h", "127.0.0.1", "-p",
                                         std::to_string(primary.m_port), "-U", primary.m_user}),
                   {});
    if (copied.exitStatus != 0) {
        problem = "pg_basebackup failed: " + copied.out + copied.err;
        return nullptr;
    }
    // These must be set before StartOn, which reads them. A standby never logs the default ready
    // line while it is read-only, so waiting for that one would time out.
    server->m_ready = "database system is ready to accept read-only connections";
    server->m_address = address;
    server->m_settings = settings;
    if (!server->StartOn(primary.m_port, problem))
        return nullptr;
    problem.clear();
    return server;
}

bool PostgresServer::StartOn(int port, std::string &problem) {
    ServerOptions options;
    options.name = "postgres";
    options.argv = {m_bin + "/postgres",
                    "-D",
                    m_folder + "/data",
                    "-c",
                    "listen_addresses=" + m_address,
                    "-c",
                    "port=" + std::to_string(port),
                    "-c",
                    "unix_socket_directories=" + m_folder,
                    "-c",
                    "fsync=off"};
    // Placed after the usual settings, so that a setting given here wins over one of the same name
    // above.
    for (const std::string &setting : m_settings) {
        options.argv.push_back("-c");
        options.argv.push_back(setting);
    }
    options.user = m_runAs;
    options.logPath = m_folder + "/server.log";
    try {
        m_server.Start(options);
        // LogSays looks only at what was logged since this start, so after a Restart the ready
        // line of the earlier run does not count.
        m_server.WaitReady(LogSays(m_server, m_ready), 60);
        m_port = port;
        return true;
    } catch (const std::runtime_error &e) {
        problem = e.what();
        // After a time-out the server may still be running; it has to go before another port is
        // tried on the same data folder.
        m_server.Stop();
        return false;
    }
}

bool PostgresServer::Restart(std::string &problem) {
    // m_port is set only by a start that succeeded, so this returns to the port clients already
    // know.
    return m_server.Running() || StartOn(m_port, problem);
}

std::string PostgresServer::Log() const {
    return ReadFileBytes(m_folder + "/server.log");
}

bool PostgresServer::Stop() {
    // An immediate shutdown: the server and its processes end at once.
    m_server.Signal(SIGQUIT);
    m_server.Stop();
    return !m_server.Running();
}

PostgresServer::~PostgresServer() {
    // The server must be down before its folder goes, or it could still write there during the
    // removal.
    Stop();
    RemoveTree(m_folder);
}

ProcessResult PostgresServer::Psql(const std::string &database, const std::string &sql) const {
    // The SQL goes in on standard input ("-f -"), and ON_ERROR_STOP makes the first failing
    // statement end psql with a nonzero status. It connects over TCP, so it needs no change of
    // user.
    return RunProcess({m_bin + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", m_address, "-p",
                       std::to_string(m_port), "-U", m_user, "-d", database, "-f", "-"},
                      {{"PGOPTIONS", "-c client_min_messages=warning"}}, sql);
}
