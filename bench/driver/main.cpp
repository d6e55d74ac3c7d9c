// The bench driver: runs the row groups in one go on this machine over
// loopback and writes their tables, with the figures, ratios and verdicts,
// to bench/out/results.md (the nginx rows alone: results-nginx.md, the
// modern page rows alone: results-modern.md).
// Timings are figures, not pass/fail tests: the run fails only when a
// program fails or serves a wrong page.

#include "bench.h"
#include "bench_data.h"
#include "database_servers.h"
#include "profile.h"
#include "row_groups.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

const char PG_SETTINGS_NOTE[] =
    "What each psqlODBC setting costs, from the rows above: CPU per request and requests per "
    "second of orvak3 persistent under nginx at 100 and 1,000 customers, and the wall time and "
    "peak memory of a listing of 1,000,000 customers to a file (the first setting's from its "
    "scale rows, the others' the median of two runs).";

std::string Now() {
    char text[64];
    std::time_t now = std::time(nullptr);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    return text;
}

// The load is handed in because this text is made when the results are written. Read at that
// point, it would show the bench's own work. The time, by contrast, is that of writing.
std::string Machine(const std::string &loadBefore) {
    std::string cpu = "unknown CPU";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        // The first such line is enough, as the file repeats it per processor. Where /proc/cpuinfo
        // has no model name, "unknown CPU" stays.
        if (line.compare(0, 10, "model name") == 0 && line.find(": ") != std::string::npos) {
            cpu = line.substr(line.find(": ") + 2);
            break;
        }
    }
    utsname system = {};
    uname(&system);
    return Now() + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores (" + cpu + "), " +
           system.sysname + " " + system.release + ", load average " + loadBefore +
           " at the start.";
}

std::string LoadAverage() {
    // The first three fields are the averages over 1, 5 and 15 minutes; what follows them is left
    // unread.
    std::istringstream fields(ReadFileBytes("/proc/loadavg"));
    std::string one, five, fifteen;
    fields >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// A variable set to an empty text counts as not set.
std::string Env(const char *name, const std::string &otherwise) {
    const char *value = std::getenv(name);
    return value && *value ? value : otherwise;
}

// Runs the groups one after another and writes the results at the end. A group that fails throws
// past the writing, so results.md is not replaced by a partial one. The nginx-only choice is
// tested first and wins if both short runs are asked for.
int Run(Bench &bench) {
    // Taken before the data is prepared, so that the bench's own work does not count in it.
    const std::string loadBefore = LoadAverage();
    mkdir(bench.out.c_str(), 0755);
    PrepareData(bench);
    // One object for all groups, so a server or database that one has started and loaded serves
    // the next. As a local it is also destroyed when a group throws, since main catches the
    // exception.
    DatabaseServers servers(bench);

    Table nginx = NginxTable();
    // Filled by the nginx rows and then by the server scale rows. The settings table reads it at
    // the end, so it needs both to have run.
    PgCosts costs;
    if (bench.options.nginxOnly) {
        NginxRows(bench, servers, nginx, costs);
        WriteFileBytes(bench.out + "/results-nginx.md",
                       NginxNote(bench) + "\n\n" + nginx.Markdown());
        std::printf("\n%s\nWritten to %s/results-nginx.md.\n", nginx.Markdown().c_str(),
                    bench.out.c_str());
        return 0;
    }
    Table table = MainTable();
    if (bench.options.modernOnly) {
        ModernRows(bench, servers, table);
        WriteFileBytes(bench.out + "/results-modern.md",
                       ModernNote(bench) + "\n\n" + table.Markdown());
        std::printf("\n%s\nWritten to %s/results-modern.md.\n", table.Markdown().c_str(),
                    bench.out.c_str());
        return 0;
    }
    CgiRows(bench, table);
    FastcgiRows(bench, servers, table);
    NginxRows(bench, servers, nginx, costs);
    bool plotted = ScaleRows(bench, table);
    ServerScaleRows(bench, servers, table, costs);
    DecodeRows(bench, table);
    ModernRows(bench, servers, table);
    if (bench.options.profile)
        ProfileListing(bench);

    WriteFileBytes(bench.out + "/results.md",
                   "# Benchmark results\n\n" + Machine(loadBefore) + "\n" + CgiNote(bench) +
                       "\n\n" + FastcgiNote(bench) + "\n\n" + ModernNote(bench) + "\n\n" +
                       table.Markdown() + "\n" +
                       (plotted ? "![Wall time and peak memory against rows](scale.png)\n\n" : "") +
                       NginxNote(bench) + "\n\n" + nginx.Markdown() + "\n" + PG_SETTINGS_NOTE +
                       "\n\n" + PgSettingsTable(costs).Markdown());
    // The temporary strings behind the c_str() calls live until the whole call ends, so they must
    // stay inside it.
    std::printf("\n%s\n%s\n%s\nWritten to %s/results.md%s.\n", table.Markdown().c_str(),
                nginx.Markdown().c_str(), PgSettingsTable(costs).Markdown().c_str(),
                bench.out.c_str(),
                plotted ? (" with the plot " + bench.out + "/scale.png").c_str() : "");
    return 0;
}

} // namespace

// Exits with 0 for a finished run or the help, 1 for a run that failed and 2 for options that
// could not be read.
int main(int argc, char **argv) {
    Bench bench;
    bool help = false;
    std::string problem;
    if (!ParseOptions(argc, argv, bench.options, help, problem)) {
        std::fprintf(stderr, "bench: %s\n", problem.c_str());
        return 2;
    }
    if (help) {
        std::fputs(BENCH_USAGE, stdout);
        return 0;
    }
    bench.top = ORVAK_SOURCE_DIR;
    bench.programs = BENCH_PROGRAMS_DIR;
    bench.orvak3 = ORVAK3_PROGRAM;
    bench.out = Env("BENCH_OUT", bench.top + "/bench/out");
    // Defaults to the program the CGI rows use. ORVAK3_FASTCGI swaps the persistent one alone.
    bench.persistentOrvak3 = Env("ORVAK3_FASTCGI", bench.orvak3);
    // Comes before any work, so a stop signal is already caught when the first server or program
    // is started.
    CatchStopSignals();
    try {
        return Run(bench);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "bench: %s\n", failure.what());
        return 1;
    }
}
