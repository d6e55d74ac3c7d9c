#include "web_servers.h"

#include "bench.h"
#include "loopback.h"
#include "page.h"
#include "process.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

void Pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The bench's own user: the servers run as whoever runs the bench.
RunAs Self() {
    RunAs self;
    self.uid = geteuid();
    self.gid = getegid();
    return self;
}

} // namespace

int FreePort() {
    return FreeLoopbackPort();
}

bool WebServer::Start(const std::vector<std::string> &argv, int port, const std::string &socket) {
    Stop();
    m_pid = StartServerProcess(argv, Self());
    if (m_pid < 0)
        return false;
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        struct stat info;
        if (port > 0 ? PortOpen(port) : stat(socket.c_str(), &info) == 0)
            return true;
        Pause();
    }
    Stop();
    return false;
}

void WebServer::Stop() {
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        Pause();
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

bool SpawnedWorkers::Start(const std::string &program, const std::vector<std::string> &environment,
                           const std::string &socket, int workers, const std::string &pidFile,
                           std::string &problem) {
    static const std::string spawn = FindProgram("spawn-fcgi");
    if (spawn.empty()) {
        problem = "no spawn-fcgi (Debian package spawn-fcgi)";
        return false;
    }
    // env(1) gives the workers exactly their environment; spawn-fcgi forks
    // them and ends.
    std::vector<std::string> argv = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.insert(argv.end(), {spawn, "-s", socket, "-M", "0600", "-F", std::to_string(workers), "-P",
                             pidFile, "--", program});
    pid_t pid = StartServerProcess(argv, Self());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        problem = "spawn-fcgi could not start " + program;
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
    for (int i = 0; i < 50; ++i) {
        bool alive = false;
        for (pid_t pid : m_pids)
            alive = alive || kill(pid, 0) == 0;
        if (!alive)
            break;
        Pause();
    }
    for (pid_t pid : m_pids)
        kill(pid, SIGKILL);
    m_pids.clear();
}
