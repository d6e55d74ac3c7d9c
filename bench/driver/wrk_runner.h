/*
 * wrk against one URL for a round, read back from the reporter script's
 * line, with the CPU the program (and the database server) used in the
 * round attached by the caller; and the summary of a program's rounds.
 */
#ifndef ORVAK_BENCH_WRK_RUNNER_H
#define ORVAK_BENCH_WRK_RUNNER_H

#include "bench.h"
#include "stats.h"

#include <functional>
#include <string>
#include <vector>

struct WrkRound {
    double requests = 0, durationUs = 0, socketErrors = 0, statusErrors = 0;
    double p50Us = 0, p99Us = 0, bytes = 0;
    Figure cpuMs, serverCpuMs; // in the round, when measured

    Figure Rps() const { return durationUs > 0 ? Figure(requests / durationUs * 1e6) : Figure(); }
    Figure CpuPerRequest() const {
        return requests > 0 && cpuMs ? Figure(*cpuMs / requests) : Figure();
    }
    Figure ServerCpuPerRequest() const {
        return requests > 0 && serverCpuMs ? Figure(*serverCpuMs / requests) : Figure();
    }
    Figure CpuWithServerPerRequest() const {
        return requests > 0 && cpuMs && serverCpuMs ? Figure((*cpuMs + *serverCpuMs) / requests)
                                                    : Figure();
    }
};

// CPU milliseconds used so far by a program and by the database server.
struct CpuReading {
    double programMs = 0;
    double serverMs = -1; // below 0: no server runs
};

// One round: wrk for the bench's --seconds at `connections`, the readings
// of `cpu` (when given) before and after it.
WrkRound RunWrk(const Bench &bench, const std::string &url, int threads, int connections,
                const std::function<CpuReading()> &cpu = nullptr);

// The rounds' figure, one per round, for PairedRatio.
std::vector<Figure> PerRound(const std::vector<WrkRound> &rounds,
                             Figure (WrkRound::*figure)() const);

struct WrkSummary {
    Figure rps, p50Ms, cpuMs, serverCpuMs; // medians of the rounds
    double errors = 0;                     // of all rounds
};
WrkSummary Summarise(const std::vector<WrkRound> &rounds);

// Fail unless every round's bytes per response lie between the page and the
// page with a header, chunk framing and the responses wrk's end cut.
void CheckResponseSizes(const std::vector<WrkRound> &rounds, size_t page, int connections,
                        const std::string &what);

#endif
