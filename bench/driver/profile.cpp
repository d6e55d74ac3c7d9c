/*
 * Records orvak3 with perf and boils the recordings down to short text files. ProfileListing runs
 * the program itself, once over a large listing and then as many short requests. ProfileWorkers
 * attaches to processes that already run while the caller's load keeps them busy. Both hand their
 * data files to Summary, which must not read one before perf has finished writing it.
 */
#include "profile.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace {

std::string Perf() {
    std::string perf = FindProgram("perf");
    if (perf.empty())
        Fail("no perf (Debian package linux-perf)");
    return perf;
}

// The first `lines` sample lines of a perf report, user space only when
// `userOnly`.
void Summary(const std::string &data, const std::string &file, std::vector<std::string> how,
             size_t lines, bool userOnly = false) {
    std::vector<std::string> argv = {Perf(), "report", "-i", data, "--stdio"};
    argv.insert(argv.end(), how.begin(), how.end());
    std::istringstream report(RunProcess(argv, {{"PATH", "/usr/bin:/bin"}}).out);
    std::string line, kept;
    size_t count = 0;
    while (count < lines && std::getline(report, line)) {
        size_t start = line.find_first_not_of(' ');
        // Sample lines are indented and begin with a percentage; this drops the "#" header lines
        // and the branches of the call graphs.
        bool sample = start != std::string::npos && start > 0 && std::isdigit(line[start]) &&
                      line.find('%') != std::string::npos;
        // Kernel symbols carry "[k]", and " 0x" marks addresses without a name. Skipped lines do
        // not use up the `lines` limit.
        if (!sample || (userOnly && (line.find("[k]") != std::string::npos ||
                                     line.find(" 0x") != std::string::npos)))
            continue;
        kept += line + "\n";
        ++count;
    }
    WriteFileBytes(file, kept);
}

} // namespace

void ProfileListing(const Bench &bench) {
    Log("profiling orvak3 with perf");
    const std::string out = bench.out;
    RunProcess({Perf(), "record", "-q", "-F", "4999", "-g", "-o", out + "/perf-scale.data", "--",
                bench.orvak3, "-I" + bench.Data("empty-query.txt"), "-O" + out + "/profile.html"},
               bench.OdbcEnvironment(bench.SqliteIni(100000)));
    Summary(out + "/perf-scale.data", out + "/profile-scale.txt",
            {"--no-children", "--sort", "dso,sym"}, 40);
    // One request is too short to sample well, so a shell loop repeats it 200 times under a single
    // recording.
    WriteFileBytes(out + "/repeat.sh",
                   "#!/bin/sh\nfor i in $(seq 200); do \"$1\" >/dev/null; done\n");
    Environment env = bench.OdbcEnvironment(bench.SqliteIni(100));
    env.insert({{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"}, {"QUERY_STRING", ""}});
    RunProcess({Perf(), "record", "-q", "-F", "19999", "-g", "-o", out + "/perf-request.data", "--",
                "/bin/sh", out + "/repeat.sh", bench.orvak3},
               env);
    // The recording also holds the shell and seq; filtering by the program's file name leaves
    // orvak3's own samples.
    std::string program = bench.orvak3.substr(bench.orvak3.rfind('/') + 1);
    Summary(out + "/perf-request.data", out + "/profile-request.txt",
            {"--no-children", "--sort", "dso,sym", "--comm", program}, 40);
    Log("profiles: " + out + "/profile-scale.txt, " + out + "/profile-request.txt");
}

void ProfileWorkers(const Bench &bench, const std::string &name, const std::vector<pid_t> &workers,
                    const std::function<void()> &load) {
    if (workers.empty())
        return;
    std::string pids;
    for (size_t i = 0; i < workers.size() && i < 2; ++i)
        pids += (i ? "," : "") + std::to_string(workers[i]);
    Log("profiling " + name + " (workers " + pids + ") with perf");
    const std::string data = bench.out + "/perf-" + name + ".data";
    // Looked up before the fork, so that a missing perf is reported by the driver and not in the
    // child.
    const std::string program = Perf(), seconds = std::to_string(bench.options.seconds);
    pid_t perf = fork();
    if (perf == 0) {
        // With -p, perf samples the given workers, and the sleep command only sets how long:
        // `seconds`, the duration of a wrk run.
        execl(program.c_str(), "perf", "record", "-q", "-F", "999", "--call-graph", "dwarf,16384",
              "-p", pids.c_str(), "-o", data.c_str(), "--", "sleep", seconds.c_str(),
              static_cast<char *>(nullptr));
        // Reached only when exec fails; _exit leaves the driver's buffered output and exit
        // handlers alone in the child.
        _exit(127);
    }
    load();
    // Waits until perf has written its data. After a failed fork the pid is -1, which waitpid
    // would take as any child, a server included.
    if (perf > 0)
        waitpid(perf, nullptr, 0);
    const std::string base = bench.out + "/profile-" + name;
    Summary(data, base + ".txt", {"--no-children", "--sort", "dso,sym"}, 40);
    Summary(data, base + "-dso.txt", {"--no-children", "--sort", "dso"}, 15);
    // With --children a function also counts the time of those it calls, so the percentages add up
    // to more than 100.
    Summary(data, base + "-inclusive.txt", {"--children", "--sort", "sym", "-g", "none"}, 60, true);
    Log("profile: " + base + ".txt, " + base + "-dso.txt, " + base + "-inclusive.txt");
}
