/*
 * orvak3 installed under one of the web servers the docs give a recipe
 * for, started for one test on a free port of 127.0.0.1 from the program's
 * snippet for it in web/ (the one that is installed), included from the
 * frame of a private server in web/frames/:
 *
 *   lighttpd  mod_cgi, web/lighttpd-orvak3.conf.in (through WebServer)
 *   Apache    httpd with mod_cgid, web/apache-orvak3.conf.in
 *   nginx     with fcgiwrap (several workers), web/nginx-orvak3.conf.in
 *
 * Apache and nginx get an installation of their own in a temporary folder:
 * the program in cgi/, the data source (database, odbcinst.ini, odbc.ini) in
 * data/, the search form in www/. Run as root, the servers and fcgiwrap run
 * their workers and the program as the system user www-data, to whom that
 * folder is handed; otherwise as the user running the test. Each server runs
 * in a process group of its own, which is emptied when the object goes away.
 */
#ifndef ORVAK_TEST_DEPLOYED_SERVER_H
#define ORVAK_TEST_DEPLOYED_SERVER_H

#include "server_group.h"
#include "server_process.h"
#include "web_server.h"

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

enum class ServerKind { Lighttpd, Apache, Nginx };

const char *ServerName(ServerKind kind);
// How GoogleTest shows a test's server.
inline void PrintTo(ServerKind kind, std::ostream *os) {
    *os << ServerName(kind);
}

// Thrown when a server cannot run on this machine at all (not installed);
// anything else that keeps it from starting is a failure.
struct ServerUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct DeploySettings {
    std::string sourceDir; // the checkout: web/ templates and run/ data source
    std::string program;   // the built orvak3
    int fcgiWorkers = 4;   // fcgiwrap -c, under nginx
    // When set, installed as cgi/orvak3 in the program's place, with the
    // program beside it as cgi/orvak3.bin (under Apache and nginx).
    std::string frontScript;
    // When set, the database the data source names, copied in place of the
    // sample one (run/orvak.db); under lighttpd the program is then copied
    // too, as under the others.
    std::string database;
};

class DeployedServer {
  public:
    DeployedServer(ServerKind kind, const DeploySettings &settings);
    ~DeployedServer();
    DeployedServer(const DeployedServer &) = delete;
    DeployedServer &operator=(const DeployedServer &) = delete;

    std::string BaseUrl() const;
    // What the servers and the program have written to their logs so far.
    std::string Log() const;
    // A folder the program's user may write into, empty at start.
    const std::string &ScratchDir() const { return scratchDir_; }
    // The folder the installed program lives in (its working folder under
    // Apache and fcgiwrap).
    const std::string &CgiDir() const { return cgiDir_; }
    // The folder the server keeps the temporary files of bodies and
    // responses in.
    std::string TempDir() const;
    // The program file the server runs for /cgi-bin/orvak3.
    std::string ProgramPath() const { return cgiDir_ + "/orvak3"; }

  private:
    void Install(const DeploySettings &settings);
    void StartApache();
    void StartNginx(const DeploySettings &settings);
    void WaitUntilListening(ServerProcess &child, int port);

    std::unique_ptr<WebServer> lighttpd_;
    std::string runDir_, cgiDir_, dataDir_, docRoot_, scratchDir_, logPath_;
    std::string webUser_; // the servers' workers' user
    int port_ = 0;
    ServerGroup servers_; // Apache, or fcgiwrap and nginx
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool dropPrivileges_ = false;
};

#endif
