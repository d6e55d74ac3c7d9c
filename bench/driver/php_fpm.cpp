/*
 * Finds a php-fpm binary, writes its configuration from a template and starts it as a server on a
 * Unix socket. Start has to come before Workers, which reads the children of the started process.
 */
#include "php_fpm.h"

#include "proc_stats.h"

#include <glob.h>
#include <unistd.h>

void PhpFpm::Start() {
    std::string fpm;
    glob_t found;
    if (glob("/usr/sbin/php-fpm*", 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            // glob sorts its matches, so the last executable one in name order wins: php-fpm8.4
            // over php-fpm8.2.
            if (access(found.gl_pathv[i], X_OK) == 0)
                fpm = found.gl_pathv[i];
        }
        globfree(&found);
    }
    if (fpm.empty())
        Fail("no php-fpm (Debian package php-fpm) found");
    std::string poolUser = "; the pool runs as the user who started the bench";
    // php-fpm refuses a pool running as root by default, so root hands the pool to www-data, whose
    // read access to the database is tested first.
    if (geteuid() == 0) {
        poolUser = "user = www-data";
        if (RunProcess({"/usr/sbin/runuser", "-u", "www-data", "--", "/usr/bin/test", "-r",
                        m_bench.SqliteDb(100)},
                       {})
                .exitStatus != 0)
            Fail("www-data, php-fpm's pool user, cannot read " + m_bench.SqliteDb(100));
    }
    std::string conf = m_run + "/php-fpm.conf";
    WriteFileBytes(conf, FillTemplateFile(m_bench.top + "/bench/php-fpm.conf.in",
                                          {{"ORVAK_RUN_DIR", m_run},
                                           {"ORVAK_FASTCGI_WORKERS",
                                            std::to_string(m_bench.options.fcgiWorkers)},
                                           {"ORVAK_DATABASE", m_bench.SqliteDb(100)},
                                           {"ORVAK_POOL_USER", poolUser},
                                           {"ORVAK_PGPASSFILE", "/dev/null"}}));
    // A socket file left by an earlier run would block the bind.
    unlink(Socket().c_str());
    std::string problem;
    // -F keeps php-fpm in the foreground, so the started process stays the master and the parent
    // of the workers.
    if (!StartServer(
            m_server, "php-fpm", {fpm, "-F", "-y", conf}, m_run + "/php-fpm-stderr.log",
            [this] { return AcceptsUnix(Socket()); }, problem))
        Fail("php-fpm did not start: " + problem);
}

std::vector<pid_t> PhpFpm::Workers() const {
    return ChildrenOf(m_server.pid());
}
