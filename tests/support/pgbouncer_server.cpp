/*
 * Runs pgbouncer as a child process on a configuration written into a temporary folder. Start
 * prepares the folder and the userlist, hands both to the account the server runs as, then calls
 * StartOn with fresh ports until one works. StartOn writes the ini, starts the process and polls
 * until the port accepts a connection. m_pid ties them together: it is above zero while there is a
 * child to end and -1 otherwise, so End does nothing without a child and the destructor also
 * cleans up after a failed Start.
 */
#include "pgbouncer_server.h"

#include "loopback.h"
#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

const char PGBOUNCER_MISSING[] = "pgbouncer is not installed (Debian package pgbouncer)";

namespace {

// Polls every 20 ms for up to `seconds` and reaps the child when it has ended. ECHILD counts as
// ended too: there is no such child left to wait for.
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

bool Accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected =
        fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return connected;
}

} // namespace

std::string PgbouncerProgram() {
    for (const char *path : {"/usr/sbin/pgbouncer", "/usr/bin/pgbouncer"}) {
        if (access(path, X_OK) == 0)
            return path;
    }
    return std::string();
}

std::unique_ptr<PgbouncerServer> PgbouncerServer::Start(const PgbouncerSettings &settings,
                                                        std::string &problem) {
    if (PgbouncerProgram().empty()) {
        problem = PGBOUNCER_MISSING;
        return nullptr;
    }
    // From here on the object owns the folder, so each early return below removes it through the
    // destructor.
    std::unique_ptr<PgbouncerServer> bouncer(new PgbouncerServer(MakeTempDir()));
    // pgbouncer refuses to run as root.
    RunAs user;
    if (!ServerUser("postgres", user, problem))
        return nullptr;
    bouncer->m_uid = user.uid;
    bouncer->m_gid = user.gid;
    const std::string userlist = bouncer->m_folder + "/userlist.txt";
    WriteFileBytes(userlist, "\"" + settings.user + "\" \"" + settings.password + "\"\n");
    // The password is in plain text, so only the owner may read the file. That is why it must
    // change hands below: under another account pgbouncer could not open it.
    chmod(userlist.c_str(), 0600);
    if (chown(bouncer->m_folder.c_str(), bouncer->m_uid, bouncer->m_gid) != 0 ||
        chown(userlist.c_str(), bouncer->m_uid, bouncer->m_gid) != 0) {
        problem = "cannot hand the pgbouncer folder to its user";
        return nullptr;
    }
    // Another program may take the port between the probe and the start.
    for (int attempt = 0; attempt < 5 && bouncer->m_pid < 0; ++attempt)
        bouncer->StartOn(FreeLoopbackPort(), settings, problem);
    if (bouncer->m_pid < 0)
        return nullptr;
    // An attempt that failed before the good one has left its message here.
    problem.clear();
    return bouncer;
}

bool PgbouncerServer::StartOn(int port, const PgbouncerSettings &settings, std::string &problem) {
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
                       std::to_string(settings.queryWaitSeconds) + "\nlogfile = " + m_folder +
                       "/pgbouncer.log\npidfile = " + m_folder + "/pgbouncer.pid\n");
    chmod(ini.c_str(), 0644);
    std::string program = PgbouncerProgram();
    // The account name stays empty because StartServerProcess goes by the ids alone.
    pid_t pid = StartServerProcess({program, ini}, {m_uid, m_gid, ""});
    if (pid < 0) {
        problem = "cannot start pgbouncer";
        return false;
    }
    m_pid = pid;
    m_port = port;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        // A child that ended early, for example because its port was taken, is reaped here.
        // Resetting m_pid makes Start try the next port and keeps End from signalling a pid that
        // may by now belong to another process.
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            problem = "pgbouncer ended: " + Log();
            return false;
        }
        if (Accepts(port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Also sets m_pid back to -1, without which Start would take this attempt for a success.
    End();
    problem = "pgbouncer did not listen within 30 s: " + Log();
    return false;
}

void PgbouncerServer::End() {
    if (m_pid > 0) {
        // SIGTERM: shut down at once, without waiting for clients.
        kill(m_pid, SIGTERM);
        // The child gets 10 s to obey SIGTERM; after SIGKILL the second wait is there to reap it.
        if (!Exited(m_pid, 10)) {
            kill(m_pid, SIGKILL);
            Exited(m_pid, 10);
        }
        m_pid = -1;
    }
}

PgbouncerServer::~PgbouncerServer() {
    End();
    RemoveTree(m_folder);
}

std::string PgbouncerServer::Log() const {
    return ReadFileBytes(m_folder + "/pgbouncer.log");
}

// Reads the whole log anew on each call and counts the marks in it; 0 when the log cannot be read.
size_t PgbouncerServer::Logins() const {
    const std::string log = Log();
    const std::string mark = "login attempt:";
    size_t count = 0;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
        ++count;
    return count;
}
