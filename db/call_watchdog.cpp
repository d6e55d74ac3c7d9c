// The client-side bound on calls that wait on a server: see call_watchdog.h.

#include "call_watchdog.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether `fd` is a stream socket connected to a peer.
bool ConnectedStreamSocket(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
        return false;
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return false;
    struct sockaddr_storage peer;
    socklen_t peerLength = sizeof peer;
    return getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &peerLength) == 0;
}

// Calls every descriptor open now, its own listing's left out.
template <class Visit> bool ForEachDescriptor(Visit visit) {
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return false;
    const int own = dirfd(dir);
    while (const struct dirent *entry = readdir(dir)) {
        char *end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        visit(static_cast<int>(fd));
    }
    closedir(dir);
    return true;
}

} // namespace

// The one thread that watches every connection with sockets.
class CallWatchdog {
  public:
    static CallWatchdog &Get() {
        // Never destroyed: a kept connection may outlive static
        // destruction, and its thread must not be torn down under it.
        static CallWatchdog *watchdog = new CallWatchdog;
        return *watchdog;
    }

    // False when the thread cannot be started.
    bool Add(WatchedSockets *watch) {
        std::lock_guard<std::mutex> lock(m_mutex);
        try {
            m_watched.push_back(watch);
            if (!m_thread.joinable())
                m_thread = StartThread();
        } catch (...) {
            m_watched.erase(std::remove(m_watched.begin(), m_watched.end(), watch),
                            m_watched.end());
            return false;
        }
        m_wake.notify_one();
        return true;
    }

    // Also closes the duplicates, under the lock, so that the thread never
    // shuts a descriptor that is no longer ours.
    void Remove(WatchedSockets *watch) {
        std::thread ending;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_watched.erase(std::remove(m_watched.begin(), m_watched.end(), watch),
                            m_watched.end());
            for (int fd : watch->m_fds)
                close(fd);
            watch->m_fds.clear();
            if (m_watched.empty() && m_thread.joinable()) {
                m_stop = true;
                ending = std::move(m_thread);
            }
        }
        if (ending.joinable()) {
            m_wake.notify_one();
            ending.join();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = false;
        }
    }

  private:
    // The thread takes no signal: they stay the program's (a FastCGI loop
    // holds SIGTERM back while a request runs, and expects it at its
    // accept), so it starts with every signal blocked.
    std::thread StartThread() {
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            std::thread thread(&CallWatchdog::Run, this);
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            return thread;
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            throw;
        }
    }

    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            const std::int64_t now = NowNs();
            // While no call runs, wake once per bound: a call that starts
            // during that sleep has run less than its bound at the wake-up,
            // which then sleeps until its bound exactly.
            std::int64_t wake = now + 60 * 1000000000LL;
            for (WatchedSockets *watch : m_watched) {
                const std::int64_t started = watch->m_started.load(std::memory_order_acquire);
                if (started == 0) {
                    wake = std::min(wake, now + watch->m_limitNs);
                    continue;
                }
                const std::int64_t due = started + watch->m_limitNs;
                if (now < due) {
                    wake = std::min(wake, due);
                } else if (!watch->m_fired.load(std::memory_order_acquire)) {
                    watch->m_fired.store(true, std::memory_order_release);
                    for (int fd : watch->m_fds)
                        shutdown(fd, SHUT_RDWR);
                } else {
                    wake = std::min(wake, now + watch->m_limitNs);
                }
            }
            m_wake.wait_until(
                lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wake)));
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<WatchedSockets *> m_watched;
    std::thread m_thread;
    bool m_stop = false;
};

DescriptorSnapshot DescriptorSnapshot::Take() {
    DescriptorSnapshot snapshot;
    ForEachDescriptor([&](int fd) { snapshot.m_fds.push_back(fd); });
    std::sort(snapshot.m_fds.begin(), snapshot.m_fds.end());
    return snapshot;
}

bool DescriptorSnapshot::Holds(int fd) const {
    return std::binary_search(m_fds.begin(), m_fds.end(), fd);
}

WatchedSockets::WatchedSockets(std::vector<int> fds, unsigned seconds)
    : m_fds(std::move(fds)), m_seconds(seconds),
      // A second beyond the bound, so that a server that is alive reports
      // its own statement timeout first.
      m_limitNs((static_cast<std::int64_t>(seconds) + 1) * 1000000000LL) {}

std::unique_ptr<WatchedSockets> WatchedSockets::Find(const DescriptorSnapshot &before,
                                                     unsigned seconds) {
    if (seconds == 0)
        return nullptr;
    std::vector<int> fresh;
    ForEachDescriptor([&](int fd) {
        if (!before.Holds(fd) && ConnectedStreamSocket(fd))
            fresh.push_back(fd);
    });
    std::vector<int> copies;
    for (int fd : fresh) {
        int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy >= 0)
            copies.push_back(copy);
    }
    if (copies.empty())
        return nullptr;
    std::unique_ptr<WatchedSockets> watch(new WatchedSockets(copies, seconds));
    if (!CallWatchdog::Get().Add(watch.get())) {
        for (int fd : watch->m_fds)
            close(fd);
        watch->m_fds.clear();
        return nullptr;
    }
    return watch;
}

WatchedSockets::~WatchedSockets() {
    if (!m_fds.empty())
        CallWatchdog::Get().Remove(this);
}

void WatchedSockets::Begin() noexcept {
    m_fired.store(false, std::memory_order_relaxed);
    m_started.store(NowNs(), std::memory_order_release);
}
