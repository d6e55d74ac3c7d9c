/*
 * Turns the bench driver's command line into an Options struct and holds the text that describes
 * it. ParseOptions walks the arguments once, matching them first against a table that ties each
 * integer option to its field, then against the load list and the flags. Positive checks every
 * number, so one rule on range and form covers both. The struct is written as parsing goes, so
 * after a false return it can hold part of the new values.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

// The header's extern declaration gives this array external linkage; without that include a const
// array at namespace scope would be private to its file. The defaults quoted here repeat the
// initialisers in Options and must change along with them.
const char BENCH_USAGE[] =
    "scripts/bench [options]\n"
    "  --seconds S      wrk duration per program and round (default 2)\n"
    "  --rounds R       rounds of the per-request and decoding runs (default 5)\n"
    "  --connections C  wrk connections (default 8)\n"
    "  --threads T      wrk threads (default 2)\n"
    "  --runs N         runs per program for CPU time per request (default 120)\n"
    "  --scale-runs N   rounds of the scale runs at 1,000,000 rows (default 5;\n"
    "                   twice as many at 100,000 rows, four times at 1,000)\n"
    "  --decode-runs N  runs per decoder (default 10)\n"
    "  --no-setup       skip scripts/setup (the project is already built)\n"
    "  --profile        also record where orvak3 spends its time (perf)\n"
    "  --fcgi-loads L   wrk connections of the FastCGI rows, comma-separated (default 8,32)\n"
    "  --fcgi-workers W processes of each persistent program (default 8)\n"
    "  --fcgi-threads T wrk threads at most for the FastCGI rows (default 4)\n"
    "  --nginx-procs N  nginx worker processes of the nginx rows (default 4)\n"
    "  --nginx-conns C  wrk connections of the nginx rows (default 16)\n"
    "  --nginx-only     only the nginx rows (and the servers they need)\n"
    "  --modern-only    only the modern page rows (and the servers they need)\n"
    "  --build-only     build the project and the bench programs, and stop\n";

namespace {

// Accepts digits alone, so a sign, a space or "5s" is refused, as are 0, an empty or null text and
// numbers above 1,000,000. `value` is left untouched on failure.
bool Positive(const char *text, int &value) {
    if (!text || !*text || std::strspn(text, "0123456789") != std::strlen(text))
        return false;
    errno = 0;
    long parsed = std::strtol(text, nullptr, 10);
    // errno catches digits too many for a long; the upper bound keeps the cast to int exact.
    if (errno != 0 || parsed <= 0 || parsed > 1000000)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

} // namespace

bool ParseOptions(int argc, char **argv, Options &options, bool &help, std::string &problem) {
    struct Valued {
        const char *name;
        int *value;
    } valued[] = {{"--seconds", &options.seconds},
                  {"--rounds", &options.rounds},
                  {"--connections", &options.connections},
                  {"--threads", &options.threads},
                  {"--runs", &options.runs},
                  {"--scale-runs", &options.scaleRuns},
                  {"--decode-runs", &options.decodeRuns},
                  {"--fcgi-workers", &options.fcgiWorkers},
                  {"--fcgi-threads", &options.fcgiThreads},
                  {"--nginx-procs", &options.nginxProcs},
                  {"--nginx-conns", &options.nginxConns}};
    help = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool known = false;
        for (const Valued &v : valued) {
            if (arg != v.name)
                continue;
            known = true;
            // The value is the next argument, and ++i consumes it so that the outer loop does not
            // read it as an option. With no argument left, the null pointer makes Positive refuse.
            // A repeated option overwrites the earlier value.
            if (!Positive(i + 1 < argc ? argv[++i] : nullptr, *v.value)) {
                problem = "option values are positive integers";
                return false;
            }
        }
        if (known)
            continue;
        if (arg == "--fcgi-loads") {
            // A given list replaces the default 8,32 instead of adding to it.
            options.fcgiLoads.clear();
            std::istringstream list(i + 1 < argc ? argv[++i] : "");
            std::string item;
            int load = 0;
            // "8,32" gives 8 and 32; "8,,32" fails on its empty item.
            while (std::getline(list, item, ',')) {
                if (!Positive(item.c_str(), load)) {
                    problem = "option values are positive integers";
                    return false;
                }
                options.fcgiLoads.push_back(load);
            }
            // A missing or empty list yields no item at all, so the loop above cannot report it.
            if (options.fcgiLoads.empty()) {
                problem = "option values are positive integers";
                return false;
            }
        } else if (arg == "--profile") {
            options.profile = true;
        } else if (arg == "--nginx-only") {
            options.nginxOnly = true;
        } else if (arg == "--modern-only") {
            options.modernOnly = true;
        } else if (arg == "--no-setup" || arg == "--build-only") {
            // The script's own; nothing to do here.
        } else if (arg == "-h" || arg == "--help") {
            // Parsing goes on after a help option, so a later bad argument still returns false
            // with `help` set.
            help = true;
        } else {
            problem = "unknown option " + arg;
            return false;
        }
    }
    // wrk wants at least one connection per thread. Clamping after the loop makes the order of the
    // two options irrelevant: --connections 1 alone lowers the default 2 threads to 1.
    if (options.threads > options.connections)
        options.threads = options.connections;
    return true;
}
