// The program as users deploy it, under each web server the docs gives a
// recipe for (lighttpd, Apache httpd with mod_cgid, nginx with fcgiwrap),
// each started from its configuration template in web/: the listing, a
// POST, error pages written before the body is read arriving whole with
// bodies of every size up to the configured limit, bodies past the limit
// refused by the server, option-like query strings writing nothing,
// requests running side by side, and a program killed mid-page seen as an
// error by the client.
#include "deployed_server.h"
#include "expected_customers.h"
#include "http_client.h"
#include "page_scan.h"
#include "process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace {

const std::string kProgram = "/cgi-bin/orvak3";

bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class DeployedListing : public ::testing::TestWithParam<ServerKind> {
  protected:
    void SetUp() override { Start(DeploySettings()); }

    void Start(DeploySettings settings) {
        const std::string top = ORVAK_SOURCE_DIR;
        const std::string odbcIni = top + "/run/odbc.ini";
        ASSERT_TRUE(std::filesystem::exists(odbcIni))
            << odbcIni << " is missing: scripts/setup prepares the data source ORVAK";
        // This process asks the same data source for the expected rows.
        setenv("ODBCSYSINI", (top + "/run").c_str(), 1);
        setenv("ODBCINI", odbcIni.c_str(), 1);
        settings.sourceDir = top;
        settings.program = ORVAK_PROGRAM;
        try {
            server_ = std::make_unique<DeployedServer>(GetParam(), settings);
        } catch (const ServerUnavailable &e) {
            GTEST_SKIP() << e.what();
        } catch (const std::exception &e) {
            FAIL() << ServerName(GetParam()) << ": " << e.what();
        }
    }

    void TearDown() override {
        if (!server_)
            return;
        const std::string log = server_->Log();
        for (const char *report :
             {"runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer"})
            EXPECT_EQ(log.find(report), std::string::npos)
                << "the served program reported: " << report;
        if (HasFailure())
            std::cerr << ServerName(GetParam()) << " and CGI messages:\n" << log << "\n";
        server_.reset();
    }

    std::string Url(const std::string &path) const { return server_->BaseUrl() + path; }

    std::unique_ptr<DeployedServer> server_;
};

std::string NameOf(const ::testing::TestParamInfo<ServerKind> &info) {
    return ServerName(info.param);
}

// A complete page of the program, as the server declares it.
void ExpectWholePage(const HttpReply &response) {
    ASSERT_EQ(response.error, "");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(response.body.rfind("<HTML>", 0), 0u) << response.body;
    // The listing ends its page without a line end, the error page with one.
    EXPECT_TRUE(EndsWith(response.body, "</BODY></HTML>") ||
                EndsWith(response.body, "</BODY></HTML>\n"))
        << response.body;
}

// The rows of a listing page, after its header row.
std::vector<std::vector<std::string>> DataRows(const std::string &page) {
    std::vector<TableRow> rows = TableRows(page);
    std::vector<std::vector<std::string>> data;
    for (size_t i = 1; i < rows.size(); ++i)
        data.push_back(rows[i].cells);
    std::sort(data.begin(), data.end());
    return data;
}

