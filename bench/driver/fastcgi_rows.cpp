// The same 100-row listing through lighttpd's mod_fastcgi at each load of
// --fcgi-loads: orvak3 persistent on SQLite and on PostgreSQL (bin-path
// workers), the PHP page under php-fpm, the bare ODBC loop persistent (a
// row and a block of 100 rows per fetch), a responder writing the page as
// a fixed text (the ceiling), and orvak3 as CGI on SQLite and PostgreSQL
// (the baseline of the persistent rows). CPU per request is the program's
// own under load, from /proc/PID/stat.

#include "database_servers.h"
#include "http_client.h"
#include "page.h"
#include "php_fpm.h"
#include "proc_stats.h"
#include "profile.h"
#include "row_groups.h"
#include "web_servers.h"
#include "wrk_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace {

// The id is more than a key: its beginning and its ending choose the executable, the page check,
// the CPU reading and the ratios below, so a new id must not share a prefix with a row it does not
// behave like. The url is relative to the document root.
struct FcgiProgram {
    std::string id, label, url;
};

// The order here is the order of the rows in the table and the starting order of the first round.
const std::vector<FcgiProgram> PROGRAMS = {
    {"fixed", "fixed-page FastCGI responder (ceiling)", "fixed.fcgi"},
    {"php_fpm", "PHP (php-fpm, PDO SQLite, OPcache)", "list.php"},
    {"floor_fcgi", "floor ODBC persistent (bare C loop, SQLite)", "floor.fcgi"},
    {"floor_fcgi_block", "floor ODBC persistent, block fetch of 100 rows", "floor-block.fcgi"},
    {"orvak3_fcgi", "orvak3 persistent, SQLite", "orvak3.fcgi"},
    {"orvak3_fcgi_pg", "orvak3 persistent, PostgreSQL", "pg/orvak3.fcgi"},
    {"orvak3_cgi", "orvak3 CGI, SQLite", "orvak3.cgi"},
    {"orvak3_cgi_pg", "orvak3 CGI, PostgreSQL", "pg/orvak3.cgi"}};

// The id must be one of PROGRAMS, as the result of the search is dereferenced without a test for
// the end.
const FcgiProgram &ById(const std::string &id) {
    return *std::find_if(PROGRAMS.begin(), PROGRAMS.end(),
                         [&](const FcgiProgram &p) { return p.id == id; });
}

bool Persistent(const std::string &id) {
    // Ten characters cover both orvak3_cgi and orvak3_cgi_pg, while orvak3_fcgi already differs at
    // the eighth. The rest, php_fpm and fixed among them, count as persistent.
    return id.compare(0, 10, "orvak3_cgi") != 0;
}

} // namespace

