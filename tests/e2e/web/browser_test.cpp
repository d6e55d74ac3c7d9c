// The served listing as a browser renders it: headless Chromium loads the
// page from lighttpd and the rendered DOM must hold the table the page means.
#include "expected_customers.h"
#include "page_scan.h"
#include "process.h"
#include "served_checkout.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

// `name` as an executable on PATH, or empty.
std::string FindOnPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty())
            continue;
        std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

// The browser: the CHROMIUM setting when given, else chromium on PATH.
std::string FindChromium() {
    if (const char *setting = std::getenv("CHROMIUM"); setting && *setting)
        return setting;
    for (const char *name : {"chromium", "chromium-browser"})
        if (std::string found = FindOnPath(name); !found.empty())
            return found;
    return std::string();
}

// The DOM that Chromium builds for `url`, serialised; a fresh profile each
// time, and a time limit so that a stuck browser fails the test instead of
// hanging it.
ProcessResult DumpDom(const std::string &chromium, const std::string &url,
                      const std::string &home) {
    std::vector<std::string> argv = {FindOnPath("timeout"),
                                     "--kill-after=10",
                                     "120",
                                     chromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--no-proxy-server",
                                     "--user-data-dir=" + home + "/profile"};
    if (geteuid() == 0)
        argv.push_back("--no-sandbox"); // the sandbox refuses to run as root
    argv.push_back("--dump-dom");
    argv.push_back(url);
    const char *path = std::getenv("PATH");
    Environment env = {{"PATH", path ? path : "/usr/bin:/bin"},
                       {"HOME", home},
                       {"XDG_CONFIG_HOME", home + "/config"},
                       {"XDG_CACHE_HOME", home + "/cache"}};
    return RunProcess(argv, env);
}

using BrowserListing = ServedCheckout;

TEST_F(BrowserListing, RendersOneRowOfFourCellsPerCustomer) {
    const std::string chromium = FindChromium();
    if (chromium.empty())
        GTEST_SKIP() << "Chromium not found: install the Debian package chromium or set CHROMIUM "
                        "to the browser";
    ASSERT_FALSE(FindOnPath("timeout").empty()) << "timeout (coreutils) is not on PATH";

    struct Case {
        const char *name;
        std::string query;
        std::string title;
        std::string state;
    };
    const std::vector<Case> cases = {
        {"every customer", "", "Customer Listing - State=[All]  OrderBy=[Default]", ""},
        {"one state, sorted", "?State=WA&OrderBy=City", "Customer Listing - State=WA  OrderBy=City",
         "WA"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = MakeTempDir();
        ProcessResult browser = DumpDom(chromium, Url("/cgi-bin/orvak3" + c.query), home);
        RemoveTree(home);
        ASSERT_EQ(browser.exitStatus, 0) << "signal " << browser.signal << "\n" << browser.err;

        const std::string &dom = browser.out;
        EXPECT_EQ(TitleOf(dom), c.title);
        std::vector<std::vector<std::string>> expected = ExpectedListing(c.state, "");
        ASSERT_FALSE(expected.empty());
        std::vector<TableRow> rows = TableRows(dom);
        ASSERT_EQ(rows.size(), expected.size() + 1) << dom;
        EXPECT_EQ(rows[0].headerCells, 4);
        EXPECT_EQ(rows[0].dataCells, 0);
        EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"Company", "Last", "First", "State"}));
        std::vector<std::vector<std::string>> shown;
        for (size_t i = 1; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].headerCells, 0) << "row " << i;
            EXPECT_EQ(rows[i].dataCells, 4) << "row " << i;
            shown.push_back(rows[i].cells);
        }
        // Every value renders as the text the data source holds.
        std::sort(shown.begin(), shown.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shown, expected);
    }
}

} // namespace
