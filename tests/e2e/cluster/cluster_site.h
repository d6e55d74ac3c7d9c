/*
 * The documented recipe for more than one machine, on loopback: several pools
 * of persistent workers, each the service unit's spawn-fcgi and multiwatch
 * listening on an address of its own (127.0.0.2, 127.0.0.3, ... stand for
 * the app hosts), and nginx in front of them from web/nginx-upstream.conf.in
 * on a free port of 127.0.0.1. Each pool has an odbc.ini of its own, so one
 * pool's data source can be broken while the others' work.
 *
 * The program, the ini files and the search form are installed in a
 * temporary folder (handed to www-data when the test runs as root, as the
 * recipes run the workers and nginx). nginx writes an access log of the
 * status each try got from which pool, so a test sees a request move.
 */
#ifndef ORVAK_TEST_CLUSTER_SITE_H
#define ORVAK_TEST_CLUSTER_SITE_H

#include "server_process.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// The front server before the pools.
enum class FrontServer {
    nginx,      // web/nginx-upstream.conf.in
    nginxQueue, // the same without max_conns: the pools' backlogs queue
    haproxy,    // web/haproxy-upstream.cfg.in
};

struct ClusterSettings {
    FrontServer front = FrontServer::nginx;
    std::string odbcInstIni;              // odbcinst.ini text
    std::vector<std::string> odbcIni;     // one pool a text, each with the DSN ORVAK
    int workers = 2;                      // each pool's workers, and nginx's max_conns
    int backlog = 4;                      // spawn-fcgi's listen backlog (-b)
    bool errorStatus = true;              // ORVAK_ERROR_STATUS=1 in the workers' environment
    long statementTimeout = 4;            // ORVAK_STATEMENT_TIMEOUT, below nginx's read timeout
    std::vector<std::string> environment; // more NAME=value settings of the workers
};

// One request as the front server logged it.
struct AccessEntry {
    int status = 0;             // what the client got
    std::string upstreamStatus; // nginx: one status a try, "503, 200" for a request
                                // moved once; HAProxy: "retried, " and the last status
    std::string upstreamAddr;   // nginx: one pool a try; HAProxy: the last pool
};

class ClusterSite {
  public:
    // Returns once every pool has its workers and the front server accepts
    // connections; throws RecipeUnavailable when it, spawn-fcgi or multiwatch is not
    // installed, std::runtime_error when anything else keeps it from
    // starting.
    explicit ClusterSite(const ClusterSettings &settings);
    ~ClusterSite();
    ClusterSite(const ClusterSite &) = delete;
    ClusterSite &operator=(const ClusterSite &) = delete;

    int Port() const { return port_; }
    size_t Pools() const { return pools_.size(); }
    // "address:port" of a pool, as nginx names it.
    std::string PoolName(size_t pool) const;
    // The workers a pool runs now.
    std::vector<pid_t> Workers(size_t pool) const;

    // SIGKILL to the pool's multiwatch and its workers at once, as a crash of
    // the whole pool; its socket goes with them.
    void KillPool(size_t pool);
    // Start a killed pool again, as its supervisor does; returns once its
    // workers run.
    void RestartPool(size_t pool);

    // Every log so far: each pool's, nginx's error log (where the workers'
    // failure lines arrive) and the access log.
    std::string Log() const;
    std::vector<AccessEntry> AccessLog() const;

  private:
    struct Pool {
        std::string address, iniPath;
        int port = 0;
        std::unique_ptr<ServerProcess> server; // while it runs
    };
    void Install(const ClusterSettings &settings);
    bool StartPool(Pool &pool, bool retryPort);
    void StartNginx();
    void StartHaproxy();
    void StopAll();

    ClusterSettings settings_;
    std::string dir_, program_, dataDir_, docRoot_;
    std::string user_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool dropPrivileges_ = false;
    std::vector<Pool> pools_;
    ServerProcess front_;
    int port_ = 0;
};

#endif
