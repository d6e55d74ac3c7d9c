/*
 * The bench driver's options, as scripts/bench passes them on: how long
 * and how often each program runs, the loads of the persistent rows, and
 * which row groups run.
 */
#ifndef ORVAK_BENCH_OPTIONS_H
#define ORVAK_BENCH_OPTIONS_H

#include <string>
#include <vector>

struct Options {
    int seconds = 2;     // wrk duration per program and round
    int rounds = 5;      // rounds of the per-request and decoding runs
    int connections = 8; // wrk connections of the CGI rows
    int threads = 2;     // wrk threads of the CGI rows
    int runs = 120;      // runs per program for CGI CPU time per request
    int scaleRuns = 5;   // rounds at 1,000,000 rows (twice at 100,000, four times at 1,000)
    int decodeRuns = 10; // runs per decoder
    bool profile = false;
    std::vector<int> fcgiLoads = {8, 32};
    int fcgiWorkers = 8;
    int fcgiThreads = 4;
    int nginxProcs = 4;
    int nginxConns = 16;
    bool nginxOnly = false;
    bool modernOnly = false;
};

// The usage text.
extern const char BENCH_USAGE[];

// Parse argv[1..]; false with `problem` said on an unknown option or a
// value that is no positive integer. `help` is set by -h or --help.
bool ParseOptions(int argc, char **argv, Options &options, bool &help, std::string &problem);

#endif