std::vector<std::vector<std::string>> Sorted(std::vector<std::vector<std::string>> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST_P(DeployedListing, GetAndPostListTheCustomersOfTheRequest) {
    const std::string form = "State=WA&OrderBy=CompanyName";
    HttpReply get = HttpGet(Url(kProgram + "?" + form));
    ExpectWholePage(get);
    EXPECT_EQ(TitleOf(get.body), "Customer Listing - State=WA  OrderBy=CompanyName");
    const auto expected = ExpectedListing("WA", "CompanyName");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(DataRows(get.body), Sorted(expected));

    HttpReply post = HttpPost(Url(kProgram), form, "application/x-www-form-urlencoded");
    ExpectWholePage(post);
    EXPECT_EQ(post.body, get.body);

    HttpReply all = HttpGet(Url(kProgram));
    ExpectWholePage(all);
    EXPECT_EQ(DataRows(all.body), Sorted(ExpectedListing("", "")));
}

// The program refuses these before it reads the body; the server must still
// be able to hand the whole body over and deliver the whole page.
TEST_P(DeployedListing, ErrorPagesBeforeTheBodyIsReadArriveWhole) {
    struct Case {
        std::string contentType;
        size_t bodySize;
    };
    std::vector<Case> cases;
    for (const char *type : {"text/plain", "multipart/form-data; boundary=x"})
        for (size_t size : {size_t{8}, size_t{4096}, size_t{65535}, size_t{65536}, size_t{65537},
                            size_t{300000}, size_t{1000000}})
            cases.push_back({type, size});
    const int kTries = 3; // a cut page showed in most tries, not all
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contentType + ", body of " + std::to_string(c.bodySize) + " bytes");
        const std::string body = "State=CA&" + std::string(c.bodySize - 8, 'x');
        for (int i = 0; i < kTries; ++i) {
            HttpReply response = HttpPost(Url(kProgram), body, c.contentType);
            ExpectWholePage(response);
            EXPECT_NE(response.body.find("<H1><CENTER>Error<HR></CENTER></H1>Unsupported page "
                                         "type: " +
                                         c.contentType),
                      std::string::npos)
                << response.body;
            if (HasFailure())
                return;
        }
    }
}

// The recipes limit a request body to 1 MiB; the server refuses more
// without starting the program.
TEST_P(DeployedListing, BodyPastTheLimitIsRefusedByTheServer) {
    const std::string body = "State=CA&" + std::string(2 * 1024 * 1024, 'x');
    HttpReply response = HttpPost(Url(kProgram), body, "application/x-www-form-urlencoded");
    ASSERT_EQ(response.error, "");
    EXPECT_EQ(response.status, 413);
}

// A query string without '=' reaches some servers' CGI programs as command
// line arguments; the debugging options must not act on them.
TEST_P(DeployedListing, OptionLikeQueriesWriteAndReadNothing) {
    const std::string scratch = server_->ScratchDir();
    const std::vector<std::string> before = FolderEntries(server_->CgiDir());
    const std::vector<std::string> queries = {"-O" + scratch + "/written", "-Owritten",
                                              "-I/etc/hostname",
                                              "-I/etc/hostname+-O" + scratch + "/both"};
    for (const std::string &query : queries) {
        SCOPED_TRACE(query);
        HttpReply response = HttpGet(Url(kProgram + "?" + query));
        ExpectWholePage(response);
        EXPECT_EQ(TitleOf(response.body), "Customer Listing - State=[All]  OrderBy=[Default]");
        EXPECT_EQ(DataRows(response.body), Sorted(ExpectedListing("", "")));
    }
    EXPECT_EQ(FolderEntries(scratch), std::vector<std::string>{});
    EXPECT_EQ(FolderEntries(server_->CgiDir()), before);
}

INSTANTIATE_TEST_SUITE_P(Servers, DeployedListing,
                         ::testing::Values(ServerKind::Lighttpd, ServerKind::Apache,
                                           ServerKind::Nginx),
                         NameOf);

