// A setting whose value does not parse is refused by name, whichever
// library reads it: a CGI run answers with the error page and a log line,
// a FastCGI worker does not start.

#include "failure_log.h"
#include "fastcgi_worker.h"
#include "listing_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Refused {
    const char *name;
    const char *value;
    const char *takes; // what the log line says the setting takes
};

// One of each library's settings, each mistyped as an operator would.
const std::vector<Refused> REFUSED = {
    {"ORVAK_STATEMENT_TIMEOUT", "-3", "a whole number from 0 to 86400"},
    {"ORVAK_CONNECT_RETRY", "2s", "a whole number from 0 to 3600"},
    {"ORVAK_ERROR_STATUS", "enabled", "1 or 0"},
    {"ORVAK_ERROR_DETAIL", "maybe", "1 or 0"},
    {"ORVAK_CHARSET", "utf-8; x=y", "a name of at most 40 letters, digits and -_.+"},
};

// The worker's own, which a CGI run never reads.
const std::vector<Refused> WORKER_ONLY = {
    {"ORVAK_MAX_REQUESTS", "10x", "a whole number from 0 to 9223372036854775807"},
    {"ORVAK_READ_TIMEOUT", "abc", "a whole number from 0 to 86400"},
    {"ORVAK_WRITE_TIMEOUT", "90000", "a whole number from 0 to 86400"},
    {"ORVAK_MAX_PARAMS", "999999999", "a whole number from 1024 to 4194304"},
};

std::string Reason(const Refused &r) {
    return std::string("The setting ") + r.name + "=\"" + r.value + "\" is refused: " + r.takes;
}

class RefusedSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        source.UseSqlite(source.MakeSqliteDatabase("orvak.db", SampleDataSql()));
    }
    DataSourceFolder source;
};

TEST_F(RefusedSettings, ACgiRunAnswersWithTheErrorPageAndALogLine) {
    for (const Refused &r : REFUSED) {
        SCOPED_TRACE(r.name);
        Environment env = source.Get("State=WA");
        env["SCRIPT_NAME"] = "/cgi-bin/orvak3";
        env[r.name] = r.value;
        ProcessResult run = RunListing(env);
        EXPECT_EQ(run.exitStatus, 0);
        // Before the page runs: no footer yet. The value shows escaped.
        std::string shown = Reason(r);
        shown.replace(shown.find('"'), 1, "&quot;");
        shown.replace(shown.find('"'), 1, "&quot;");
        EXPECT_EQ(run.out, ErrorPage("Error", shown, false));
        EXPECT_EQ(run.err,
                  FailureLogLine("orvak3", "Error: " + Reason(r), "GET /cgi-bin/orvak3?State=WA"));
    }
    // The worker's settings are not the CGI run's business.
    for (const Refused &r : WORKER_ONLY) {
        SCOPED_TRACE(r.name);
        Environment env = source.Get("State=WA");
        env[r.name] = r.value;
        ProcessResult run = RunListing(env);
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find("The Results of your search were:"), std::string::npos);
    }
}

TEST_F(RefusedSettings, AWorkerDoesNotStartAndSaysWhy) {
    std::vector<Refused> all = REFUSED;
    all.insert(all.end(), WORKER_ONLY.begin(), WORKER_ONLY.end());
    TempFolder logs;
    for (const Refused &r : all) {
        SCOPED_TRACE(r.name);
        WorkerSocket socket;
        Environment env = source.Get("");
        env[r.name] = r.value;
        FastCgiWorker worker(socket, env, logs.path(std::string(r.name) + ".log"));
        ASSERT_TRUE(worker.WaitForExit(10)) << worker.Ending();
        EXPECT_EQ(worker.ExitStatus(), 2) << worker.Ending();
        EXPECT_EQ(worker.Log(), "orvak3: " + Reason(r) + "\n");
    }
}

} // namespace
