/*
 * php-fpm for the PHP rows: one static pool of --fcgi-workers workers on a
 * socket in the run folder, with the distribution's php.ini (OPcache on),
 * serving bench/list.php.
 */
#ifndef ORVAK_BENCH_PHP_FPM_H
#define ORVAK_BENCH_PHP_FPM_H

#include "bench.h"
#include "web_servers.h"

#include <string>
#include <vector>

class PhpFpm {
  public:
    PhpFpm(const Bench &bench, const std::string &run) : m_bench(bench), m_run(run) {}
    void Start();
    std::string Socket() const { return m_run + "/php-fpm.sock"; }
    std::vector<pid_t> Workers() const;

  private:
    const Bench &m_bench;
    std::string m_run;
    ServerProcess m_server;
};

#endif
