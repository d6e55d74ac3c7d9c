// Persistent workers on one socket, asked one connection a request; the
// workers are the shared harness's (fastcgi_worker.h).

#include "persistent_worker.h"
#include "fastcgi_client.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

namespace {

// Null means either that the test is not root or that there is no such user, so callers check
// geteuid to tell them apart. The entry is getpwnam's static storage, which a later lookup may
// overwrite.
const passwd *WorkerAccount() {
    return geteuid() == 0 ? getpwnam("nobody") : nullptr;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// An empty result is also the normal answer when not root, so callers must look at `problem`. It
// is written only on failure: a reason the caller already put there survives success.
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

PersistentWorker::PersistentWorker(const Environment &env, int workers) {
    const passwd *account = WorkerAccount();
    if (geteuid() == 0 && !account) {
        m_problem = "no user nobody to run the worker as";
        return;
    }
    RunAs user;
    if (account)
        user = RunAs{account->pw_uid, account->pw_gid, account->pw_name};
    // A failed start is kept in m_problem instead of thrown. Workers started before the failure
    // stay in m_workers, and the destructor stops them.
    try {
        m_socket = std::make_unique<WorkerSocket>();
        for (int i = 0; i < workers; ++i)
            m_workers.push_back(std::make_unique<FastCgiWorker>(
                *m_socket, env, m_logs.path("worker.log"), account ? &user : nullptr));
        m_socket->Release(); // the workers hold it: gone with them
    } catch (const std::exception &e) {
        m_problem = std::string("cannot start the worker: ") + e.what();
    }
}

PersistentWorker::~PersistentWorker() {
    Stop();
}

pid_t PersistentWorker::Pid() const {
    return m_workers.empty() ? -1 : m_workers.front()->Pid();
}

int PersistentWorker::Stop() {
    if (m_workers.empty())
        return -1;
    // All are signalled before the first wait, so they shut down side by side.
    for (const auto &worker : m_workers)
        worker->Signal(SIGTERM);
    int result = 0;
    // The first nonzero status is kept, but -1 overrides it and then stays: statuses 0, 3, 5 give
    // 3, and a worker still running after 10 s makes it -1. A second Stop finds no workers and
    // returns -1.
    for (const auto &worker : m_workers) {
        if (!worker->WaitForExit(10) || worker->ExitStatus() < 0)
            result = -1;
        else if (result == 0)
            result = worker->ExitStatus();
    }
    m_workers.clear(); // any still running is killed
    return result;
}

std::string PersistentWorker::Log() const {
    return ReadFileBytes(m_logs.path("worker.log"));
}

PersistentWorker::Reply PersistentWorker::Request(const Environment &params, int seconds) const {
    Reply reply;
    if (!m_socket) {
        reply.error = "no worker";
        return reply;
    }
    const auto start = std::chrono::steady_clock::now();
    FastCgiRequest request;
    request.params = params;
    FastCgiReply got = FastCgiExchange(m_socket->Path(), request, seconds);
    reply.out = got.out;
    reply.err = got.err;
    // What arrived before the failure stays in `out` and `err`, so a test must check `error`
    // before trusting the page.
    if (!got.Whole())
        reply.error = std::string("no whole reply within ") + std::to_string(seconds) +
                      " s: " + ReplyEndName(got.end);
    reply.seconds = SecondsSince(start);
    return reply;
}
