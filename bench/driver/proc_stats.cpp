/*
 * Reads CPU time, memory and process relations from /proc, as they stand at the moment of the
 * call. StatFields splits the stat line for both ChildrenOf and StatCpuMs. The CPU counters are
 * running totals, so the cost of a load is the difference between two calls.
 */
#include "proc_stats.h"

#include "process.h"

#include <dirent.h>
#include <glob.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>

namespace {

// The fields of /proc/PID/stat after the command's closing parenthesis:
// field 3 (state) is [0].
std::vector<std::string> StatFields(pid_t pid) {
    std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    // The command may itself hold spaces and parentheses, so the last one is the end. Field N of
    // the stat line lands at index N - 3.
    size_t close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos)
        return fields;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    while (rest >> field)
        fields.push_back(field);
    return fields;
}

} // namespace

std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR *proc = opendir("/proc");
    if (!proc)
        return children;
    while (dirent *entry = readdir(proc)) {
        pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        // Names in /proc that are no process, such as "meminfo", convert to 0.
        if (pid <= 0)
            continue;
        std::vector<std::string> fields = StatFields(pid);
        // Index 1 is field 4, the parent's pid; the size test covers a stat line that could not be
        // read.
        if (fields.size() > 1 && std::atol(fields[1].c_str()) == parent)
            children.push_back(pid);
    }
    closedir(proc);
    return children;
}

double StatCpuMs(const std::vector<pid_t> &pids, bool own, bool reaped) {
    // Milliseconds per clock tick: at 100 ticks a second one tick is 10 ms.
    static const double tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    double ticks = 0;
    for (pid_t pid : pids) {
        std::vector<std::string> f = StatFields(pid);
        // utime, stime, cutime, cstime: fields 14 to 17.
        if (f.size() < 15)
            continue;
        if (own)
            ticks += std::atof(f[11].c_str()) + std::atof(f[12].c_str());
        if (reaped)
            ticks += std::atof(f[13].c_str()) + std::atof(f[14].c_str());
    }
    return ticks * tick;
}

double SchedCpuMs(const std::vector<pid_t> &pids) {
    double ns = 0;
    for (pid_t pid : pids) {
        glob_t tasks;
        std::string pattern = "/proc/" + std::to_string(pid) + "/task/*/schedstat";
        if (glob(pattern.c_str(), 0, nullptr, &tasks) != 0)
            continue;
        for (size_t i = 0; i < tasks.gl_pathc; ++i)
            ns += std::atof(ReadFileBytes(tasks.gl_pathv[i]).c_str());
        globfree(&tasks);
    }
    return ns / 1e6;
}

long PeakRssKb(const std::vector<pid_t> &pids) {
    long peak = 0;
    for (pid_t pid : pids)
        peak = std::max(peak, ProcessMemoryKib(pid, "VmHWM"));
    return peak;
}

std::string ExecutableOf(pid_t pid) {
    char target[PATH_MAX];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // readlink adds no terminating NUL, so the length comes from its result.
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

std::string EnvironmentOf(pid_t pid) {
    return ReadFileBytes("/proc/" + std::to_string(pid) + "/environ");
}
