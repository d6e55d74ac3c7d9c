// Request decoding: an 8 MB form body of 100,000 fields read through
// CgiReadInput and looked up with CgiGetField, against cgicc, in
// alternating rounds; both must find the same value.

#include "bench_data.h"
#include "measured_runs.h"
#include "row_groups.h"

#include <sys/stat.h>

#include <map>

// Results are kept per decoder across all rounds, then joined after the last one: the two output
// files must agree before a row is added, so a fast decoder with a wrong answer yields no figures.
void DecodeRows(const Bench &bench, Table &table) {
    const Options &o = bench.options;
    const Form form = FormBody(bench);
    // Rounds up, so the rounds together give at least the runs asked for: 10 runs in 3 rounds
    // become 4 a round, 12 in all.
    const int perRound = (o.decodeRuns + o.rounds - 1) / o.rounds;
    const std::string folder = bench.out + "/decode";
    mkdir(folder.c_str(), 0755);
    Log("decoding: " + std::to_string(form.size) + " bytes, " + std::to_string(form.fields) +
        " fields, " + std::to_string(perRound) + " runs per decoder and round");
    const Environment env = {{"PATH", "/usr/bin:/bin"},
                             {"GATEWAY_INTERFACE", "CGI/1.1"},
                             {"REQUEST_METHOD", "POST"},
                             {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                             {"CONTENT_LENGTH", std::to_string(form.size)}};
    std::map<std::string, std::vector<MeasuredRun>> runs;
    for (int r = 0; r < o.rounds; ++r) {
        for (bool first : {true, false}) {
            // Even rounds run decode_orvak first and odd rounds decode_cgicc, so a drift of the
            // machine does not always fall on the same decoder.
            std::string decoder = (r % 2 == 1) != first ? "decode_orvak" : "decode_cgicc";
            RunFiles files;
            files.input = form.path;
            files.output = folder + "/" + decoder + ".out";
            std::vector<MeasuredRun> measured =
                MeasureRuns(bench, {bench.Program(decoder), form.lookup}, env, perRound, files);
            // Appending in round order keeps equal positions of the two vectors in the same round,
            // which the paired ratio below needs.
            runs[decoder].insert(runs[decoder].end(), measured.begin(), measured.end());
        }
    }
    if (ReadFileBytes(folder + "/decode_orvak.out") != ReadFileBytes(folder + "/decode_cgicc.out"))
        Fail("the decoders found different values for " + form.lookup + "; see " + folder);
    // cgicc's times come first, so a figure above 1 means decode_orvak is faster: 300 ms against
    // 100 ms gives 3, just the target.
    Figure ratio = PairedRatio(WallTimes(runs["decode_cgicc"]), WallTimes(runs["decode_orvak"]));
    for (const char *decoder : {"decode_orvak", "decode_cgicc"}) {
        RunSummary s = SummariseRuns(runs[decoder]);
        bool ours = decoder == std::string("decode_orvak");
        // Bytes divided by microseconds is MB/s: 8,000,000 bytes in 40,000 us give 200.
        table.Add({"decoding, 8 MB POST", ours ? "CgiReadInput + CgiGetField" : "cgicc",
                   Grouped(form.fields) + " fields", "-", "-",
                   Fixed(s.cpuUs ? Figure(*s.cpuUs / 1000) : Figure(), 2),
                   Fixed(s.wallUs ? Figure(*s.wallUs / 1000) : Figure(), 1), "-",
                   Fixed(Ratio(static_cast<double>(form.size), s.wallUs), 1), Megabytes(s.rssKb),
                   std::to_string(form.size), ours ? Fixed(ratio, 2) + " x cgicc" : "-",
                   ours ? Verdict(ratio, {Target::AtLeast, 3}) : "-"});
    }
}
