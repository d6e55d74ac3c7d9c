/*
 * What the database fault tests share: the built program run under a
 * watchdog, the pages a fault must give, PostgreSQL data sources of a
 * test's server, and the persistent worker's requests and its clean end.
 */
#ifndef ORVAK_TEST_DBFAULTS_SUPPORT_H
#define ORVAK_TEST_DBFAULTS_SUPPORT_H

#include "listing_support.h"
#include "persistent_worker.h"
#include "postgres_server.h"
#include "process.h"

#include <string>
#include <vector>

// Far beyond what any fault here may take; a run still going is a hang.
extern const int WATCHDOG_SECONDS;

// How every "Error" page starts, CGI header included.
extern const std::string ERROR_HEAD;

struct WatchedRun {
    ProcessResult result;
    bool hung = false;
};

// Run the program with `env`; the watchdog kills it when it takes too long.
WatchedRun RunWatched(const Environment &env);

// The ORVAK section for psqlODBC on a server of 127.0.0.1 at `port`, as
// user orvak, streaming (UseDeclareFetch=1); `extra` lines follow.
std::string PostgresDsn(int port, const std::string &extra = std::string());
void UsePostgres(const DataSourceFolder &folder, int port, const std::string &extra = "");

// The checks every fault shares: no hang, status 0, nothing on standard
// error and a complete error page.
void ExpectErrorPage(const WatchedRun &run);

// Whether `out` is a whole "Error" page, CGI header included.
bool IsWholeErrorPage(const std::string &out);

// The request parameters of a GET: the CGI environment without the data
// source settings, which a worker takes from its own environment.
Environment RequestParams(const DataSourceFolder &source, const std::string &query);

// The CGI run's page for `query`, run as the worker's user.
std::string CgiPage(const DataSourceFolder &source, const std::string &query,
                    const std::vector<std::string> &asWorker);

// End the workers and check what their log must not hold.
void ExpectCleanEnd(PersistentWorker &worker);

// The process ids of the server's client backends other than the asking one.
std::vector<long> ClientBackends(const PostgresServer &server);

// What a test of a private PostgreSQL through psqlODBC lacks on this
// machine (the driver, or the server's programs), or empty.
std::string PostgresMissing();

#endif
