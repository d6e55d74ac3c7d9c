// Every piece of state a request can change (footer, blank-field format,
// field cursor, output file and its open-error flag, page style,
// environment) is gone when the next request begins: its bytes equal those
// of a fresh run, in a CGI run and under the FastCGI loop.

#include "failure_log.h"
#include "process.h"
#include "server_process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const Environment CLEAN = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "clean"}};

std::string FreshCleanRun() {
    ProcessResult fresh = RunProcess({PAGE_PROBE}, CLEAN);
    EXPECT_EQ(fresh.exitStatus, 0);
    // The clean page shows an untouched state and ends with the default
    // blank-field message and no footer.
    EXPECT_NE(fresh.out.find("cursor: none\nenvironment: none\noutput failed: 0\n"),
              std::string::npos)
        << fresh.out;
    EXPECT_NE(fresh.out.find("Missing may not be blank"), std::string::npos) << fresh.out;
    return fresh.out;
}

// The dirty request's page went into its output file, error page included.
void ExpectDirtyPageIn(const std::string &path) {
    const std::string page = ReadFileBytes(path);
    EXPECT_NE(page.find("Missing was left over"), std::string::npos) << page;
    EXPECT_NE(page.find("left over from the request before"), std::string::npos) << page;
    EXPECT_NE(page.find("<!DOCTYPE html>"), std::string::npos) << page; // its page style
}

TEST(RequestState, SecondCgiRequestInOneProcessEqualsAFreshRun) {
    TempFolder folder;
    const std::string out = folder.path("dirty.html");
    ProcessResult twice = RunProcess({PAGE_PROBE, "twice", out}, {});
    EXPECT_EQ(twice.exitStatus, 0);
    // One failure line per request: each ends with the blank-field page.
    EXPECT_EQ(twice.err,
              FailureLogLine("page_probe", "Error: Missing was left over", "GET -?dirty=" + out) +
                  FailureLogLine("page_probe", "Error: Missing may not be blank", "GET -?clean"));
    EXPECT_EQ(twice.out, FreshCleanRun());
    ExpectDirtyPageIn(out);
}

TEST(RequestState, NextFastCgiRequestOnTheWorkerEqualsAFreshRun) {
    if (std::string(SPAWN_FCGI).empty() || std::string(CGI_FCGI).empty())
        GTEST_SKIP() << "Skipping: spawn-fcgi or cgi-fcgi (libfcgi-bin) is not installed";
    TempFolder folder;
    const std::string socket = folder.path("worker.sock");
    const std::string out = folder.path("dirty.html");
    ServerProcess worker;
    ServerOptions options;
    options.name = "spawn-fcgi";
    options.argv = {SPAWN_FCGI, "-n", "-s", socket, "--", PAGE_PROBE};
    options.logPath = folder.path("worker.log");
    worker.Start(options);
    ASSERT_NO_THROW(worker.WaitReady([&socket] { return AcceptsUnix(socket); }));
    const std::string fresh = FreshCleanRun();
    auto ask = [&](const Environment &env) {
        return RunProcess({CGI_FCGI, "-bind", "-connect", socket}, env);
    };
    ProcessResult dirty = ask({{"REQUEST_METHOD", "GET"},
                               {"QUERY_STRING", "dirty=" + out},
                               {"LEFT_OVER", "from the request before"}});
    EXPECT_EQ(dirty.exitStatus, 0) << dirty.err;
    ExpectDirtyPageIn(out);
    ProcessResult clean = ask(CLEAN);
    EXPECT_EQ(clean.out, fresh);
    // And once more: nothing builds up over requests.
    EXPECT_EQ(ask(CLEAN).out, fresh);
    // spawn-fcgi -n became the worker, which ends on SIGTERM with status 0.
    EXPECT_EQ(worker.Stop().Describe(), "exit 0") << worker.Log();
}

} // namespace
