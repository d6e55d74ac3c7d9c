/*
 * A real lighttpd for one test that serves the built orvak3 as a persistent
 * FastCGI responder: the configuration is filled from the checkout's
 * web/lighttpd-fastcgi.conf.in into a temporary run folder, lighttpd starts
 * and keeps the workers itself, and it listens on a free port of 127.0.0.1.
 * Everything lighttpd and the workers write to standard error is kept in a
 * log. The destructor stops lighttpd (which ends its workers) and removes the
 * folder. With it, a plain HTTP/1.0 client, one connection a request.
 */
#ifndef ORVAK_TEST_FASTCGI_SERVER_H
#define ORVAK_TEST_FASTCGI_SERVER_H

#include <string>
#include <sys/types.h>
#include <vector>

struct FastCgiSettings {
    std::string odbcSysIni; // folder of odbcinst.ini
    std::string odbcIni;    // odbc.ini with the data source ORVAK
    int workers = 1;
    long maxRequests = 0; // ORVAK_MAX_REQUESTS of the workers; 0 none
};

class FastCgiServer {
  public:
    // Starts lighttpd and returns once it accepts connections; throws
    // std::runtime_error with its messages when it does not start.
    explicit FastCgiServer(const FastCgiSettings &settings);
    ~FastCgiServer();
    FastCgiServer(const FastCgiServer &) = delete;
    FastCgiServer &operator=(const FastCgiServer &) = delete;

    int Port() const { return port_; }
    std::string Log() const;

    // The worker processes lighttpd runs now.
    std::vector<pid_t> Workers() const;

    // Stop lighttpd and wait for it; its workers are ended by it.
    void Stop();

  private:
    bool StartOnce(const FastCgiSettings &settings, const std::string &templateText);
    std::string runDir_, logPath_;
    pid_t pid_ = -1;
    int port_ = 0;
};

struct HttpReply {
    std::string error; // empty when a whole response arrived
    int status = 0;
    std::string headers; // the header lines as sent
    std::string body;
};

// GET `target` ("/cgi-bin/orvak3?...") on 127.0.0.1:`port`.
HttpReply HttpGet(int port, const std::string &target);
// POST `body` with the given Content-Type (none when empty).
HttpReply HttpPost(int port, const std::string &target, const std::string &body,
                   const std::string &contentType);

#endif
