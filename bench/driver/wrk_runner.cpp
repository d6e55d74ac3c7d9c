#include "wrk_runner.h"

#include <sstream>

WrkRound RunWrk(const Bench &bench, const std::string &url, int threads, int connections,
                const std::function<CpuReading()> &cpu) {
    StopWhenAsked();
    static const std::string wrk = FindProgram("wrk");
    if (wrk.empty())
        Fail("no wrk (Debian package wrk)");
    CpuReading before = cpu ? cpu() : CpuReading();
    std::string out =
        MustRun({wrk, "-t" + std::to_string(threads), "-c" + std::to_string(connections),
                 "-d" + std::to_string(bench.options.seconds) + "s", "--timeout", "10s", "-s",
                 bench.top + "/bench/wrk-bytes.lua", url},
                {{"PATH", "/usr/bin:/bin"}}, "wrk " + url);
    CpuReading after = cpu ? cpu() : CpuReading();
    WrkRound round;
    size_t at = out.find("\nWRK ");
    if (at == std::string::npos && out.compare(0, 4, "WRK ") != 0)
        Fail("wrk printed no report for " + url + ": " + out);
    std::istringstream line(out.substr(at == std::string::npos ? 4 : at + 5));
    line >> round.requests >> round.durationUs >> round.socketErrors >> round.statusErrors >>
        round.p50Us >> round.p99Us >> round.bytes;
    if (!line)
        Fail("wrk's report for " + url + " unreadable: " + out);
    if (cpu) {
        round.cpuMs = after.programMs - before.programMs;
        if (before.serverMs >= 0 && after.serverMs >= 0)
            round.serverCpuMs = after.serverMs - before.serverMs;
    }
    return round;
}

std::vector<Figure> PerRound(const std::vector<WrkRound> &rounds,
                             Figure (WrkRound::*figure)() const) {
    std::vector<Figure> values;
    for (const WrkRound &round : rounds)
        values.push_back((round.*figure)());
    return values;
}

WrkSummary Summarise(const std::vector<WrkRound> &rounds) {
    WrkSummary summary;
    std::vector<double> p50;
    for (const WrkRound &round : rounds) {
        p50.push_back(round.p50Us / 1000);
        summary.errors += round.socketErrors + round.statusErrors;
    }
    summary.rps = MedianOf(PerRound(rounds, &WrkRound::Rps));
    summary.p50Ms = Median(p50);
    summary.cpuMs = MedianOf(PerRound(rounds, &WrkRound::CpuPerRequest));
    summary.serverCpuMs = MedianOf(PerRound(rounds, &WrkRound::ServerCpuPerRequest));
    return summary;
}

void CheckResponseSizes(const std::vector<WrkRound> &rounds, size_t page, int connections,
                        const std::string &what) {
    for (const WrkRound &round : rounds) {
        double each = round.requests > 0 ? round.bytes / round.requests : 0;
        if (each < static_cast<double>(page) ||
            each > (static_cast<double>(page) + 1024) * (1 + connections / round.requests))
            Fail(what + ": responses of an unexpected size at " + std::to_string(connections) +
                 " connections");
    }
}
