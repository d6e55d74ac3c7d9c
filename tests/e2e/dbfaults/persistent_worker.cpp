/*
 * Starts worker processes that share one listening UNIX socket as their standard input, sends them
 * FastCGI requests through that socket, and ends them. The constructor binds and listens before it
 * forks, so a request can queue as soon as it returns without a problem. The socket path ties
 * Request to the workers, and the pid list ties the constructor to Stop, which empties it. Under
 * root, both the workers and the command prefix take their user from the same account lookup.
 */
#include "persistent_worker.h"
#include "fastcgi_client.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Null means either that the test is not root or that the account is missing, so callers check
// geteuid() to tell these apart.
const passwd *WorkerAccount() {
    return geteuid() == 0 ? getpwnam("nobody") : nullptr;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

std::vector<std::string> AsWorkerUser(std::string &problem) {
    if (geteuid() != 0)
        return {};
    const passwd *account = WorkerAccount();
    if (!account) {
        problem = "no user nobody to run the worker as";
        return {};
    }
    for (const char *setpriv : {"/usr/bin/setpriv", "/bin/setpriv"}) {
        if (access(setpriv, X_OK) == 0)
            return {setpriv, "--reuid=" + std::to_string(account->pw_uid),
                    "--regid=" + std::to_string(account->pw_gid), "--clear-groups"};
    }
    problem = "setpriv is not there to leave root";
    return {};
}

PersistentWorker::PersistentWorker(const std::string &program, const Environment &env,
                                   int workers) {
    m_folder = MakeTempDir();
    chmod(m_folder.c_str(), 0755);
    m_socket = m_folder + "/worker.sock";
    int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the copy stops one byte short, so the path stays terminated.
    std::strncpy(address.sun_path, m_socket.c_str(), sizeof address.sun_path - 1);
    if (listening < 0 || bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address) ||
        listen(listening, 64) != 0) {
        m_problem = std::string("cannot listen on the worker's socket: ") + std::strerror(errno);
        if (listening >= 0)
            close(listening);
        return;
    }
    const passwd *account = WorkerAccount();
    if (geteuid() == 0 && !account) {
        m_problem = "no user nobody to run the worker as";
        close(listening);
        return;
    }
    // All strings are built before any pointer is taken, since a growing vector may move them and
    // leave envp dangling.
    std::vector<std::string> envText;
    for (const auto &entry : env)
        envText.push_back(entry.first + "=" + entry.second);
    std::vector<char *> envp;
    for (std::string &text : envText)
        envp.push_back(&text[0]);
    envp.push_back(nullptr);
    // One log for all workers, each appending.
    const int logFd =
        open((m_folder + "/worker.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    for (int i = 0; i < workers; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The duplicate does not inherit close-on-exec, so the socket survives execve as
            // descriptor 0 only.
            dup2(listening, 0);
            dup2(logFd, 1);
            dup2(logFd, 2);
            // The user id goes last: once root is given up, the groups could no longer be changed.
            if (account && (setgroups(0, nullptr) != 0 || setgid(account->pw_gid) != 0 ||
                            setuid(account->pw_uid) != 0))
                _exit(126);
            char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
            execve(program.c_str(), argv, envp.data());
            // A failed exec does not reach Problem(); it shows up as 127 from Stop().
            _exit(127);
        }
        if (pid < 0) {
            m_problem = "cannot start the worker";
            break;
        }
        m_pids.push_back(pid);
    }
    // With the parent's copy closed, the socket lives only as long as a worker holds it.
    close(listening);
    if (logFd >= 0)
        close(logFd);
}

PersistentWorker::~PersistentWorker() {
    Stop();
    RemoveTree(m_folder);
}

int PersistentWorker::Stop() {
    if (m_pids.empty())
        return -1;
    // All are signalled before any is awaited, so they shut down side by side within one shared
    // deadline of ten seconds.
    for (pid_t pid : m_pids)
        kill(pid, SIGTERM);
    int result = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (pid_t pid : m_pids) {
        int status = 0;
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < end) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        // The first nonzero status is kept, but -1 overrides it and then stays: 0, 3, 5 gives 3,
        // and 3, killed, 5 gives -1.
        if (!ended || !WIFEXITED(status))
            result = -1;
        else if (result == 0)
            result = WEXITSTATUS(status);
    }
    // Reaped pids may be reused by the system, so a later call must not signal them; it returns -1
    // instead.
    m_pids.clear();
    return result;
}

std::string PersistentWorker::Log() const {
    return ReadFileBytes(m_folder + "/worker.log");
}

// Only locals are written, which lets threads share the object. Whatever output arrived is
// returned even when error is set.
PersistentWorker::Reply PersistentWorker::Request(const Environment &params, int seconds) const {
    Reply reply;
    const auto start = std::chrono::steady_clock::now();
    FastCgiRequest request;
    request.params = params;
    FastCgiReply got = FastCgiExchange(m_socket, request, seconds);
    reply.out = got.out;
    reply.err = got.err;
    if (!got.Whole())
        reply.error = std::string("no whole reply within ") + std::to_string(seconds) +
                      " s: " + ReplyEndName(got.end);
    reply.seconds = SecondsSince(start);
    return reply;
}
