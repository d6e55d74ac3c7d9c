/*
 * A real lighttpd serving orvak3 for one test: its configuration is filled
 * from the checkout's web/lighttpd.conf.in into a temporary run folder, it
 * listens on a free port of 127.0.0.1 chosen at start, and it is stopped and
 * its folder removed when the object goes away. Everything lighttpd and the
 * program write to standard error is kept for the test's failure report.
 */
#ifndef ORVAK_TEST_WEB_SERVER_H
#define ORVAK_TEST_WEB_SERVER_H

#include "fill_template.h"
#include "server_process.h"

#include <string>

// What the template needs beside the port and the run folder.
struct WebServerSettings {
    std::string lighttpd;     // the lighttpd executable
    std::string templatePath; // web/lighttpd.conf.in
    std::string documentRoot; // web/
    std::string program;      // the CGI program served at /cgi-bin/orvak3
    std::string odbcSysIni;   // folder of odbcinst.ini
    std::string odbcIni;      // odbc.ini with the data source ORVAK
};

class WebServer {
  public:
    // Starts lighttpd and returns once it accepts connections; throws
    // std::runtime_error with lighttpd's messages when it does not start.
    explicit WebServer(const WebServerSettings &settings);
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>"; append a path that starts with '/'.
    std::string BaseUrl() const;
    // What lighttpd and the CGI program have written to standard error so far.
    std::string Log() const;

  private:
    bool StartOnce(const WebServerSettings &settings, const std::string &templateText);
    void Stop();

    std::string runDir_;
    std::string logPath_;
    ServerProcess server_;
    int port_ = 0;
};

#endif
