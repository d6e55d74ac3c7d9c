/*
 * Starts a web server for each test and checks its log when the test ends. SetUp needs the
 * prepared odbc.ini, then gives this process and the server the same ODBC paths. TearDown reads
 * the log before it releases the server.
 */
#include "served_checkout.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

void ServedCheckout::SetUp() {
    const std::string top = ORVAK_SOURCE_DIR;
    const std::string runDir = top + "/run";
    const std::string odbcIni = runDir + "/odbc.ini";
    ASSERT_TRUE(std::filesystem::exists(odbcIni))
        << odbcIni << " is missing: scripts/setup prepares the data source ORVAK";
    setenv("ODBCSYSINI", runDir.c_str(), 1);
    setenv("ODBCINI", odbcIni.c_str(), 1);

    WebServerSettings settings;
    settings.lighttpd = ORVAK_LIGHTTPD;
    settings.documentRoot = top + "/web";
    settings.program = ORVAK_PROGRAM;
    settings.odbcSysIni = runDir;
    settings.odbcIni = odbcIni;
    try {
        // A constructor that throws leaves server_ null, and the fatal failure keeps the test body
        // from running.
        server_ = std::make_unique<WebServer>(settings);
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
}

void ServedCheckout::TearDown() {
    // GoogleTest calls TearDown even after a fatal failure in SetUp.
    if (!server_)
        return;
    const std::string log = server_->Log();
    // The served program's standard error ends up here, so a sanitizer
    // report from a sanitized build would otherwise go unseen.
    for (const char *report : {"runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer"})
        EXPECT_EQ(log.find(report), std::string::npos) << "the served program reported: " << report;
    // Asked after the scan, so a sanitizer report also gets the log printed.
    if (HasFailure())
        std::cerr << "lighttpd and CGI messages:\n" << log << "\n";
    server_.reset();
}

std::string ServedCheckout::Url(const std::string &path) const {
    return server_->BaseUrl() + path;
}
