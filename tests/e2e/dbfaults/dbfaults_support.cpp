/*
 * Runs the listing program for the database fault tests and checks the pages it gives. A fault run
 * goes through the coreutils timeout program, and the resulting WatchedRun is what ExpectErrorPage
 * judges; CgiPage instead runs the program without that limit to get a page to compare a
 * persistent worker's replies with. The data source text comes from PostgresDsn, which UsePostgres
 * writes into a test's folder before the run. The checks report through gtest, so they must be
 * called from inside a running test.
 */
#include "dbfaults_support.h"
#include "failure_log.h"
#include "odbc_drivers.h"
#include "postgres_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

// The coreutils timeout program from PATH, or empty.
std::string TimeoutProgram() {
    const char *path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    // The last entry has no colon after it, so the end of the text stands in for one. With "/a:/b"
    // (size 5) the entries start at 0 and 3, then `at` becomes 6 and the loop ends.
    for (size_t at = 0; at <= dirs.size();) {
        size_t colon = std::min(dirs.find(':', at), dirs.size());
        std::string candidate = dirs.substr(at, colon - at) + "/timeout";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = colon + 1;
    }
    return std::string();
}

} // namespace

const int WATCHDOG_SECONDS = 30;

const std::string ERROR_HEAD = ErrorPageHead("Error");

WatchedRun RunWatched(const Environment &env) {
    // PATH is searched on the first call only; later runs reuse the result.
    static const std::string timeout = TimeoutProgram();
    WatchedRun run;
    // Without the watchdog nothing is run: the test fails here and the caller gets an empty run
    // with `hung` false.
    if (timeout.empty()) {
        ADD_FAILURE() << "the timeout program is not on PATH";
        return run;
    }
    run.result = RunProcess(
        {timeout, "-s", "KILL", std::to_string(WATCHDOG_SECONDS), ListingProgramPath()}, env);
    // timeout kills its own process group with the program, so a hang shows
    // as its death by SIGKILL (or, from some versions, as status 128 + 9).
    run.hung = run.result.signal == SIGKILL || run.result.exitStatus == 128 + SIGKILL;
    return run;
}

std::string PostgresDsn(int port, const std::string &extra) {
    // `extra` goes last, so its lines land in the [ORVAK] section; it has to bring its own line
    // breaks.
    return "[ORVAK]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=" + std::to_string(port) +
           "\nDatabase=postgres\nUsername=orvak\nUseDeclareFetch=1\n" + extra;
}

void UsePostgres(const DataSourceFolder &folder, int port, const std::string &extra) {
    folder.WriteIni(PostgresDriverIni(), PostgresDsn(port, extra));
}

void ExpectErrorPage(const WatchedRun &run) {
    EXPECT_FALSE(run.hung) << "still running after " << WATCHDOG_SECONDS << " s";
    EXPECT_EQ(run.result.signal, 0);
    EXPECT_EQ(run.result.exitStatus, 0);
    EXPECT_EQ(CheckFailureLog("orvak3", run.result.out, run.result.err), "");
    EXPECT_EQ(run.result.out.rfind(ERROR_HEAD, 0), 0u) << run.result.out;
    const std::string end = "</FONT></CENTER></BODY></HTML>\n";
    // The size is compared first because the unsigned subtraction would wrap on a page shorter
    // than the ending.
    EXPECT_TRUE(run.result.out.size() > end.size() &&
                run.result.out.compare(run.result.out.size() - end.size(), end.size(), end) == 0)
        << "the page is not complete:\n"
        << run.result.out;
}

Environment RequestParams(const DataSourceFolder &source, const std::string &query) {
    Environment params = source.Get(query);
    params.erase("ODBCSYSINI");
    params.erase("ODBCINI");
    return params;
}

std::string CgiPage(const DataSourceFolder &source, const std::string &query,
                    const std::vector<std::string> &asWorker) {
    // `asWorker` is a command prefix; when it is empty the program runs directly as the current
    // user.
    std::vector<std::string> command = asWorker;
    command.push_back(ListingProgramPath());
    ProcessResult run = RunProcess(command, source.Get(query));
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    return run.out;
}

void ExpectCleanEnd(PersistentWorker &worker) {
    EXPECT_EQ(worker.Stop(), 0);
    // Read after Stop, so that what the workers write while exiting is checked too.
    const std::string log = worker.Log();
    for (const char *bad : {"Sanitizer", "runtime error"})
        EXPECT_EQ(log.find(bad), std::string::npos) << log;
}

std::vector<long> ClientBackends(const PostgresServer &server) {
    ProcessResult asked =
        server.Psql("postgres", "\\pset format unaligned\n\\pset tuples_only on\n"
                                "SELECT pid FROM pg_stat_activity WHERE backend_type = "
                                "'client backend' AND pid <> pg_backend_pid();\n");
    EXPECT_EQ(asked.exitStatus, 0) << asked.err;
    std::vector<long> pids;
    std::istringstream lines(asked.out);
    for (std::string line; std::getline(lines, line);) {
        char *end = nullptr;
        long pid = std::strtol(line.c_str(), &end, 10);
        // Only a line that is a number to its end counts, which drops empty lines and any notice
        // psql prints for \pset.
        if (end != line.c_str() && *end == '\0')
            pids.push_back(pid);
    }
    return pids;
}

bool IsWholeErrorPage(const std::string &out) {
    const std::string end = "</FONT></CENTER></BODY></HTML>\n";
    // The sizes are added so that head and ending cannot overlap, and a page with no message
    // between them is not whole.
    return out.rfind(ERROR_HEAD, 0) == 0 && out.size() > ERROR_HEAD.size() + end.size() &&
           out.compare(out.size() - end.size(), end.size(), end) == 0;
}

std::string PostgresMissing() {
    if (PostgresOdbcDriver().empty())
        return "the psqlODBC driver (psqlodbca.so) is not installed";
    if (PostgresBinFolder().empty())
        return "the PostgreSQL server programs (initdb, pg_ctl, psql under "
               "/usr/lib/postgresql/*/bin) are not installed";
    return "";
}