// Requests run side by side: each request's program starts behind a front
// script that waits until every request of the round has started. When the
// server runs them one at a time, the first waits in vain (bounded) and says
// so; no timing is measured.
class ParallelListing : public DeployedListing {
  protected:
    static constexpr int kRequests = 4;
    void SetUp() override {
        DeploySettings settings;
        settings.fcgiWorkers = kRequests;
        // The front script runs as the server's user: it writes into the
        // scratch folder, which is known only once the server is installed,
        // so it looks for it beside its own folder.
        settings.frontScript = "#!/bin/sh\n"
                               "PATH=/usr/bin:/bin\n"
                               "dir=$(dirname \"$0\")/../scratch\n"
                               ": >\"$dir/started.$$\"\n"
                               "started() { ls \"$dir\" | grep -c '^started\\.'; }\n"
                               "tries=0\n"
                               "while [ \"$(started)\" -lt " +
                               std::to_string(kRequests) +
                               " ] && [ \"$tries\" -lt 600 ]; do\n"
                               "    sleep 0.05\n"
                               "    tries=$((tries + 1))\n"
                               "done\n"
                               "[ \"$(started)\" -ge " +
                               std::to_string(kRequests) +
                               " ] && : >\"$dir/met.$$\"\n"
                               "exec \"$0.bin\"\n";
        Start(settings);
    }
};

TEST_P(ParallelListing, RequestsRunSideBySide) {
    std::vector<HttpReply> responses(kRequests);
    std::vector<std::thread> clients;
    const std::string url = Url(kProgram + "?State=WA");
    for (int i = 0; i < kRequests; ++i)
        clients.emplace_back([&responses, &url, i] { responses[i] = HttpGet(url); });
    for (auto &client : clients)
        client.join();
    const auto expected = Sorted(ExpectedListing("WA", ""));
    for (const HttpReply &response : responses) {
        ExpectWholePage(response);
        EXPECT_EQ(DataRows(response.body), expected);
    }
    int met = 0, started = 0;
    for (const std::string &name : FolderEntries(server_->ScratchDir())) {
        met += name.rfind("met.", 0) == 0;
        started += name.rfind("started.", 0) == 0;
    }
    EXPECT_EQ(started, kRequests);
    EXPECT_EQ(met, kRequests) << "requests waited for each other: they did not run side by side";
}

INSTANTIATE_TEST_SUITE_P(Servers, ParallelListing,
                         ::testing::Values(ServerKind::Apache, ServerKind::Nginx), NameOf);

// A program killed mid-page (kill -9, as the OOM killer does) under each
// server: the client, over HTTP/1.1 and over HTTP/1.0, sees an error every
// time, never a cut page that looks whole: an error status when the program
// wrote nothing yet, else a body shorter than its Content-Length. The listing
// of 100,000 rows (about 25 MB, below the recipes' ORVAK_HOLD_PAGE) takes
// long enough that the kills come while the program runs.
class KilledMidPage : public DeployedListing {
  protected:
    void SetUp() override {
        if (std::string(CURL_PROGRAM).empty())
            GTEST_SKIP() << "curl is not installed";
        dataDir_ = MakeTempDir();
        DeploySettings settings;
        settings.database = dataDir_ + "/orvak.db";
        std::filesystem::copy_file(std::string(ORVAK_SOURCE_DIR) + "/run/orvak.db",
                                   settings.database);
        const ProcessResult more = RunProcess(
            {SQLITE3_PROGRAM, settings.database,
             "WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < 100999) "
             "INSERT INTO \"Customers\" (\"CustomerID\", \"CompanyName\", \"ContactLastName\", "
             "\"StateOrProvince\") SELECT i, 'Company ' || i, 'Last ' || i, 'WA' FROM n;"},
            {});
        ASSERT_EQ(more.exitStatus, 0) << more.err;
        Start(settings);
    }
    void TearDown() override {
        DeployedListing::TearDown();
        if (!dataDir_.empty())
            RemoveTree(dataDir_);
    }

    // The running copies of the server's program.
    std::vector<pid_t> Programs() const {
        std::vector<pid_t> found;
        const std::string program = std::filesystem::canonical(server_->ProgramPath()).string();
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code linkError;
            const auto exe = std::filesystem::read_symlink(entry.path() / "exe", linkError);
            if (!linkError && exe.string() == program)
                found.push_back(static_cast<pid_t>(std::stol(name)));
        }
        return found;
    }

    std::string dataDir_;
};

