/*
 * Runs of a program without a server, measured from outside by the bench's
 * runstat: wall time, CPU time, peak memory and bytes written per run.
 */
#ifndef ORVAK_BENCH_MEASURED_RUNS_H
#define ORVAK_BENCH_MEASURED_RUNS_H

#include "bench.h"
#include "stats.h"

#include <string>
#include <vector>

struct MeasuredRun {
    double wallUs = 0, cpuUs = 0, rssKb = 0, bytes = 0;
};

struct RunFiles {
    std::string input = "/dev/null"; // standard input
    std::string output;              // standard output, truncated before every run
    std::string counted;             // whose size is the bytes (default: output)
};

// `runs` runs of `command` with exactly `env`; fails when a run fails.
std::vector<MeasuredRun> MeasureRuns(const Bench &bench, const std::vector<std::string> &command,
                                     const Environment &env, int runs, const RunFiles &files);

struct RunSummary {
    Figure wallUs;    // median
    Figure cpuUs;     // mean
    double rssKb = 0; // peak
    double bytes = 0; // of the last run
};
RunSummary SummariseRuns(const std::vector<MeasuredRun> &runs);

// The wall time of each run, for PairedRatio of runs that alternated.
std::vector<Figure> WallTimes(const std::vector<MeasuredRun> &runs);

#endif
