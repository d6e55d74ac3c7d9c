/*
 * The database servers of a run: one PostgreSQL and one MariaDB server of
 * the bench's own (the test support's), each started on first use and
 * loaded with the generated customers a database per size, on loopback
 * only, and removed when the run ends. The programs log in to PostgreSQL
 * with a password made for the run (SCRAM), as on a deployed server. PostgreSQL serves the FastCGI,
 * the nginx and the scale rows alike.
 */
#ifndef ORVAK_BENCH_DATABASE_SERVERS_H
#define ORVAK_BENCH_DATABASE_SERVERS_H

#include "bench.h"
#include "mariadb_server.h"
#include "postgres_server.h"
#include "stats.h"

#include <sys/types.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

// The psqlODBC settings measured: the documented first, then the others
// beside it. One setting a word.
struct PgSetting {
    const char *id;
    const char *settings;
};
extern const PgSetting PG_SETTINGS[4];

class DatabaseServers {
  public:
    explicit DatabaseServers(const Bench &bench) : m_bench(bench) {}
    ~DatabaseServers();
    DatabaseServers(const DatabaseServers &) = delete;
    DatabaseServers &operator=(const DatabaseServers &) = delete;

    // The PostgreSQL database holding `customers` customers (loaded on
    // first use), its port, and an odbc.ini naming it ORVAK with the
    // psqlODBC settings given (one a word), written to `file`: with the
    // programs' login and its password, or (a listing to a file, one login
    // a run, as the scale rows have always measured it) the trusted
    // administrator's.
    std::string PostgresDatabase(long customers);
    int PostgresPort();
    // The programs' login, as PDO pgsql's "user=...;password=...".
    std::string PostgresLogin();
    void WritePostgresIni(long customers, const std::string &settings, const std::string &file,
                          bool withPassword = true);

    // CPU milliseconds of the PostgreSQL server so far: the postmaster's
    // own and reaped, and its live processes' own (from /proc/PID/stat);
    // or every thread's of the postmaster and its live processes
    // (schedstat). Missing when the server does not run.
    Figure PostgresStatCpuMs() const;
    Figure PostgresSchedCpuMs() const;

    // The MariaDB database holding `customers` customers, and odbc.ini
    // texts for orvak3 and for the bare loop (whose SQL is standard).
    std::string MariadbDatabase(long customers);
    std::string MariadbIni(long customers, bool forFloor);

    void StopMariadb();

  private:
    PostgresServer &Postgres();
    MariadbServer &Mariadb();
    pid_t Postmaster() const;

    const Bench &m_bench;
    std::unique_ptr<PostgresServer> m_postgres;
    std::unique_ptr<MariadbServer> m_mariadb;
    std::set<long> m_pgLoaded, m_mariaLoaded;
    std::string m_password; // the programs' PostgreSQL login's, made for the run
};

#endif
