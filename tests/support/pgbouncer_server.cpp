/*
 * Runs a private pgbouncer in front of a PostgreSQL server that is already up on 127.0.0.1. Start
 * prepares the folder and the userlist once, then StartOn writes an ini for each port it tries and
 * launches the program with it. The process's output goes to a log file in the folder, which Log
 * and Logins read back, so both work only while the object exists.
 */
#include "pgbouncer_server.h"

#include "loopback.h"
#include "process.h"

#include <sys/stat.h>
#include <unistd.h>

const char PGBOUNCER_MISSING[] = "pgbouncer is not installed (Debian package pgbouncer)";

std::string PgbouncerProgram() {
    for (const char *path : {"/usr/sbin/pgbouncer", "/usr/bin/pgbouncer"}) {
        if (access(path, X_OK) == 0)
            return path;
    }
    return std::string();
}

std::unique_ptr<PgbouncerServer> PgbouncerServer::Start(const PgbouncerSettings &settings,
                                                        std::string &problem) {
    // Checked before anything is created, so a missing program gives its own message and not a
    // failed start.
    if (PgbouncerProgram().empty()) {
        problem = PGBOUNCER_MISSING;
        return nullptr;
    }
    std::unique_ptr<PgbouncerServer> bouncer(new PgbouncerServer(MakeTempDir()));
    // pgbouncer refuses to run as root.
    RunAs user;
    if (!ServerUser("postgres", user, problem))
        return nullptr;
    bouncer->m_user = user;
    const std::string userlist = bouncer->m_folder + "/userlist.txt";
    // pgbouncer's userlist has one quoted name and password per line. The text is inserted
    // unescaped, so neither may contain a double quote.
    WriteFileBytes(userlist, "\"" + settings.user + "\" \"" + settings.password + "\"\n");
    chmod(userlist.c_str(), 0600);
    // With mode 0600 only the owner can read the userlist, so it must belong to the user pgbouncer
    // runs as. That user also needs the folder, to create its socket and pid file there.
    if (chown(bouncer->m_folder.c_str(), user.uid, user.gid) != 0 ||
        chown(userlist.c_str(), user.uid, user.gid) != 0) {
        problem = "cannot hand the pgbouncer folder to its user";
        return nullptr;
    }
    if (!StartOnFreePort([&](int port) { return bouncer->StartOn(port, settings, problem); }))
        return nullptr;
    problem.clear();
    return bouncer;
}

bool PgbouncerServer::StartOn(int port, const PgbouncerSettings &settings, std::string &problem) {
    // The port is part of the ini, so each attempt writes the file again.
    const std::string ini = m_folder + "/pgbouncer.ini";
    // Every database of the server, by the name the client asks for.
    WriteFileBytes(ini,
                   "[databases]\n* = host=127.0.0.1 port=" + std::to_string(settings.serverPort) +
                       "\n\n[pgbouncer]\n"
                       "listen_addr = 127.0.0.1\n"
                       "listen_port = " +
                       std::to_string(port) + "\nunix_socket_dir = " + m_folder +
                       "\nauth_type = scram-sha-256\n"
                       "auth_file = " +
                       m_folder +
                       "/userlist.txt\n"
                       "pool_mode = transaction\n"
                       "default_pool_size = " +
                       std::to_string(settings.poolSize) +
                       "\nmax_client_conn = 100\n"
                       "server_login_retry = 1\n"
                       "query_wait_timeout = " +
                       std::to_string(settings.queryWaitSeconds) + "\npidfile = " + m_folder +
                       "/pgbouncer.pid\n");
    // The ini is written after the folder was handed over and still belongs to the test's user;
    // pgbouncer reads it through the permission for others.
    chmod(ini.c_str(), 0644);
    // It logs to standard error, into the log of its process.
    ServerOptions options;
    options.name = "pgbouncer";
    options.argv = {PgbouncerProgram(), ini};
    options.user = m_user;
    options.logPath = m_folder + "/pgbouncer.log";
    m_port = port;
    try {
        m_server.Start(options);
        // An accepted connection shows that pgbouncer listens, not that it can reach PostgreSQL: a
        // wrong serverPort appears only when a client runs a query.
        m_server.WaitReady([port] { return AcceptsTcp("127.0.0.1", port); }, 30);
        return true;
    } catch (const std::runtime_error &e) {
        problem = e.what();
        m_server.Stop(); // SIGTERM: shut down at once, without waiting for clients
        return false;
    }
}

PgbouncerServer::~PgbouncerServer() {
    // The process ends first, as it still uses its log, socket and pid file in the folder.
    m_server.Stop();
    RemoveTree(m_folder);
}

std::string PgbouncerServer::Log() const {
    return ReadFileBytes(m_folder + "/pgbouncer.log");
}

size_t PgbouncerServer::Logins() const {
    // Works on one copy of the log, so lines written during the count are left for the next call.
    // The number covers the whole life of the process; to count the logins of one step, take the
    // difference of two calls.
    const std::string log = Log();
    const std::string mark = "login attempt:";
    size_t count = 0;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
        ++count;
    return count;
}
