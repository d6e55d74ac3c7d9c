/*
 * Runs a private mariadbd from a temporary folder that holds its data, socket, pid file and log.
 * Start creates the folder, gives it to the server's user, installs the system tables once and
 * then tries ports through StartOn, which Restart also uses with the port already chosen. SQL goes
 * through the command line client over the unix socket, and the readiness check in StartOn uses
 * that same path. The folder outlives Stop, so a restarted server finds its data again.
 */
#include "mariadb_server.h"

#include "loopback.h"

#include <csignal>
#include <unistd.h>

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

} // namespace

std::string MariadbProgramsMissing() {
    for (const char *program : {SERVER, INSTALL_DB, CLIENT}) {
        if (access(program, X_OK) != 0)
            return std::string(program) + " is not installed (Debian package mariadb-server)";
    }
    return std::string();
}

std::unique_ptr<MariadbServer> MariadbServer::Start(std::string &problem) {
    // The object owns the folder from here on, so every early return below also removes it through
    // the destructor.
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
    server->m_user = user;
    // The folder changes hands before the install, because mariadb-install-db run with --user
    // writes its files as that user and needs to get into the folder. An empty name skips both the
    // chown and the option.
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
    if (!StartOnFreePort([&](int port) { return server->StartOn(port, problem); }))
        return nullptr;
    // A failed attempt leaves its message in `problem` even if a later port works, so success
    // clears it.
    problem.clear();
    return server;
}

bool MariadbServer::StartOn(int port, std::string &problem) {
    // --no-defaults has to be the first option, and it keeps the machine's own configuration files
    // out. The last two InnoDB options give up crash durability for speed: with the log flushed
    // about once a second, commits made just before Stop kills the server may be gone after
    // Restart.
    std::vector<std::string> args = {SERVER,
                                     "--no-defaults",
                                     "--datadir=" + m_folder + "/data",
                                     "--socket=" + m_folder + "/server.sock",
                                     "--pid-file=" + m_folder + "/server.pid",
                                     "--port=" + std::to_string(port),
                                     "--bind-address=127.0.0.1",
                                     "--skip-name-resolve",
                                     "--character-set-server=utf8mb4",
                                     "--collation-server=utf8mb4_nopad_bin",
                                     "--innodb-buffer-pool-size=32M",
                                     "--innodb-flush-log-at-trx-commit=0",
                                     "--innodb-doublewrite=0"};
    ServerOptions options;
    options.name = "mariadbd";
    options.argv = args;
    options.env = {{"PATH", SEARCH_PATH}};
    options.user = m_user;
    options.logPath = m_folder + "/server.log";
    // Kept for Restart, so that clients holding the old port number can reach the server again.
    m_port = port;
    try {
        m_server.Start(options);
        m_server.WaitReady(
            [this] {
                // The socket file alone proves nothing, as a killed server leaves it behind; the
                // query shows that this server answers. Testing for the file first avoids running
                // a client that could not connect.
                return PathExists(m_folder + "/server.sock") &&
                       Sql("", "SELECT 1;").exitStatus == 0;
            },
            60);
        return true;
    } catch (const std::runtime_error &e) {
        problem = e.what();
        // The next attempt uses the same data folder, which two servers cannot share, so this one
        // has to be down before returning false.
        m_server.Stop();
        return false;
    }
}

bool MariadbServer::Restart(std::string &problem) {
    // A server that still runs counts as success and is left alone, with `problem` untouched.
    return m_server.Running() || StartOn(m_port, problem);
}

bool MariadbServer::Stop() {
    // SIGKILL leaves no time for a clean shutdown, so open connections break off at once and
    // InnoDB does its crash recovery at the next start.
    m_server.Signal(SIGKILL);
    m_server.Stop();
    return !m_server.Running();
}

MariadbServer::~MariadbServer() {
    // The server must end before its folder goes, since it keeps its data files open there.
    m_server.Stop(20);
    RemoveTree(m_folder);
}

ProcessResult MariadbServer::Sql(const std::string &database, const std::string &sql) const {
    std::vector<std::string> argv = {CLIENT,
                                     "--no-defaults",
                                     "--socket=" + m_folder + "/server.sock",
                                     "--user=root",
                                     "--default-character-set=utf8mb4",
                                     "--batch"};
    // Without a database argument the client connects with none selected, which the readiness
    // check and CreateDatabase need. In batch mode the client stops at the first failing statement
    // and exits with a nonzero status, so callers see it in the result.
    if (!database.empty())
        argv.push_back(database);
    return RunProcess(argv, {{"PATH", SEARCH_PATH}}, STANDARD_SQL_MODE + sql);
}

ProcessResult MariadbServer::CreateDatabase(const std::string &database,
                                            const std::string &user) const {
    // The user may exist already, so one user can be granted several databases, while a database
    // name used twice is an error. Both names are inserted as they are and must not contain quotes
    // or backticks.
    return Sql("", "CREATE DATABASE `" + database +
                       "` CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin;\n"
                       "CREATE USER IF NOT EXISTS '" +
                       user + "'@'127.0.0.1';\nGRANT ALL ON `" + database + "`.* TO '" + user +
                       "'@'127.0.0.1';\n");
}
