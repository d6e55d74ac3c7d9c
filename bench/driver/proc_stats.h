/*
 * What /proc tells of the programs under load: their processes, the CPU
 * time they (and the children they reaped) used, and their peak memory.
 */
#ifndef ORVAK_BENCH_PROC_STATS_H
#define ORVAK_BENCH_PROC_STATS_H

#include <sys/types.h>

#include <string>
#include <vector>

// The processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent);

// CPU milliseconds from /proc/PID/stat: the processes' own (user and
// system) when `own`, and that of the children they have reaped when
// `reaped`. A process that has ended counts nothing.
double StatCpuMs(const std::vector<pid_t> &pids, bool own, bool reaped);

// CPU milliseconds on a CPU of every thread of the processes, from
// /proc/PID/task/*/schedstat.
double SchedCpuMs(const std::vector<pid_t> &pids);

// The largest resident peak (VmHWM) of the processes, in kB.
long PeakRssKb(const std::vector<pid_t> &pids);

// The resolved executable and the environment (NUL-separated) of a process.
std::string ExecutableOf(pid_t pid);
std::string EnvironmentOf(pid_t pid);

#endif
