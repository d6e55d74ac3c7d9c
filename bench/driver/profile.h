/*
 * --profile: where orvak3 spends its time, recorded with perf: one listing
 * of 100,000 rows, 200 CGI requests of 100 rows, and two persistent
 * workers under load; summaries in the output folder (profile-*.txt).
 */
#ifndef ORVAK_BENCH_PROFILE_H
#define ORVAK_BENCH_PROFILE_H

#include "bench.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// The listing and the CGI requests.
void ProfileListing(const Bench &bench);

// perf over the workers (the first two) while `load` runs, with DWARF call
// graphs (the libraries have no frame pointers), so that the summaries can
// give the time spent under each function as well as in it.
void ProfileWorkers(const Bench &bench, const std::string &name, const std::vector<pid_t> &workers,
                    const std::function<void()> &load);

#endif
