// The listing of 100 customers per request through lighttpd's mod_cgi:
// orvak3's default and State listings against a program printing a fixed
// page, the bare C loop over ODBC printing the same page, and the page in
// PHP (php-cgi, PDO SQLite). CPU time per request comes from runs without
// a server.

#include "bench_data.h"
#include "http_client.h"
#include "measured_runs.h"
#include "page.h"
#include "row_groups.h"
#include "web_servers.h"
#include "wrk_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace {

struct CgiProgram {
    std::string id, label, script, query;
    int rows = 0;
};

} // namespace

std::string Megabytes(double kb) {
    return kb > 0 ? Fixed(kb / 1024, 1) : "-";
}

Table MainTable() {
    return Table({"Workload", "Program", "Rows", "Req/s", "p50 ms", "CPU ms/req", "Wall ms",
                  "us/row", "MB/s", "Peak RSS MB", "Bytes", "Ratio", "Target"});
}

void CgiRows(const Bench &bench, Table &table) {
    const Options &o = bench.options;
    const std::string db = bench.SqliteDb(100);
    StatePick state = CommonState(db);
    const std::string php = FindProgram("php-cgi");
    const std::string lighttpd =
        FindProgram(std::getenv("LIGHTTPD") ? std::getenv("LIGHTTPD") : "lighttpd");
    if (php.empty())
        Fail("no php-cgi on PATH");
    if (lighttpd.empty())
        Fail("no lighttpd; set LIGHTTPD to its path");
    const std::string www = bench.out + "/www", pages = bench.out + "/cgi";
    mkdir(www.c_str(), 0755);
    mkdir(pages.c_str(), 0755);
    for (const auto &link : {std::make_pair(bench.orvak3, "orvak3.cgi"),
                             std::make_pair(bench.Program("floor_cgi"), "floor_cgi.cgi"),
                             std::make_pair(bench.Program("floor_odbc"), "floor_odbc.cgi"),
                             std::make_pair(bench.top + "/bench/list.php", "list.php")}) {
        std::string path = www + "/" + link.second;
        unlink(path.c_str());
        if (symlink(link.first.c_str(), path.c_str()) != 0)
            Fail("cannot link " + path);
    }
    const std::string stateQuery = "State=" + state.state;
    // In this order, so that each listing runs right beside its peers in a round.
    const std::vector<CgiProgram> web = {
        {"orvak3", "orvak3", "orvak3.cgi", "", 100},
        {"floor_odbc", "floor ODBC (bare C loop)", "floor_odbc.cgi", "", 100},
        {"php", "PHP (php-cgi, PDO SQLite)", "list.php", "", 100},
        {"orvak3_state", "orvak3", "orvak3.cgi", stateQuery, state.rows},
        {"floor_odbc_state", "floor ODBC (bare C loop)", "floor_odbc.cgi", stateQuery, state.rows},
        {"php_state", "PHP (php-cgi, PDO SQLite)", "list.php", stateQuery, state.rows},
        {"floor_cgi", "floor CGI (fixed page)", "floor_cgi.cgi", "", 0}};

    std::map<std::string, std::vector<MeasuredRun>> runs;
    auto runCgi = [&](const CgiProgram &p, int count) {
        bool isPhp = p.script == "list.php";
        std::string exe = isPhp ? php : www + "/" + p.script;
        Environment env = bench.OdbcEnvironment(bench.SqliteIni(100));
        env.insert({{"ORVAK_BENCH_DB", db},
                    {"GATEWAY_INTERFACE", "CGI/1.1"},
                    {"SERVER_PROTOCOL", "HTTP/1.1"},
                    {"REQUEST_METHOD", "GET"},
                    {"QUERY_STRING", p.query},
                    {"SCRIPT_NAME", "/" + p.script},
                    {"SCRIPT_FILENAME", isPhp ? bench.top + "/bench/list.php" : exe},
                    {"REDIRECT_STATUS", "200"}});
        RunFiles files;
        files.output = pages + "/" + p.id + ".html";
        std::vector<MeasuredRun> measured = MeasureRuns(bench, {exe}, env, count, files);
        runs[p.id].insert(runs[p.id].end(), measured.begin(), measured.end());
    };

    Log("checking the pages (State listing: " + stateQuery + ", " + std::to_string(state.rows) +
        " rows)");
    std::map<std::string, std::string> page;
    for (const CgiProgram &p : web) {
        runCgi(p, 1);
        page[p.id] = ReadFileBytes(pages + "/" + p.id + ".html");
        if (CountRows(page[p.id]) != p.rows)
            Fail(p.id + " printed " + std::to_string(CountRows(page[p.id])) + " rows instead of " +
                 std::to_string(p.rows) + "; see " + pages + "/" + p.id + ".html");
    }
    runs.clear();
    // The listings print the same table as their floor: same rows, same markup.
    for (const auto &pair :
         {std::make_pair("orvak3", "floor_odbc"),
          std::make_pair("orvak3_state", "floor_odbc_state"), std::make_pair("php", "floor_odbc"),
          std::make_pair("php_state", "floor_odbc_state")}) {
        if (ListingTable(page[pair.first]) != ListingTable(page[pair.second]))
            Log(std::string("note: the table of ") + pair.first + " differs from that of " +
                pair.second + " (see " + pages + ")");
    }
    const int perRound = (o.runs + o.rounds - 1) / o.rounds;
    Log("CPU time per request: " + std::to_string(perRound) + " runs per program in each of " +
        std::to_string(o.rounds) + " rounds");
    for (int r = 0; r < o.rounds; ++r) {
        for (size_t i = 0; i < web.size(); ++i)
            runCgi(web[(i + r) % web.size()], perRound);
    }

    // Through lighttpd.
    ServerProcess server;
    std::string problem;
    const int port = StartServerOnFreePort(
        server, "lighttpd", bench.out + "/lighttpd.log",
        [&](int port) {
            WriteFileBytes(bench.out + "/lighttpd.conf",
                           FillTemplateFile(bench.top + "/bench/cgi-lighttpd.conf.in",
                                            {{"ORVAK_DOCUMENT_ROOT", www},
                                             {"ORVAK_PORT", std::to_string(port)},
                                             {"ORVAK_RUN_DIR", bench.out},
                                             {"ORVAK_PHP_CGI", php},
                                             {"ORVAK_ODBCSYSINI", bench.OdbcSysIni()},
                                             {"ORVAK_ODBCINI", bench.SqliteIni(100)},
                                             {"ORVAK_DATABASE", db}}));
            return std::vector<std::string>{lighttpd, "-D", "-f", bench.out + "/lighttpd.conf"};
        },
        problem);
    if (port == 0)
        Fail("lighttpd did not start: " + problem);
    Log("lighttpd on 127.0.0.1:" + std::to_string(port));
    auto url = [](const CgiProgram &p) {
        return p.script + (p.query.empty() ? "" : "?" + p.query);
    };
    for (const CgiProgram &p : web) {
        HttpReply reply = HttpGet(port, "/" + url(p));
        if (reply.status != 200)
            Fail("GET /" + url(p) + ": " + (reply.error.empty() ? reply.headers : reply.error));
        if (CountRows(reply.body) != p.rows)
            Fail("GET /" + url(p) + " gave " + std::to_string(CountRows(reply.body)) + " rows");
    }
    Log("wrk: " + std::to_string(o.connections) + " connections, " + std::to_string(o.seconds) +
        "s per program, " + std::to_string(o.rounds) + " rounds");
    std::map<std::string, std::vector<WrkRound>> wrk;
    for (int r = 0; r < o.rounds; ++r) {
        for (size_t i = 0; i < web.size(); ++i) {
            const CgiProgram &p = web[(i + r) % web.size()];
            wrk[p.id].push_back(RunWrk(bench,
                                       "http://127.0.0.1:" + std::to_string(port) + "/" + url(p),
                                       o.threads, o.connections));
        }
    }
    server.Stop();

    auto rps = [&](const std::string &id) { return PerRound(wrk[id], &WrkRound::Rps); };
    auto vs = [&](const std::string &a, const std::string &b) {
        return PairedRatio(rps(a), rps(b));
    };
    for (const CgiProgram &p : web) {
        WrkSummary s = Summarise(wrk[p.id]);
        if (s.errors > 0)
            Fail("wrk saw " + Fixed(s.errors, 0) + " errors for " + p.id);
        RunSummary cpu = SummariseRuns(runs[p.id]);
        std::string workload = p.id == "floor_cgi" ? "fixed page"
                               : p.query.empty()   ? "listing, default"
                                                   : "listing, State=" + state.state;
        std::string ratio = "-", target = "-";
        if (p.id == "orvak3" || p.id == "orvak3_state") {
            std::string suffix = p.id == "orvak3" ? "" : "_state";
            Figure floor = vs(p.id, "floor_odbc" + suffix), vsPhp = vs(p.id, "php" + suffix);
            ratio = Fixed(floor, 2) + " x floor ODBC; " + Fixed(vsPhp, 2) + " x PHP";
            target = Verdict(floor, {Target::AtLeast, 0.9}) + "; " +
                     Verdict(vsPhp, {Target::AtLeast, 4});
        } else if (p.id == "floor_cgi") {
            ratio = Fixed(vs("orvak3", "floor_cgi"), 2) + " x (orvak3 default)";
        }
        table.Add({workload, p.label, p.id == "floor_cgi" ? "-" : std::to_string(p.rows),
                   Fixed(s.rps, 0), Fixed(s.p50Ms, 2),
                   Fixed(cpu.cpuUs ? Figure(*cpu.cpuUs / 1000) : Figure(), 2), "-", "-", "-",
                   Megabytes(cpu.rssKb), Fixed(cpu.bytes, 0), ratio, target});
    }
}

std::string CgiNote(const Bench &bench) {
    const Options &o = bench.options;
    const int perRound = (o.runs + o.rounds - 1) / o.rounds;
    return "lighttpd mod_cgi on loopback, wrk " + std::to_string(o.connections) +
           " connections and " + std::to_string(o.threads) + " threads, " +
           std::to_string(o.seconds) + "s per program in each of " + std::to_string(o.rounds) +
           " rounds (req/s and p50: medians of the rounds); CPU time per request is the mean of " +
           std::to_string(perRound * o.rounds) +
           " runs without a server (getrusage of the children); scale figures are medians of " +
           std::to_string(o.scaleRuns * 4) + ", " + std::to_string(o.scaleRuns * 2) + " and " +
           std::to_string(o.scaleRuns) + " rounds; decoding the median of " +
           std::to_string(((o.decodeRuns + o.rounds - 1) / o.rounds) * o.rounds) +
           " runs. Ratios are medians of per-round ratios of programs that ran back to back, so "
           "that the load of the moment weighs on both sides of each ratio.";
}
