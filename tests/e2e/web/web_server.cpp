/*
 * Validates the settings, writes two configuration files into a temporary folder and tries to
 * start lighttpd on a free port. The program's snippet is written once, but the main configuration
 * is rewritten by StartOnce at each attempt because it holds the port. So port_ is settled only
 * when the constructor returns. A failing constructor and the destructor both stop the server
 * before removing the folder that holds its configuration and log.
 */
#include "web_server.h"

#include "fill_template.h"
#include "loopback.h"
#include "process.h"

#include <filesystem>
#include <stdexcept>

namespace {

constexpr int kStartAttempts = 5;
constexpr double kStartSeconds = 15;
constexpr double kStopSeconds = 5;

// lighttpd takes every value inside double quotes.
void CheckQuotable(const std::string &value) {
    // A quote would end the value early, and a backslash or line break would alter it. The
    // lighttpd path needs no such check, as it goes into argv and not into a file.
    if (value.find_first_of("\"\\\n") != std::string::npos)
        throw std::runtime_error("cannot write '" + value + "' into the lighttpd configuration");
}

} // namespace

WebServer::WebServer(const WebServerSettings &settings) {
    if (settings.lighttpd.empty())
        throw std::runtime_error("lighttpd was not found when the tests were configured");
    const std::filesystem::path program(settings.program);
    if (program.filename() != "orvak3")
        throw std::runtime_error("the snippet serves a program named orvak3, not " +
                                 settings.program);
    for (const std::string *value :
         {&settings.documentRoot, &settings.program, &settings.odbcSysIni, &settings.odbcIni})
        CheckQuotable(*value);

    runDir_ = MakeTempDir();
    logPath_ = runDir_ + "/lighttpd.log";
    try {
        CheckQuotable(runDir_);
        WriteFileBytes(runDir_ + "/orvak3.conf",
                       FillTemplate("web/lighttpd-orvak3.conf.in",
                                    {{"ORVAK_WWW_DIR", settings.documentRoot},
                                     {"ORVAK_CGI_DIR", program.parent_path().string()},
                                     {"ORVAK_ODBCSYSINI", settings.odbcSysIni},
                                     {"ORVAK_ODBCINI", settings.odbcIni}}));
        // Only a start that ended early is tried again; a timeout leaves StartOnce as an exception
        // and ends the loop at once.
        for (int attempt = 0; attempt < kStartAttempts; ++attempt)
            if (StartOnce(settings))
                return;
        throw std::runtime_error("lighttpd did not start:\n" + Log());
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the cleanup is
        // repeated here. Log() was already read into the message before its file goes.
        Stop();
        RemoveTree(runDir_);
        throw;
    }
}

WebServer::~WebServer() {
    Stop();
    RemoveTree(runDir_);
}

std::string WebServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string WebServer::Log() const {
    return ReadFileBytes(logPath_);
}

// One start on a fresh port: false when lighttpd ended before it listened
// (most likely the port was taken meanwhile).
bool WebServer::StartOnce(const WebServerSettings &settings) {
    port_ = FreeLoopbackPort(); // lighttpd cannot be given port 0
    if (port_ == 0)
        throw std::runtime_error("no free loopback port");
    const std::string conf = runDir_ + "/lighttpd.conf";
    WriteFileBytes(conf, FillFrame("lighttpd", {port_, settings.documentRoot, runDir_,
                                                runDir_ + "/orvak3.conf"}));

    ServerOptions options;
    options.name = "lighttpd";
    // With -D lighttpd stays in the foreground, so the process started here is the server itself.
    options.argv = {settings.lighttpd, "-D", "-f", conf};
    options.logPath = logPath_;
    server_.Start(options);
    try {
        server_.WaitReady([this] { return AcceptsTcp("127.0.0.1", port_); }, kStartSeconds);
        return true;
    } catch (const ServerStartError &e) {
        // Most likely the port was taken meanwhile.
        if (e.ended)
            return false;
        throw;
    }
}

void WebServer::Stop() {
    server_.Stop(kStopSeconds);
}