TEST_P(KilledMidPage, IsAnErrorForTheClient) {
    const std::string url = Url(kProgram + "?OrderBy=CustomerID");
    const std::vector<std::string> report = {"-s", "-o", "/dev/null", "-w",
                                             "%{http_code} %{size_download}"};
    int cut = 0, shortBodies = 0;
    for (const char *version : {"--http1.1", "--http1.0"}) {
        SCOPED_TRACE(version);
        std::vector<std::string> curl = {CURL_PROGRAM, version};
        curl.insert(curl.end(), report.begin(), report.end());
        curl.push_back(url);
        // A whole run first, timed from the program's start until the
        // client has the page.
        ProcessResult whole;
        std::atomic<bool> fetchedWhole{false};
        std::thread first([&] {
            whole = RunProcess(curl, {});
            fetchedWhole = true;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Programs().empty() && !fetchedWhole && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto started = std::chrono::steady_clock::now();
        while (!fetchedWhole && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double runMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        first.join();
        ASSERT_EQ(whole.exitStatus, 0) << whole.err;
        ASSERT_EQ(whole.out.compare(0, 4, "200 "), 0) << whole.out;
        // Spread over the run, whatever the build's speed, and close
        // together at its end, where a held page is written; then, until a
        // kill has come while the page was written, halfway between the
        // latest kill that left no page and the earliest that came too late.
        const double spread[] = {0.0,  0.16, 0.32, 0.48, 0.64, 0.8,  0.84, 0.86,
                                 0.88, 0.9,  0.92, 0.94, 0.96, 0.98, 1.0};
        const int kSpread = static_cast<int>(sizeof spread / sizeof spread[0]);
        double early = 0, late = runMs * 1.2;
        int written = 0; // kills while the page was written, this version
        for (int round = 0; round < kSpread + 12 && (round < kSpread || written == 0); ++round) {
            const int delay =
                static_cast<int>(round < kSpread ? runMs * spread[round] : (early + late) / 2);
            SCOPED_TRACE("killed " + std::to_string(delay) + " ms after its start");
            // The run before may still be ending (a server that has sent
            // all the length declared ends the response before the program
            // exits): only this request's program is killed.
            const auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!Programs().empty() && std::chrono::steady_clock::now() < quiet)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_TRUE(Programs().empty()) << "the program of the run before does not end";
            ProcessResult fetched;
            std::thread client([&] { fetched = RunProcess(curl, {}); });
            std::vector<pid_t> running;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while ((running = Programs()).empty() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            for (pid_t program : running)
                kill(program, SIGKILL);
            client.join();
            std::printf("%s %s, killed after %d ms: curl exit %d, %s (whole: %s)\n",
                        ServerName(GetParam()), version, delay, fetched.exitStatus,
                        fetched.out.c_str(), whole.out.c_str());
            ASSERT_FALSE(running.empty()) << "the program did not start";
            if (fetched.out == whole.out && fetched.exitStatus == 0) {
                late = std::min(late, static_cast<double>(delay));
            } else {
                ++cut;
                EXPECT_TRUE(fetched.exitStatus != 0 || fetched.out.compare(0, 4, "200 ") != 0)
                    << "a cut page taken for whole: " << fetched.out;
                if (fetched.out.compare(0, 4, "200 ") == 0)
                    ++written; // the body fell short of its length
                else
                    early = std::max(early, static_cast<double>(delay)); // no page yet
            }
            if (early >= late) // runs vary: widen again
                late = early + runMs * 0.1;
        }
        shortBodies += written;
    }
    EXPECT_GT(cut, 0) << "no page was cut: the kills came too late";
    EXPECT_GT(shortBodies, 0) << "no kill came while the program wrote its page";
}

INSTANTIATE_TEST_SUITE_P(Servers, KilledMidPage,
                         ::testing::Values(ServerKind::Lighttpd, ServerKind::Apache,
                                           ServerKind::Nginx),
                         NameOf);

} // namespace
