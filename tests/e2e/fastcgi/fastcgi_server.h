/*
 * A real lighttpd for one test that serves the built orvak3 as a persistent
 * FastCGI responder: the program's snippet web/lighttpd-orvak3-fastcgi.conf.in
 * and the frame around it (web/frames/lighttpd.conf.in) are filled into a
 * temporary run folder, lighttpd starts
 * multiwatch, which starts and keeps the workers, and it listens on a free
 * port of 127.0.0.1. Everything lighttpd, multiwatch and the workers write to
 * standard error is kept in a log. The destructor stops lighttpd (which ends
 * the workers) and removes the folder.
 *
 * RecipeSite is the documented other persistent-mode recipe: the workers run
 * from the service unit web/orvak3-fastcgi.service.in (its multiwatch
 * command line, on a unix socket that spawn-fcgi binds as systemd's socket
 * unit would) behind nginx (the snippet
 * web/nginx-orvak3-fastcgi.conf.in) or Apache httpd with mod_proxy_fcgi
 * (web/apache-orvak3.conf.in with ORVAK3_FASTCGI defined), each the
 * snippet that is installed, in the frame of web/frames/.
 */
#ifndef ORVAK_TEST_FASTCGI_SERVER_H
#define ORVAK_TEST_FASTCGI_SERVER_H

#include "fill_template.h"
#include "http_client.h"
#include "server_group.h"
#include "server_process.h"

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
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

    // The worker processes that run now under lighttpd.
    std::vector<pid_t> Workers() const;

    // Stop lighttpd and wait for it; its workers are ended by it, and what
    // is left of them after a grace period is killed.
    void Stop();

  private:
    bool StartOnce(const FastCgiSettings &settings);
    std::string runDir_, logPath_;
    ServerProcess server_;
    int port_ = 0;
};

// The front server of a RecipeSite (HAProxy from
// web/haproxy-orvak3-fastcgi.cfg.in, with its FastCGI defaults).
enum class Front { Nginx, Apache, HAProxy };

// Thrown when a recipe cannot run on this machine at all (a server or tool
// is not installed); anything else that keeps it from starting is a failure.
struct RecipeUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct RecipeSettings {
    Front front = Front::Nginx;
    std::string database;    // the SQLite database to serve (copied)
    std::string odbcInstIni; // odbcinst.ini text naming the driver "SQLite3"
    int workers = 4;
    long maxRequests = 0;     // ORVAK_MAX_REQUESTS of the workers; 0 none
    long holdPage = 0;        // ORVAK_HOLD_PAGE of the workers; 0 none
    bool apacheReuse = false; // Apache keeps its connections (ORVAK3_FASTCGI_REUSE)
};

// The program, its data source and the search form installed in a temporary
// folder (handed to www-data when run as root, as the documented recipes run
// the workers and the servers as www-data), the workers started from the
// service unit's command line and environment, and the front server from its
// template on a free port of 127.0.0.1. Each runs in a process group of its
// own, which the destructor stops and empties before it removes the folder.
class RecipeSite {
  public:
    // Returns once the front server accepts connections.
    explicit RecipeSite(const RecipeSettings &settings);
    ~RecipeSite();
    RecipeSite(const RecipeSite &) = delete;
    RecipeSite &operator=(const RecipeSite &) = delete;

    int Port() const { return port_; }
    // What the workers' pool and the front server have logged so far.
    std::string Log() const;
    // The workers that run now.
    std::vector<pid_t> Workers() const;
    // The process the service unit starts (multiwatch, in spawn-fcgi's
    // place), as systemd knows it ($MAINPID).
    pid_t MainPid() const;
    // The folder of the data source: odbc.ini, odbcinst.ini, orvak.db.
    const std::string &DataDir() const { return dataDir_; }

  private:
    void Install(const RecipeSettings &settings);
    void StartPool(const RecipeSettings &settings);
    void StartNginx();
    void StartApache(bool reuse);
    void StartHaproxy();
    void StartFront(const char *name, const std::function<std::vector<std::string>()> &configure);

    std::string dir_, program_, dataDir_, docRoot_, socket_, logPath_;
    std::string user_; // the workers' and the servers' user
    int port_ = 0;
    ServerGroup servers_; // the pool first, then the front server
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool dropPrivileges_ = false;
};

// The pieces RecipeSite is made of, for a test that puts a site of its own
// together.

// Whom the documented recipes run the workers and servers as: www-data when
// the test runs as root (`dropPrivileges` set), else the test's own user.
RunAs RecipeUser(bool &dropPrivileges);
// A service unit's Environment= settings and its ExecStart= command line
// (with ${NAME} replaced as systemd replaces it).
void ReadServiceUnit(const std::string &unit, std::vector<std::string> &env,
                     std::vector<std::string> &argv);
// `name`'s value in `env`, replaced or added.
void SetEnvironment(std::vector<std::string> &env, const std::string &name,
                    const std::string &value);

// The service unit web/orvak3-fastcgi.service.in filled in for a test.
struct FastCgiUnitSettings {
    std::string cgiDir;     // folder of the program
    std::string user;       // the workers' user and group
    int workers = 1;        // ORVAK_WORKERS
    std::string odbcSysIni; // folder of odbcinst.ini
    std::string odbcIni;    // odbc.ini with the data source ORVAK
    // spawn-fcgi's options for the socket it binds in systemd's place:
    // -s PATH -M MODE -U USER -G GROUP, or -a ADDRESS -p PORT -b BACKLOG.
    std::vector<std::string> listen;
};
// The command line that runs the unit's ExecStart as systemd would on its
// socket: spawn-fcgi binds the socket (`listen`), hands it over as standard
// input and changes to the unit's user; `env` gets the unit's environment.
std::vector<std::string> ServiceUnitCommand(const FastCgiUnitSettings &unit,
                                            std::vector<std::string> &env);

// nginx.conf for a test: in the foreground, four worker processes, the pid
// file, the error log (logs/nginx-error.log) and temporary files under `dir`,
// worker processes as `user` unless it is empty, and `httpLines` in the
// http { } block (the site's include and the access log).
std::string NginxTestConfig(const std::string &dir, const std::string &user,
                            const std::string &httpLines);

// The orvak3 processes that run `program` below `ancestor` (its children and
// their children).
std::vector<pid_t> ProgramProcesses(const std::string &program, pid_t ancestor);

#endif
