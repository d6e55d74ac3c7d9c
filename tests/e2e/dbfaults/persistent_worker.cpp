#include "persistent_worker.h"
#include "fastcgi_client.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

namespace {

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
    ServerOptions options;
    options.name = "the worker";
    options.argv = {program};
    options.env = env;
    if (account)
        options.user = RunAs{account->pw_uid, account->pw_gid, account->pw_name};
    options.logPath = m_folder + "/worker.log"; // one log for all, each appending
    options.input = listening;
    options.group = false;
    try {
        for (int i = 0; i < workers; ++i) {
            m_workers.push_back(std::make_unique<ServerProcess>());
            m_workers.back()->Start(options);
        }
    } catch (const std::exception &e) {
        m_problem = std::string("cannot start the worker: ") + e.what();
    }
    close(listening);
}

PersistentWorker::~PersistentWorker() {
    Stop();
    RemoveTree(m_folder);
}

int PersistentWorker::Stop() {
    if (m_workers.empty())
        return -1;
    for (const auto &worker : m_workers)
        worker->Signal(SIGTERM);
    int result = 0;
    for (const auto &worker : m_workers) {
        ProcessEnd end = worker->Stop();
        if (!end.ended || end.exitStatus < 0)
            result = -1;
        else if (result == 0)
            result = end.exitStatus;
    }
    m_workers.clear();
    return result;
}

std::string PersistentWorker::Log() const {
    return ReadFileBytes(m_folder + "/worker.log");
}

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
