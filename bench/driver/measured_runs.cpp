/*
 * Runs a command several times under the runstat helper and turns its printed lines into records,
 * which are then reduced to a summary or to the wall times alone. The order of the runs is kept
 * throughout, so callers can pair them.
 */
#include "measured_runs.h"

#include <sstream>

std::vector<MeasuredRun> MeasureRuns(const Bench &bench, const std::vector<std::string> &command,
                                     const Environment &env, int runs, const RunFiles &files) {
    StopWhenAsked();
    std::vector<std::string> argv = {bench.Program("runstat"), "-n", std::to_string(runs), "-i",
                                     files.input};
    if (!files.output.empty())
        argv.insert(argv.end(), {"-o", files.output});
    if (!files.counted.empty())
        argv.insert(argv.end(), {"-c", files.counted});
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    std::istringstream lines(MustRun(argv, env, command[0]));
    std::vector<MeasuredRun> measured;
    MeasuredRun run;
    // Reading stops at the first text that is not a number, so malformed output shows up as too
    // few runs in the count below.
    while (lines >> run.wallUs >> run.cpuUs >> run.rssKb >> run.bytes)
        measured.push_back(run);
    if (static_cast<int>(measured.size()) != runs)
        Fail("runstat reported " + std::to_string(measured.size()) + " of " + std::to_string(runs) +
             " runs of " + command[0]);
    return measured;
}

RunSummary SummariseRuns(const std::vector<MeasuredRun> &runs) {
    RunSummary summary;
    std::vector<double> walls, cpus;
    for (const MeasuredRun &run : runs) {
        walls.push_back(run.wallUs);
        cpus.push_back(run.cpuUs);
        summary.rssKb = std::max(summary.rssKb, run.rssKb);
        summary.bytes = run.bytes;
    }
    // The median keeps one slow run from moving the wall time: 10, 11 and 40 give 11. CPU time is
    // averaged, memory is the largest seen and bytes are the last run's.
    summary.wallUs = Median(walls);
    summary.cpuUs = Mean(cpus);
    return summary;
}

std::vector<Figure> WallTimes(const std::vector<MeasuredRun> &runs) {
    std::vector<Figure> walls;
    for (const MeasuredRun &run : runs)
        walls.push_back(run.wallUs);
    return walls;
}
