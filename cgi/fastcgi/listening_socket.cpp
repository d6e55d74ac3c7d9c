// Whether a worker's listening socket is its alone, from the descriptors
// /proc shows for the processes this one may look at (a sharer runs as the
// same user, or is the root manager that started it).

#include "listening_socket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the process `pid` has a descriptor whose link reads `target`.
// A process that cannot be looked at counts as not holding it.
bool Holds(const char *pid, const std::string &target) {
    std::string folder = std::string("/proc/") + pid + "/fd";
    DIR *fds = opendir(folder.c_str());
    if (!fds)
        return false;
    bool holds = false;
    char link[64];
    while (dirent *entry = readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        ssize_t n = readlinkat(dirfd(fds), entry->d_name, link, sizeof link - 1);
        if (n > 0 && static_cast<size_t>(n) == target.size() &&
            std::memcmp(link, target.data(), target.size()) == 0) {
            holds = true;
            break;
        }
    }
    closedir(fds);
    return holds;
}

} // namespace

bool ListeningSocketIsOwn(int fd) {
    sockaddr_storage address = {};
    socklen_t length = sizeof address;
    struct stat info;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
        address.ss_family != AF_UNIX || fstat(fd, &info) != 0)
        return false;
    const std::string target = "socket:[" + std::to_string(info.st_ino) + "]";
    const std::string self = std::to_string(getpid());
    DIR *processes = opendir("/proc");
    if (!processes)
        return false;
    bool shared = false;
    while (dirent *entry = readdir(processes)) {
        const char *name = entry->d_name;
        if (name[0] < '0' || name[0] > '9' || self == name)
            continue;
        if (Holds(name, target)) {
            shared = true;
            break;
        }
    }
    closedir(processes);
    return !shared;
}