// Works in a fixed order: publish the programs under one document root, take the reference page
// from a direct CGI run, try the persistent orvak3 rows one at a time, then start the lighttpd
// that is measured. The load runs and the memory readings need its workers alive, so the server
// stops after them and the table is built from the stored samples.
void FastcgiRows(const Bench &bench, DatabaseServers &servers, Table &table) {
    const Options &o = bench.options;
    const std::string run = bench.out + "/fcgi";
    const std::string lighttpd =
        FindProgram(std::getenv("LIGHTTPD") ? std::getenv("LIGHTTPD") : "lighttpd");
    if (lighttpd.empty())
        Fail("no lighttpd; set LIGHTTPD to its path");
    mkdir(run.c_str(), 0755);
    mkdir((run + "/www").c_str(), 0755);
    mkdir((run + "/www/pg").c_str(), 0755);
    for (const auto &link :
         {std::make_pair(bench.orvak3, "orvak3.cgi"), std::make_pair(bench.orvak3, "pg/orvak3.cgi"),
          std::make_pair(bench.top + "/bench/list.php", "list.php")}) {
        std::string path = run + "/www/" + link.second;
        // symlink fails on a path that exists, so a link left by an earlier run in the same folder
        // has to go first. With no link there, the failure of unlink does not matter.
        unlink(path.c_str());
        if (symlink(link.first.c_str(), path.c_str()) != 0)
            Fail("cannot link " + path);
    }
    const std::string pgIni = bench.out + "/odbc-pg.ini";
    servers.WritePostgresIni(100, PG_SETTINGS[0].settings, pgIni);

    // The page every program must serve: the CGI run's listing of the 100
    // customers; with its header, the fixed responder's page.
    Environment cgi = bench.OdbcEnvironment(bench.SqliteIni(100));
    cgi.insert({{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"}, {"QUERY_STRING", ""}});
    const std::string fixedPage = MustRun({bench.orvak3}, cgi, "orvak3 as CGI");
    WriteFileBytes(run + "/fixed-page.txt", fixedPage);
    const std::string reference = Body(fixedPage);
    // The later checks compare against this page, so it is itself checked first: a short reference
    // would let equally short pages pass.
    if (CountRows(reference) != 100)
        Fail("orvak3 did not list the 100 customers; see " + run + "/fixed-page.txt");

    PhpFpm php(bench, run);
    php.Start();

    // Holds just the two persistent orvak3 ids, which is why a lookup further down tests count()
    // first: an id that is absent was not in doubt.
    std::map<std::string, bool> available;
    std::map<std::string, size_t> bytes;
    ServerProcess server;
    int port = 0;
    std::string problem;
    // The parameter hides the outer port on purpose of order: the configuration is written while a
    // port is being tried, before the outer variable is set.
    auto configuration = [&](int port, const std::vector<std::string> &rows) {
        std::string text =
            FillTemplateFile(bench.top + "/bench/fastcgi-lighttpd.conf.in",
                             {{"ORVAK_DOCUMENT_ROOT", run + "/www"},
                              {"ORVAK_PORT", std::to_string(port)},
                              {"ORVAK_RUN_DIR", run},
                              {"ORVAK_FASTCGI_WORKERS", std::to_string(o.fcgiWorkers)},
                              {"ORVAK_FIXED_PROGRAM", bench.Program("fixed_page_fcgi")},
                              {"ORVAK_FIXED_PAGE", run + "/fixed-page.txt"},
                              {"ORVAK_ODBCSYSINI", bench.OdbcSysIni()},
                              {"ORVAK_ODBCINI_PG", pgIni},
                              {"ORVAK_ODBCINI", bench.SqliteIni(100)}});
        for (const std::string &id : rows) {
            const FcgiProgram &p = ById(id);
            // Matches floor_fcgi and floor_fcgi_block, which share one executable. FLOOR_ROWSET in
            // the environment makes the difference between them, and workers() later tells their
            // processes apart by it.
            bool floor = id.compare(0, 10, "floor_fcgi") == 0;
            text += FillTemplateFile(
                bench.top + "/bench/fastcgi-worker.conf.in",
                {{"ORVAK_URL", "/" + p.url},
                 {"ORVAK_PROGRAM",
                  floor ? bench.Program("floor_odbc_fcgi") : bench.persistentOrvak3},
                 {"ORVAK_RUN_DIR", run},
                 {"ORVAK_ROW", id},
                 {"ORVAK_FASTCGI_WORKERS", std::to_string(o.fcgiWorkers)},
                 {"ORVAK_ODBCSYSINI", bench.OdbcSysIni()},
                 {"ORVAK_ODBCINI", id == "orvak3_fcgi_pg" ? pgIni : bench.SqliteIni(100)},
                 {"ORVAK_EXTRA_ENV",
                  id == "floor_fcgi_block" ? ", \"FLOOR_ROWSET\" => \"100\"" : ""}});
        }
        return text;
    };
    // The configuration names the port, so it is written again for whichever port is offered. With
    // -D lighttpd stays in the foreground, so server.pid() is lighttpd itself and its workers are
    // found as that process's children. A port of 0 means it did not start, with the reason in
    // problem.
    auto start = [&](const std::vector<std::string> &rows) {
        std::string conf = run + "/lighttpd.conf";
        port = StartServerOnFreePort(
            server, "lighttpd", run + "/lighttpd.log",
            [&](int free) {
                WriteFileBytes(conf, configuration(free, rows));
                return std::vector<std::string>{lighttpd, "-D", "-f", conf};
            },
            problem);
        return port != 0;
    };
    auto check = [&](const FcgiProgram &p) {
        HttpReply reply = HttpGet(port, "/" + p.url);
        // Written before the reply is judged, so that a failed check leaves the reply to look at,
        // in the file the failure messages name.
        WriteFileBytes(run + "/check-" + p.id + ".txt", reply.error + reply.headers + reply.body);
        if (reply.status != 200)
            return false;
        const std::string &body = reply.body;
        // The size seen here is what the responses under load are held against, and what the table
        // shows.
        bytes[p.id] = body.size();
        if (CountRows(body) != 100)
            return false;
        // PHP and the floor loops put their own page around the listing, so just the table is
        // compared. The orvak3 rows and the fixed page must equal the reference byte for byte.
        bool ownFrame = p.id == "php_fpm" || p.id.compare(0, 10, "floor_fcgi") == 0;
        return ownFrame ? ListingTable(body) == ListingTable(reference) : body == reference;
    };

    // A persistent orvak3 row runs when lighttpd can keep the program as a
    // bin-path worker and it serves the listing.
    std::vector<std::string> rows = {"floor_fcgi", "floor_fcgi_block"};
    for (const char *id : {"orvak3_fcgi", "orvak3_fcgi_pg"}) {
        // Each is tried in a lighttpd of its own, so one that cannot run does not keep the other
        // or the floor rows from starting. When the start fails the check is skipped, as there is
        // no port to ask.
        available[id] = start({id}) && check(ById(id));
        server.Stop();
        if (available[id])
            rows.push_back(id);
        else
            Log(std::string("note: ") + id +
                ": not available (orvak3 does not serve the listing as a FastCGI responder)");
    }
    if (!start(rows))
        Fail("lighttpd did not start: " + problem);
    Log("FastCGI rows: lighttpd on 127.0.0.1:" + std::to_string(port) + ", " +
        std::to_string(o.fcgiWorkers) + " workers per program");
    std::vector<FcgiProgram> timed;
    for (const FcgiProgram &p : PROGRAMS) {
        // An unavailable orvak3 row is left out and later shown as such. A wrong page from a
        // program that should work ends the run instead.
        if (available.count(p.id) && !available[p.id])
            continue;
        if (!check(p))
            Fail(p.label + " served a wrong page; see " + run + "/check-" + p.id + ".txt");
        timed.push_back(p);
    }

    // The workers of a persistent program: lighttpd's children running its
    // executable with its data source, or php-fpm's pool.
    auto workers = [&](const std::string &id) {
        if (id == "php_fpm")
            return php.Workers();
        std::string exe = id == "fixed"                          ? bench.Program("fixed_page_fcgi")
                          : id.compare(0, 10, "floor_fcgi") == 0 ? bench.Program("floor_odbc_fcgi")
                                                                 : bench.persistentOrvak3;
        char resolved[4096];
        // Links in the path are resolved before it is compared with a process's executable. If
        // that fails, the path is compared as it stands.
        std::string want = realpath(exe.c_str(), resolved) ? resolved : exe;
        std::vector<pid_t> found;
        for (pid_t pid : ChildrenOf(server.pid())) {
            if (ExecutableOf(pid) != want)
                continue;
            std::string env = EnvironmentOf(pid);
            // The environment is a run of entries parted by NUL bytes, so an entry counts only at
            // the very start or right after a NUL. Without this, a variable whose name merely ends
            // in ODBCINI would match too.
            auto has = [&](const std::string &entry) {
                return env.find(std::string(1, '\0') + entry) != std::string::npos ||
                       env.compare(0, entry.size(), entry) == 0;
            };
            // The SQLite and PostgreSQL workers run the same executable and differ by data source.
            // The closing NUL makes the whole value match, so a path that only begins like the
            // wanted one is refused. For the floor loops the presence of FLOOR_ROWSET decides.
            bool match = id == "orvak3_fcgi"        ? has("ODBCINI=" + bench.SqliteIni(100) + '\0')
                         : id == "orvak3_fcgi_pg"   ? has("ODBCINI=" + pgIni + '\0')
                         : id == "floor_fcgi"       ? !has("FLOOR_ROWSET=")
                         : id == "floor_fcgi_block" ? has("FLOOR_ROWSET=")
                                                    : true;
            if (match)
                found.push_back(pid);
        }
        return found;
    };
    auto cpu = [&](const std::string &id) {
        // The id is captured by value because the returned function is called after cpu() has
        // returned, when its parameter is gone. The workers are looked up anew at each reading.
        return [&, id] {
            CpuReading reading;
            // A CGI process is gone once its request is done, so its time is read from lighttpd as
            // that of the children it reaped. Persistent programs are read from their workers.
            reading.programMs = Persistent(id) ? StatCpuMs(workers(id), true, true)
                                               : StatCpuMs({server.pid()}, false, true);
            // A missing figure, as when no PostgreSQL server runs, is passed on as -1.
            reading.serverMs = servers.PostgresStatCpuMs().value_or(-1);
            return reading;
        };
    };

    std::string loads;
    for (int c : o.fcgiLoads)
        loads += (loads.empty() ? "" : " ") + std::to_string(c);
    Log("FastCGI rows: wrk at " + loads + " connections, " + std::to_string(o.seconds) +
        "s per program, " + std::to_string(o.rounds) + " rounds");
    std::map<std::pair<std::string, int>, std::vector<WrkRound>> samples;
    for (int r = 0; r < o.rounds; ++r) {
        for (int c : o.fcgiLoads) {
            for (size_t i = 0; i < timed.size(); ++i) {
                // Rotates the order by one a round: with 8 programs, round 0 goes 0 to 7 and round
                // 1 goes 1 to 7 and then 0. No program keeps the place right after the same pause
                // or at the end.
                const FcgiProgram &p = timed[(i + r) % timed.size()];
                samples[{p.id, c}].push_back(
                    RunWrk(bench, "http://127.0.0.1:" + std::to_string(port) + "/" + p.url,
                           std::min(c, o.fcgiThreads), c, cpu(p.id)));
            }
        }
    }
    std::map<std::string, long> rss;
    for (const FcgiProgram &p : timed) {
        // Read after the load and before the server stops, as the peak can be had only from a
        // living process.
        if (Persistent(p.id))
            rss[p.id] = PeakRssKb(workers(p.id));
        for (int c : o.fcgiLoads) {
            CheckResponseSizes(samples[{p.id, c}], bytes[p.id], c, p.label);
            // The page again after the load: nothing carried over.
            if (!check(p))
                Fail(p.label + " served a wrong page after the load");
        }
    }
    // Profiling has load runs of its own, at the first load, after the samples are complete, so
    // its cost does not enter the figures.
    if (o.profile) {
        const int c = o.fcgiLoads[0];
        for (const char *id : {"orvak3_fcgi", "orvak3_fcgi_pg"}) {
            const FcgiProgram &p = ById(id);
            if (available[id])
                ProfileWorkers(bench, id, workers(id), [&] {
                    RunWrk(bench, "http://127.0.0.1:" + std::to_string(port) + "/" + p.url,
                           std::min(c, o.fcgiThreads), c);
                });
        }
    }
    server.Stop();

    for (int c : o.fcgiLoads) {
        auto rps = [&](const std::string &id) {
            // One figure a round, in round order, so the ratios below set programs against each
            // other within the same round.
            return PerRound(samples[{id, c}], &WrkRound::Rps);
        };
        const std::string workload = "FastCGI listing, " + std::to_string(c) + " conns";
        for (const FcgiProgram &p : PROGRAMS) {
            std::string label = p.label;
            if (Persistent(p.id))
                label += ", " + std::to_string(o.fcgiWorkers) + " workers";
            // Indexing the map gives an empty vector for a program that was not timed, and that
            // marks it as not available. The reference stays valid when rps() adds further keys,
            // since a std::map does not move its elements.
            const std::vector<WrkRound> &mine = samples[{p.id, c}];
            if (mine.empty()) {
                table.Add({workload, label, "100", "not available", "-", "-", "-", "-", "-", "-",
                           "-", "-",
                           p.id == "orvak3_fcgi"
                               ? ">= 1.3 x php-fpm not available; >= 0.8 x ceiling not available"
                           : p.id == "orvak3_fcgi_pg" ? ">= 10 x CGI on PostgreSQL not available"
                                                      : "-"});
                continue;
            }
            WrkSummary s = Summarise(mine);
            // Requests that failed would distort the rate, so a single error ends the run rather
            // than giving a row.
            if (s.errors > 0)
                Fail("wrk saw " + Fixed(s.errors, 0) + " errors for " + p.label + " at " +
                     std::to_string(c) + " connections");
            // A share of the fixed page's rate: 8,000 against 10,000 requests per second is 0.80,
            // which just meets the ceiling target of the persistent SQLite row.
            Figure ceiling = PairedRatio(rps(p.id), rps("fixed"));
            std::string ratio = "-", target = "-";
            if (p.id == "orvak3_fcgi") {
                Figure vsPhp = PairedRatio(rps(p.id), rps("php_fpm"));
                ratio = Fixed(vsPhp, 2) + " x php-fpm; " + Fixed(ceiling, 2) + " x ceiling; " +
                        Fixed(PairedRatio(rps(p.id), rps("floor_fcgi")), 2) + " x floor";
                target = Verdict(vsPhp, {Target::AtLeast, 1.3}) + "; " +
                         Verdict(ceiling, {Target::AtLeast, 0.8});
            } else if (p.id == "orvak3_fcgi_pg") {
                Figure vsCgi = PairedRatio(rps(p.id), rps("orvak3_cgi_pg"));
                ratio =
                    Fixed(vsCgi, 2) + " x CGI on PostgreSQL; " + Fixed(ceiling, 2) + " x ceiling";
                target = Verdict(vsCgi, {Target::AtLeast, 10});
            } else if (p.id != "fixed") {
                ratio = Fixed(ceiling, 2) + " x ceiling";
            }
            // Takes in the persistent and the CGI row on PostgreSQL. The length is tested first
            // because size() - 3 is unsigned and would wrap round for a shorter id.
            if (p.id.size() > 3 && p.id.compare(p.id.size() - 3, 3, "_pg") == 0)
                ratio += "; PostgreSQL server " + Fixed(s.serverCpuMs, 2) + " CPU ms/req";
            table.Add({workload, label, "100", Fixed(s.rps, 0), Fixed(s.p50Ms, 2),
                       Fixed(s.cpuMs, 2), "-", "-", "-", Megabytes(static_cast<double>(rss[p.id])),
                       std::to_string(bytes[p.id]), ratio, target});
        }
    }
}

// Built from the options the rows were run with, and from the same first psqlODBC setting their
// odbc.ini was written with, so the text follows the run.
std::string FastcgiNote(const Bench &bench) {
    const Options &o = bench.options;
    std::string loads;
    for (int c : o.fcgiLoads)
        loads += (loads.empty() ? "" : " ") + std::to_string(c);
    return "FastCGI rows: one lighttpd (mod_fastcgi, mod_cgi for the CGI rows), wrk at " + loads +
           " connections (" + std::to_string(o.fcgiThreads) + " threads at most), " +
           std::to_string(o.seconds) + "s per program in each of " + std::to_string(o.rounds) +
           " rounds, order rotated; " + std::to_string(o.fcgiWorkers) +
           " workers for each persistent program (bin-path processes, php-fpm static pool); "
           "PostgreSQL a private server on loopback through psqlODBC (" +
           PG_SETTINGS[0].settings +
           "). CPU ms/req is the program's own under load (workers, or the CGI processes "
           "lighttpd reaped), median of the rounds; the PostgreSQL server's is given beside it. "
           "Peak RSS is the largest worker's. A persistent row not available means orvak3 did "
           "not serve the listing as a FastCGI responder.";
}
