/*
 * Runs a private MariaDB server for tests, with its data, socket and log in a temporary folder.
 * Start installs the system tables there, then tries ports until a server answers a query; Sql and
 * CreateDatabase reach it with the command-line client over the unix socket. m_pid is the shared
 * state: above zero while a server process is held, negative when there is none. Stop kills the
 * process but keeps the folder and port, so Restart can bring the same data back, and the
 * destructor removes the folder at the end.
 */
#include "mariadb_server.h"

#include "loopback.h"
#include "process.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

const char SERVER[] = "/usr/sbin/mariadbd";
const char INSTALL_DB[] = "/usr/bin/mariadb-install-db";
const char CLIENT[] = "/usr/bin/mariadb";
const char SEARCH_PATH[] = "/usr/sbin:/usr/bin:/sbin:/bin";

// Prepended to every SQL text the client runs: the sample data's SQL is
// standard SQL, which MariaDB reads only in these modes.
const char STANDARD_SQL_MODE[] =
    "SET SESSION sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES,NO_BACKSLASH_ESCAPES');\n";

// waitpid() has no time limit of its own, so this asks every 20 ms. ECHILD means there is no such
// child left to wait for and counts as exited. The process is looked at before the clock, so even
// a wait of 0 seconds checks once.
bool Exited(pid_t pid, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        pid_t done = waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

std::string MariadbProgramsMissing() {
    for (const char *program : {SERVER, INSTALL_DB, CLIENT}) {
        if (access(program, X_OK) != 0)
            return std::string(program) + " is not installed (Debian package mariadb-server)";
    }
    return std::string();
}

std::unique_ptr<MariadbServer> MariadbServer::Start(std::string &problem) {
    // Owned from the first step, so each early return below runs the destructor, which removes the
    // folder.
    std::unique_ptr<MariadbServer> server(new MariadbServer(MakeTempDir()));
    const std::string &folder = server->m_folder;
    // A temporary folder of its own: installs that run at once in the
    // shared one break each other ("Unknown table 'mysql.tmp_user_sys'").
    std::vector<std::string> install = {
        INSTALL_DB,           "--no-defaults",
        "--basedir=/usr",     "--datadir=" + folder + "/data",
        "--tmpdir=" + folder, "--auth-root-authentication-method=normal",
        "--skip-test-db",     "--skip-name-resolve"};
    RunAs user;
    if (!ServerUser("mysql", user, problem))
        return nullptr;
    server->m_uid = user.uid;
    server->m_gid = user.gid;
    // With a name set, the installer and the server work under that account. The folder must
    // belong to it before the installer writes there.
    if (!user.name.empty()) {
        if (chown(folder.c_str(), user.uid, user.gid) != 0) {
            problem = "cannot hand the server folder to " + user.name;
            return nullptr;
        }
        install.push_back("--user=" + user.name);
    }
    ProcessResult installed = RunProcess(install, {{"PATH", SEARCH_PATH}});
    if (installed.exitStatus != 0) {
        problem = "mariadb-install-db failed: " + installed.out + installed.err;
        return nullptr;
    }
    // Another program may take the port between the probe and the start.
    for (int attempt = 0; attempt < 5 && server->m_pid < 0; ++attempt)
        server->StartOn(FreeLoopbackPort(), problem);
    if (server->m_pid < 0)
        return nullptr;
    // An attempt that lost its port has left its message here, which must not outlive a later
    // success.
    problem.clear();
    return server;
}

bool MariadbServer::StartOn(int port, std::string &problem) {
    // --no-defaults has to be the first option, and it keeps the machine's own configuration out.
    // The last two settings give up crash protection for speed, which suits data that is thrown
    // away. The nopad_bin collation compares exactly, so letter case and trailing spaces count.
    std::vector<std::string> args = {SERVER,
                                     "--no-defaults",
                                     "--datadir=" + m_folder + "/data",
                                     "--socket=" + m_folder + "/server.sock",
                                     "--pid-file=" + m_folder + "/server.pid",
                                     "--log-error=" + m_folder + "/server.log",
                                     "--port=" + std::to_string(port),
                                     "--bind-address=127.0.0.1",
                                     "--skip-name-resolve",
                                     "--character-set-server=utf8mb4",
                                     "--collation-server=utf8mb4_nopad_bin",
                                     "--innodb-buffer-pool-size=32M",
                                     "--innodb-flush-log-at-trx-commit=0",
                                     "--innodb-doublewrite=0"};
    pid_t pid = StartServerProcess(args, {m_uid, m_gid, ""});
    if (pid < 0) {
        problem = "cannot start " + std::string(SERVER);
        return false;
    }
    // Both are set before the wait: WaitUntilReady watches m_pid, Stop needs it to end a server
    // that never answered, and Restart reuses the port.
    m_pid = pid;
    m_port = port;
    if (!WaitUntilReady(problem))
        Stop();
    return m_pid > 0;
}

// Does nothing when a server is already held. Otherwise it starts one on the old port and data
// folder, so connection settings made earlier still fit.
bool MariadbServer::Restart(std::string &problem) {
    return m_pid > 0 || StartOn(m_port, problem);
}

bool MariadbServer::WaitUntilReady(std::string &problem) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            // waitpid() has just collected the process, so its number may be reused. Forgetting it
            // keeps Stop from signalling a stranger.
            m_pid = -1;
            problem = "mariadbd ended: " + ReadFileBytes(m_folder + "/server.log");
            return false;
        }
        // The file test spares starting a client while there is no socket yet. It is not enough
        // alone, since a killed server leaves its socket file behind; only an answered query
        // proves the server is ready.
        if (access((m_folder + "/server.sock").c_str(), F_OK) == 0 &&
            Sql("", "SELECT 1;").exitStatus == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    problem = "mariadbd did not answer within 60 s: " + ReadFileBytes(m_folder + "/server.log");
    return false;
}

// SIGKILL gives the server no chance to shut down in order. The result is true when no server is
// held, and false when the process has not gone within 10 seconds; m_pid is then kept so that a
// later call can try again.
bool MariadbServer::Stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        if (Exited(m_pid, 10))
            m_pid = -1;
    }
    return m_pid < 0;
}

MariadbServer::~MariadbServer() {
    if (m_pid > 0) {
        // An orderly shutdown gets up to 20 seconds before Stop() resorts to killing. The folder
        // goes last, because a live server still writes into it.
        kill(m_pid, SIGTERM);
        if (Exited(m_pid, 20))
            m_pid = -1;
    }
    Stop();
    RemoveTree(m_folder);
}

ProcessResult MariadbServer::Sql(const std::string &database, const std::string &sql) const {
    std::vector<std::string> argv = {CLIENT,
                                     "--no-defaults",
                                     "--socket=" + m_folder + "/server.sock",
                                     "--user=root",
                                     "--default-character-set=utf8mb4",
                                     "--batch"};
    // Left out for statements that need no database, such as the readiness query or the one that
    // creates a database.
    if (!database.empty())
        argv.push_back(database);
    // The mode lasts for one session and each call is a new client, so it is sent every time,
    // ahead of the caller's text.
    return RunProcess(argv, {{"PATH", SEARCH_PATH}}, STANDARD_SQL_MODE + sql);
}

ProcessResult MariadbServer::CreateDatabase(const std::string &database,
                                            const std::string &user) const {
    return Sql("", "CREATE DATABASE `" + database +
                       "` CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin;\n"
                       "CREATE USER IF NOT EXISTS '" +
                       user + "'@'127.0.0.1';\nGRANT ALL ON `" + database + "`.* TO '" + user +
                       "'@'127.0.0.1';\n");
}
