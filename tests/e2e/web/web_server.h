/*
 * A real lighttpd serving orvak3 for one test: the program's snippet
 * (web/lighttpd-orvak3.conf.in) and the frame around it
 * (web/frames/lighttpd.conf.in) are filled into a temporary run folder, it
 * listens on a free port of 127.0.0.1 chosen at start, and it is stopped and
 * its folder removed when the object goes away. Everything lighttpd and the
 * program write to standard error is kept for the test's failure report.
 */
#ifndef ORVAK_TEST_WEB_SERVER_H
#define ORVAK_TEST_WEB_SERVER_H

#include "server_process.h"

#include <string>

// What the templates need beside the port and the run folder.
struct WebServerSettings {
    std::string lighttpd;     // the lighttpd executable
    std::string documentRoot; // web/, which also serves the form at /orvak3/
    std::string program;      // the program served at /cgi-bin/orvak3, named orvak3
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
    // The run folder, which is also lighttpd's folder of temporary files.
    const std::string &RunDir() const { return runDir_; }
    // What lighttpd and the CGI program have written to standard error so far.
    std::string Log() const;

  private:
    bool StartOnce(const WebServerSettings &settings);
    void Stop();

    std::string runDir_;
    std::string logPath_;
    ServerProcess server_;
    int port_ = 0;
};

#endif
