#include "web_servers.h"

#include "bench.h"
#include "loopback.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>

namespace {

const double START_SECONDS = 30;

// Whether a worker has ended; reaped when it was this process's (spawn-fcgi's
// orphans come here, the server processes being a subreaper).
bool Gone(pid_t pid) {
    int status = 0;
    pid_t reaped = waitpid(pid, &status, WNOHANG);
    if (reaped == pid)
        return true;
    return reaped < 0 && errno == ECHILD && kill(pid, 0) != 0;
}

} // namespace

bool StartServer(ServerProcess &server, const std::string &name,
                 const std::vector<std::string> &argv, const std::string &log,
                 const std::function<bool()> &ready, std::string &problem, const Environment &env) {
    ServerOptions options;
    options.name = name;
    options.argv = argv;
    options.env = env;
    options.logPath = log;
    try {
        server.Start(options);
        server.WaitReady(ready, START_SECONDS);
        return true;
    } catch (const std::runtime_error &error) {
        problem = error.what();
        server.Stop();
        return false;
    }
}

int StartServerOnFreePort(ServerProcess &server, const std::string &name, const std::string &log,
                          const std::function<std::vector<std::string>(int port)> &configure,
                          std::string &problem) {
    int started = 0;
    StartOnFreePort([&](int port) {
        if (!StartServer(
                server, name, configure(port), log,
                [port] { return AcceptsTcp("127.0.0.1", port); }, problem))
            return false;
        started = port;
        return true;
    });
    return started;
}

bool SpawnedWorkers::Start(const std::string &program, const Environment &environment,
                           const std::string &socket, int workers, const std::string &pidFile,
                           const std::string &log, std::string &problem) {
    static const std::string spawn = FindProgram("spawn-fcgi");
    if (spawn.empty()) {
        problem = "no spawn-fcgi (Debian package spawn-fcgi)";
        return false;
    }
    ServerProcess spawner;
    ServerOptions options;
    options.name = "spawn-fcgi";
    options.argv = {spawn, "-s",    socket, "-M",   "0600", "-F", std::to_string(workers),
                    "-P",  pidFile, "--",   program};
    options.env = environment;
    options.logPath = log;
    // Not a group of its own: the workers stay when spawn-fcgi has gone.
    options.group = false;
    try {
        spawner.Start(options);
        ProcessEnd end = spawner.WaitExit(START_SECONDS);
        if (end.exitStatus != 0) {
            problem = "spawn-fcgi could not start " + program + " (" + end.Describe() +
                      "): " + spawner.LogSinceStart();
            return false;
        }
    } catch (const std::runtime_error &error) {
        problem = error.what();
        return false;
    }
    std::istringstream pids(ReadFileBytes(pidFile));
    pid_t worker;
    while (pids >> worker)
        m_pids.push_back(worker);
    if (static_cast<int>(m_pids.size()) != workers) {
        problem = "spawn-fcgi started " + std::to_string(m_pids.size()) + " workers of " + program;
        return false;
    }
    return true;
}

void SpawnedWorkers::Stop() {
    if (m_pids.empty())
        return;
    for (pid_t pid : m_pids)
        kill(pid, SIGTERM);
    for (int i = 0; i < 50 && !m_pids.empty(); ++i) {
        std::vector<pid_t> alive;
        for (pid_t pid : m_pids) {
            if (!Gone(pid))
                alive.push_back(pid);
        }
        m_pids.swap(alive);
        if (!m_pids.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (pid_t pid : m_pids) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    m_pids.clear();
}
