// The persistent rows under nginx, where the front end is not the limit:
// nginx with --nginx-procs worker processes passes each program's URL to a
// unix socket of its own. At 100 and at 1,000 customers: orvak3 persistent
// (spawn-fcgi workers) on SQLite and on PostgreSQL with each psqlODBC
// setting; the PHP page under php-fpm (PDO SQLite and persistent PDO
// pgsql, each with 15 and with the 4 shown columns); a persistent C program
// on the SQLite C API taking the text of every column and of the 4 shown
// (the floor below ODBC); the bare ODBC loop; the fixed page
// (the ceiling); and the programs of BENCH_NGINX_EXTRA. At 100,000
// customers, the State page of the rarest state with and without the
// State index. The first figure is CPU per request, the workers' CPU time
// (schedstat) over the requests served; requests per second come second.

#include "bench_data.h"
#include "database_servers.h"
#include "http_client.h"
#include "page.h"
#include "php_fpm.h"
#include "proc_stats.h"
#include "row_groups.h"
#include "web_servers.h"
#include "wrk_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>

namespace {

// One program under load: one nginx location and one table row. The id is also the URL path, the
// name of the socket and check files and the key of the samples, and its beginning decides which
// ratios the row shows.
struct NginxProgram {
    std::string id, label;
    std::string program; // "php" for the PHP page under php-fpm
    // Entries are VAR=value, split at the first equals sign. They become FastCGI parameters for
    // PHP and the environment of the workers for the other programs.
    std::vector<std::string> env;
    long customers = 0;
    std::string query; // of the State rows
    // Number of customers the page must list; check compares it with the page.
    int rows = 0;
    std::string setting;     // the psqlODBC setting's id, of orvak3 on PostgreSQL
    bool memoryOnly = false; // one request, for the workers' peak memory; no load
    bool kept = false;       // nginx keeps its connections to the workers
};

// Text of BENCH_NGINX_EXTRA with @N@, @OUT@ and @BIN@ filled in.
std::string FillExtra(const Bench &bench, long n, std::string text) {
    // The keys are filled in one after another, so a value put in for an earlier key is searched
    // for the later ones. With n = 1000, "list-@N@.ini" becomes "list-1000.ini".
    for (const auto &key : {std::make_pair(std::string("@N@"), std::to_string(n)),
                            std::make_pair(std::string("@OUT@"), bench.out),
                            std::make_pair(std::string("@BIN@"), bench.programs)}) {
        // The search goes on behind the inserted value, so a value that contained its own key
        // could not make the loop endless.
        for (size_t at = text.find(key.first); at != std::string::npos;
             at = text.find(key.first, at + key.second.size()))
            text.replace(at, key.first.size(), key.second);
    }
    return text;
}

// Splits at any run of white space and knows no quoting, so a value in BENCH_NGINX_EXTRA cannot
// contain a space. Empty text gives no words.
std::vector<std::string> Words(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// A text shorter than head compares as different, so no length check is needed.
bool StartsWith(const std::string &text, const std::string &head) {
    return text.compare(0, head.size(), head) == 0;
}

} // namespace

// The rows added in NginxRows fill these nine columns in this order.
Table NginxTable() {
    return Table({"Rows", "Program", "CPU ms/req", "Req/s", "p50 ms", "Peak RSS MB", "Bytes",
                  "Ratio", "Target"});
}

// Works in stages: collect the programs and their reference pages, start the workers and nginx,
// check each page, load the programs in rotated rounds, check again, stop the processes, then
// write the rows from what was gathered. The costs of each psqlODBC setting also go to the caller
// through costs.
void NginxRows(const Bench &bench, DatabaseServers &servers, Table &table, PgCosts &costs) {
    const Options &o = bench.options;
    // NGINX may name another binary; without it the program is looked up as "nginx".
    const std::string nginx = FindProgram(std::getenv("NGINX") ? std::getenv("NGINX") : "nginx");
    if (nginx.empty())
        Fail("no nginx; set NGINX to its path");
    const std::string run = bench.out + "/nginx";
    mkdir(run.c_str(), 0755);
    mkdir((run + "/tmp").c_str(), 0755);

    // The page every program serves: the CGI run's listing; with its
    // header, the fixed responder's page.
    std::map<std::string, std::string> reference;
    // Returns the output with its CGI header; callers take Body of it for comparing.
    auto cgiPage = [&](const std::string &ini, const std::string &query) {
        Environment env = bench.OdbcEnvironment(ini);
        env.insert(
            {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}});
        return MustRun({bench.orvak3}, env, "orvak3 as CGI");
    };
    std::vector<NginxProgram> programs;
    // The customer count is appended to the id: "orvak3" at 100 customers becomes "orvak3-100".
    // The dash ends the name, so a test for "orvak3-" does not also match "orvak3_pg-100". With
    // rows left at 0 the page is expected to list all customers.
    auto add = [&](const std::string &id, const std::string &label, const std::string &program,
                   const std::vector<std::string> &env, long customers,
                   const std::string &query = std::string(), int rows = 0) {
        NginxProgram p;
        p.id = id + "-" + std::to_string(customers);
        p.label = label;
        p.program = program;
        p.env = env;
        p.customers = customers;
        p.query = query;
        p.rows = rows ? rows : static_cast<int>(customers);
        programs.push_back(p);
    };
    for (long n : {100L, 1000L}) {
        std::string page = cgiPage(bench.SqliteIni(n), "");
        // The fixed responder gets the page with its header, while the reference for comparing is
        // the body alone.
        WriteFileBytes(run + "/fixed-page-" + std::to_string(n) + ".txt", page);
        reference[std::to_string(n)] = Body(page);
        if (CountRows(Body(page)) != n)
            Fail("orvak3 did not list the " + std::to_string(n) + " customers");
        const std::string db = bench.SqliteDb(n), ini = bench.SqliteIni(n);
        const std::vector<std::string> odbc = {"ODBCSYSINI=" + bench.OdbcSysIni(),
                                               "ODBCINI=" + ini};
        add("fixed", "fixed-page responder (front-end ceiling)", bench.Program("fixed_page_fcgi"),
            {"FIXED_PAGE=" + run + "/fixed-page-" + std::to_string(n) + ".txt"}, n);
        add("capi", "C program on the SQLite C API (floor)", bench.Program("capi_fcgi"),
            {"ORVAK_BENCH_DB=" + db}, n);
        add("capi4", "C program on the SQLite C API, 4 shown columns", bench.Program("capi_fcgi"),
            {"ORVAK_BENCH_DB=" + db, "ORVAK_BENCH_COLUMNS=shown"}, n);
        add("floor", "bare ODBC loop (SQLite driver)", bench.Program("floor_odbc_fcgi"), odbc, n);
        add("orvak3", "orvak3 persistent, SQLite", bench.persistentOrvak3, odbc, n);
        add("orvak3_kept", "orvak3 persistent, SQLite, kept connections", bench.persistentOrvak3,
            odbc, n);
        // add returns nothing, so a flag is set on the last element and must directly follow its
        // add.
        programs.back().kept = true;
        add("php", "php-fpm, PDO SQLite, 15 columns", "php", {"ORVAK_BENCH_DB=" + db}, n);
        add("php4", "php-fpm, PDO SQLite, 4 shown columns", "php",
            {"ORVAK_BENCH_DB=" + db, "ORVAK_BENCH_COLUMNS=shown"}, n);
        for (const PgSetting &setting : PG_SETTINGS) {
            std::string file =
                bench.out + "/odbc-pg-" + std::to_string(n) + "-" + setting.id + ".ini";
            servers.WritePostgresIni(n, setting.settings, file);
            // Compares addresses, which works because the loop variable is a reference into
            // PG_SETTINGS; a copy would never be equal. The first setting gets the plain id
            // orvak3_pg, which the rows of the other settings look up as their base.
            bool first = &setting == &PG_SETTINGS[0];
            add(first ? "orvak3_pg" : std::string("orvak3_pgs_") + setting.id,
                std::string("orvak3 persistent, PostgreSQL (") + setting.settings + ")",
                bench.persistentOrvak3, {"ODBCSYSINI=" + bench.OdbcSysIni(), "ODBCINI=" + file}, n);
            programs.back().setting = setting.id;
        }
        const std::string pdo =
            "ORVAK_BENCH_PDO=pgsql:host=127.0.0.1;port=" + std::to_string(servers.PostgresPort()) +
            ";dbname=" + servers.PostgresDatabase(n) + ";" + servers.PostgresLogin();
        add("php_pg", "php-fpm, persistent PDO pgsql, 15 columns", "php", {pdo}, n);
        add("php_pg4", "php-fpm, persistent PDO pgsql, 4 shown columns", "php",
            {pdo, "ORVAK_BENCH_COLUMNS=shown"}, n);
        // Further programs for measuring a lever: "id|label|program|VAR=value ...".
        std::istringstream extra(std::getenv("BENCH_NGINX_EXTRA") ? std::getenv("BENCH_NGINX_EXTRA")
                                                                  : "");
        std::string line;
        while (std::getline(extra, line)) {
            std::vector<std::string> part;
            std::istringstream fields(line);
            std::string field;
            // The size is tested before reading, so the loop stops after three fields without
            // taking from the fourth.
            while (part.size() < 3 && std::getline(fields, field, '|'))
                part.push_back(field);
            // Takes the rest of the line whole, so a value may itself contain a bar.
            std::getline(fields, field);
            // Blank lines and lines with an empty id are passed over.
            if (part.empty() || part[0].empty())
                continue;
            // The id goes into a URL, a file name and the nginx configuration, which limits its
            // characters. A dash is refused too, since it separates the id from the customer
            // count.
            if (part.size() < 3 ||
                part[0].find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") !=
                    std::string::npos)
                Fail("BENCH_NGINX_EXTRA: lines are id|label|program|VAR=value ..., ids lower-case "
                     "letters, digits and _");
            add("x_" + part[0], part[1], FillExtra(bench, n, part[2]),
                Words(FillExtra(bench, n, field)), n);
        }
    }
    // The memory of the largest State page: the most common state of
    // 1,000,000 customers, one request to orvak3 persistent and to each
    // extra program on SQLite (the SQLite driver reads a statement with a
    // parameter whole, so its memory grows with the state's customers).
    StatePick largest = CommonState(bench.SqliteDb(1000000));
    const std::string largestQuery = "State=" + largest.state;
    {
        std::string page = cgiPage(bench.SqliteIni(1000000), largestQuery);
        reference["largest"] = Body(page);
        // The count from the database and the listing must agree before the page serves as a
        // reference.
        if (CountRows(Body(page)) != largest.rows)
            Fail("orvak3 did not list the " + std::to_string(largest.rows) + " customers of " +
                 largest.state);
        // Taken before the next add, so the loop sees the programs collected so far and not the
        // ones it adds itself.
        const size_t extras = programs.size();
        add("largest", "orvak3 persistent, SQLite, " + largestQuery + " (the largest state)",
            bench.persistentOrvak3,
            {"ODBCSYSINI=" + bench.OdbcSysIni(), "ODBCINI=" + bench.SqliteIni(1000000)}, 1000000,
            largestQuery, largest.rows);
        programs.back().memoryOnly = true;
        for (size_t i = 0; i < extras; ++i) {
            // A copy, because add grows the vector and may move its elements, which would leave a
            // reference dangling.
            const NginxProgram extra = programs[i];
            // Each extra program stands in the list at 100 and at 1,000 customers; taking the
            // second alone gives one memory row for each. Ids with "pg" are for PostgreSQL and are
            // left out.
            if (!StartsWith(extra.id, "x_") || extra.customers != 1000 ||
                extra.id.find("pg") != std::string::npos)
                continue;
            std::vector<std::string> env = extra.env;
            // Points the program at the large database by swapping the ini path inside its
            // variables; variables without that path stay as they are.
            for (std::string &var : env) {
                const std::string from = bench.SqliteIni(1000);
                if (var.find(from) != std::string::npos)
                    var.replace(var.find(from), from.size(), bench.SqliteIni(1000000));
            }
            // Cuts the old count off the id: "x_foo-1000" gives "largest_x_foo", to which add
            // appends "-1000000".
            add("largest_" + extra.id.substr(0, extra.id.rfind('-')),
                extra.label + ", " + largestQuery, extra.program, env, 1000000, largestQuery,
                largest.rows);
            programs.back().memoryOnly = true;
        }
    }

    // The State page at 100,000 customers with and without its index: the
    // rarest state, whose page is small and whose lookup the index serves.
    StatePick state = RareState(bench.SqliteDb(100000));
    const std::string stateQuery = "State=" + state.state;
    {
        std::string page = cgiPage(bench.SqliteIni(100000), stateQuery);
        reference["state"] = Body(page);
        if (CountRows(Body(page)) != state.rows)
            Fail("orvak3 did not list the " + std::to_string(state.rows) + " customers of " +
                 state.state);
        add("state_index", "orvak3 persistent, SQLite, " + stateQuery + " with CustomersByState",
            bench.persistentOrvak3,
            {"ODBCSYSINI=" + bench.OdbcSysIni(), "ODBCINI=" + bench.SqliteIni(100000)}, 100000,
            stateQuery, state.rows);
        // The same query, row count and reference page as the row above; the ini file is the
        // difference, so the two rows can be set against each other.
        add("state_noindex", "orvak3 persistent, SQLite, " + stateQuery + " without the index",
            bench.persistentOrvak3,
            {"ODBCSYSINI=" + bench.OdbcSysIni(), "ODBCINI=" + NoIndexIni(bench)}, 100000,
            stateQuery, state.rows);
    }

    // One php-fpm serves all PHP programs; what tells them apart is the parameters that nginx
    // sends with each request.
    PhpFpm php(bench, run);
    php.Start();
    std::map<std::string, std::unique_ptr<SpawnedWorkers>> pools;
    std::string locations, upstreams, problem;
    for (const NginxProgram &p : programs) {
        // The equals sign asks nginx for an exact match, so an id that begins like another one
        // cannot take its requests.
        locations +=
            "location = /" + p.id + " {\n    include " + bench.top + "/bench/nginx-params.conf;\n";
        if (p.program == "php") {
            locations += "    fastcgi_param SCRIPT_FILENAME " + bench.top + "/bench/list.php;\n";
            // Split at the first equals sign because the PDO string contains more of them. The
            // quotes are needed as well: its semicolons would otherwise end the nginx directive.
            for (const std::string &var : p.env)
                locations += "    fastcgi_param " + var.substr(0, var.find('=')) + " \"" +
                             var.substr(var.find('=') + 1) + "\";\n";
            locations += "    fastcgi_pass unix:" + php.Socket() + ";\n}\n";
            continue;
        }
        // nginx keeps idle connections to a backend in an upstream block, and for FastCGI it also
        // needs fastcgi_keep_conn, so both are written. The other programs are passed straight to
        // their socket, with a new connection for each request.
        if (p.kept) {
            // An upstream with keepalive, as the multi-host recipe has it.
            upstreams += "upstream " + p.id + " {\n    server unix:" + run + "/" + p.id +
                         ".sock;\n    keepalive 16;\n    keepalive_timeout 5s;\n}\n";
            locations += "    fastcgi_keep_conn on;\n    fastcgi_pass " + p.id + ";\n}\n";
        } else {
            locations += "    fastcgi_pass unix:" + run + "/" + p.id + ".sock;\n}\n";
        }
        // The workers get PATH and the program's own variables, not the environment of the bench.
        Environment env = {{"PATH", "/usr/bin:/bin"}};
        for (const std::string &var : p.env)
            env[var.substr(0, var.find('='))] = var.substr(var.find('=') + 1);
        pools[p.id] = std::make_unique<SpawnedWorkers>();
        // Socket and pid file belong to this program alone, while the spawn-fcgi log is shared.
        if (!pools[p.id]->Start(p.program, env, run + "/" + p.id + ".sock", o.fcgiWorkers,
                                run + "/" + p.id + ".pid", run + "/spawn-fcgi.log", problem))
            Fail(problem);
    }
    // Both files must be on disk before nginx starts, since it reads its configuration then.
    WriteFileBytes(run + "/locations.conf", locations);
    WriteFileBytes(run + "/upstreams.conf", upstreams);
    ServerProcess server;
    const int port = StartServerOnFreePort(
        server, "nginx", run + "/nginx.log",
        [&](int port) {
            // Written inside the callback so that the configuration names the very port being
            // tried. Started as root, nginx would by default run its workers as an unprivileged
            // user, hence the user line; without root there is nothing to switch and the line
            // stays empty.
            WriteFileBytes(
                run + "/nginx.conf",
                FillTemplateFile(bench.top + "/bench/nginx.conf.in",
                                 {{"ORVAK_RUN_DIR", run},
                                  {"ORVAK_PORT", std::to_string(port)},
                                  {"ORVAK_PROCESSES", std::to_string(o.nginxProcs)},
                                  {"ORVAK_USER_LINE", geteuid() == 0 ? "user root;" : ""}}));
            // With "daemon off;" nginx stays in the foreground, so the process started here
            // remains the one that server.Stop() ends.
            return std::vector<std::string>{nginx, "-p",         run, "-c", run + "/nginx.conf",
                                            "-g",  "daemon off;"};
        },
        problem);
    if (port == 0)
        Fail("nginx did not start: " + problem);
    Log("nginx rows: nginx on 127.0.0.1:" + std::to_string(port) + " (" +
        std::to_string(o.nginxProcs) + " worker processes), " + std::to_string(o.fcgiWorkers) +
        " workers per program");

    auto path = [](const NginxProgram &p) { return p.id + (p.query.empty() ? "" : "?" + p.query); };
    std::map<std::string, size_t> bytes;
    // Byte for byte against orvak3's CGI page of as many customers; the
    // listing table only for PHP and the bare loops, whose frame is their own.
    auto check = [&](const NginxProgram &p) {
        HttpReply reply = HttpGet(port, "/" + path(p));
        // Saved before anything is judged, so that the file named in the failure message exists
        // for a wrong page too.
        WriteFileBytes(run + "/check-" + p.id + ".txt", reply.error + reply.headers + reply.body);
        if (reply.status != 200)
            return false;
        const std::string &body = reply.body;
        // Kept for the table and for comparing the sizes of the responses under load.
        bytes[p.id] = body.size();
        if (CountRows(body) != p.rows)
            return false;
        // A plain listing is looked up by its customer count; of the State pages, the memory rows
        // use "largest" and the index rows "state".
        const std::string &want = reference[p.query.empty() ? std::to_string(p.customers)
                                            : p.memoryOnly  ? "largest"
                                                            : "state"];
        bool ownFrame =
            StartsWith(p.id, "php") || StartsWith(p.id, "floor-") || StartsWith(p.id, "x_floor");
        return ownFrame ? ListingTable(body) == ListingTable(want) : body == want;
    };
    // For the memory rows this is the one request they get, and their peak memory comes from it.
    for (const NginxProgram &p : programs) {
        if (!check(p))
            Fail(p.label + ": a wrong page; see " + run + "/check-" + p.id + ".txt");
    }
    // Must not be called once pools is cleared: the lookup would then create an empty pointer and
    // follow it.
    auto workers = [&](const NginxProgram &p) {
        return p.program == "php" ? php.Workers() : pools[p.id]->Pids();
    };

    // wrk refuses to run with fewer connections than threads, so the smaller number is taken.
    const int threads = std::min(o.nginxConns, o.fcgiThreads);
    Log("nginx rows: wrk at " + std::to_string(o.nginxConns) + " connections, " +
        std::to_string(o.seconds) + "s per program, " + std::to_string(o.rounds) + " rounds");
    // One entry per round for each id, in round order. The paired ratios rely on entry r of two
    // programs coming from the same round.
    std::map<std::string, std::vector<WrkRound>> samples;
    for (int r = 0; r < o.rounds; ++r) {
        for (size_t i = 0; i < programs.size(); ++i) {
            // Each round starts one program further on, so no program keeps the same neighbours in
            // time or the first place throughout.
            const NginxProgram &p = programs[(i + r) % programs.size()];
            if (p.memoryOnly)
                continue;
            // The CPU reading covers the workers of this program alone. PostgreSQL is read for the
            // SQLite programs as well; -1 marks a reading that is not to be had.
            samples[p.id].push_back(
                RunWrk(bench, "http://127.0.0.1:" + std::to_string(port) + "/" + path(p), threads,
                       o.nginxConns, [&] {
                           CpuReading reading;
                           reading.programMs = SchedCpuMs(workers(p));
                           reading.serverMs = servers.PostgresSchedCpuMs().value_or(-1);
                           return reading;
                       }));
        }
    }
    std::map<std::string, long> rss;
    for (const NginxProgram &p : programs) {
        // Read while the workers are still alive, since a process that has ended has no peak to
        // read.
        rss[p.id] = PeakRssKb(workers(p));
        if (p.memoryOnly)
            continue;
        // The page size seen by check is what the load's responses are held against, so short or
        // wrong answers do not count as fast ones.
        CheckResponseSizes(samples[p.id], bytes[p.id], o.nginxConns, p.label);
        // The page is compared once more after the load, in case a worker that served many
        // requests has begun to answer differently.
        if (!check(p))
            Fail(p.label + ": a wrong page after the load");
    }
    // The front end goes before the workers behind it. From here on the rows use the samples,
    // peaks and sizes already gathered.
    server.Stop();
    pools.clear();

    for (const NginxProgram &p : programs) {
        const std::string n = std::to_string(p.customers);
        auto cpu = [&](const std::string &id) {
            return PerRound(samples[id], &WrkRound::CpuPerRequest);
        };
        // Sets this program against another at the same customer count: for "orvak3-100", "php"
        // means "php-100". The other program must have been loaded at that count, or its samples
        // are empty. Below 1 means that this program uses less CPU.
        auto cpuVs = [&](const std::string &other) {
            return PairedRatio(cpu(p.id), cpu(other + "-" + n));
        };
        // These programs had no load, so there are no samples to summarise and the CPU and rate
        // columns stay dashes. The orvak3 row is the base for the memory of the extra programs.
        if (p.memoryOnly) {
            std::string ratio = "-";
            if (p.id != "largest-" + n)
                ratio = "RSS " + Fixed(Ratio(rss[p.id], rss["largest-" + n]), 2) + " x orvak3";
            table.Add({n + " (" + std::to_string(p.rows) + " listed)", p.label, "-", "-", "-",
                       Megabytes(static_cast<double>(rss[p.id])), std::to_string(bytes[p.id]),
                       ratio, "-"});
            continue;
        }
        WrkSummary s = Summarise(samples[p.id]);
        if (!p.setting.empty()) {
            // Slot 0 is for 100 customers and slot 1 for 1,000, the two counts at which programs
            // with a setting are added.
            costs[p.setting].cpuMs[p.customers == 100 ? 0 : 1] = s.cpuMs;
            costs[p.setting].rps[p.customers == 100 ? 0 : 1] = s.rps;
        }
        // A single error fails the bench, because failed requests would distort both the rate and
        // the CPU per request.
        if (s.errors > 0)
            Fail("wrk saw " + Fixed(s.errors, 0) + " errors for " + p.label);
        std::string ratio = "-", target = "-", server = Fixed(s.serverCpuMs, 3);
        // The tests on the id's beginning include the closing dash where another id starts alike,
        // which keeps orvak3, orvak3_pg and orvak3_kept apart.
        if (StartsWith(p.id, "orvak3-")) {
            Figure vsPhp = cpuVs("php"), vsPhp4 = cpuVs("php4"), vsCapi4 = cpuVs("capi4");
            ratio = "CPU " + Fixed(vsPhp, 2) + " x php-fpm 15 columns; " + Fixed(vsPhp4, 2) +
                    " x php-fpm 4 columns; " + Fixed(vsCapi4, 2) + " x C API 4 columns; " +
                    Fixed(cpuVs("capi"), 2) + " x C API 15 columns; " + Fixed(cpuVs("floor"), 2) +
                    " x bare ODBC loop";
            // 0.769 is 1 / 1.3: the target is met when the PHP page with 15 columns takes at least
            // 1.3 times the CPU of orvak3. Against the C program the limit is 1.3 itself, as
            // orvak3 is the one allowed to cost more there.
            target = Verdict(vsPhp, {Target::AtMost, 0.769}) + " (1/1.3); " +
                     Verdict(vsPhp4, {Target::AtMost, 0.5}) + "; " +
                     Verdict(vsCapi4, {Target::AtMost, 1.3});
        } else if (StartsWith(p.id, "orvak3_pgs_")) {
            // The second ratio is against the first setting at the same count and shows what
            // changing the setting alone does.
            ratio = "CPU " + Fixed(cpuVs("php_pg"), 2) + " x php-fpm pgsql; " +
                    Fixed(cpuVs("orvak3_pg"), 2) +
                    " x the first PostgreSQL row; PostgreSQL server " + server + " CPU ms/req";
        } else if (StartsWith(p.id, "orvak3_pg-")) {
            Figure vs = cpuVs("php_pg"), vs4 = cpuVs("php_pg4");
            // Adds the server's CPU on both sides, so work moved from the program into PostgreSQL
            // still counts.
            Figure withServer =
                PairedRatio(PerRound(samples[p.id], &WrkRound::CpuWithServerPerRequest),
                            PerRound(samples["php_pg-" + n], &WrkRound::CpuWithServerPerRequest));
            ratio = "CPU " + Fixed(vs, 2) + " x php-fpm pgsql 15 columns; " + Fixed(vs4, 2) +
                    " x php-fpm pgsql 4 columns; with the server's " + Fixed(withServer, 2) +
                    " x (15 columns); PostgreSQL server " + server + " CPU ms/req";
            target = Verdict(vs, {Target::AtMost, 0.769}) + " (1/1.3); " +
                     Verdict(vs4, {Target::AtMost, 0.6});
        } else if (StartsWith(p.id, "php_pg-")) {
            ratio = "PostgreSQL server " + server + " CPU ms/req";
        } else if (StartsWith(p.id, "orvak3_kept-")) {
            // Same program and database as the orvak3 row, so the ratios show the effect of
            // keeping connections. For req/s a ratio above 1 is the better one, unlike for CPU.
            ratio = "CPU " + Fixed(cpuVs("orvak3"), 2) + " x one connection a request; req/s " +
                    Fixed(PairedRatio(PerRound(samples[p.id], &WrkRound::Rps),
                                      PerRound(samples["orvak3-" + n], &WrkRound::Rps)),
                          2) +
                    " x";
        } else if (StartsWith(p.id, "x_")) {
            // An extra program on PostgreSQL (its id says "pg") beside orvak3 there.
            const bool pg = p.id.find("pg") != std::string::npos;
            // The base must read from the same kind of database, so an extra program whose id
            // lacks "pg" is compared with orvak3 on SQLite.
            ratio = "CPU " + Fixed(cpuVs(pg ? "orvak3_pg" : "orvak3"), 2) +
                    (pg ? " x orvak3 on PostgreSQL" : " x orvak3");
        } else if (StartsWith(p.id, "state_noindex-")) {
            // Here a CPU ratio above 1 is what the index saves, as the row without it is set
            // against the row with it.
            ratio = "CPU " + Fixed(cpuVs("state_index"), 2) + " x with the index; req/s " +
                    Fixed(PairedRatio(PerRound(samples[p.id], &WrkRound::Rps),
                                      PerRound(samples["state_index-" + n], &WrkRound::Rps)),
                          2) +
                    " x with the index";
        }
        // For a State page the first cell gives the size of the table and also the rows listed,
        // since the two differ.
        table.Add({p.query.empty() ? n : n + " (" + std::to_string(p.rows) + " listed)", p.label,
                   Fixed(s.cpuMs, 3), Fixed(s.rps, 0), Fixed(s.p50Ms, 2),
                   Megabytes(static_cast<double>(rss[p.id])), std::to_string(bytes[p.id]), ratio,
                   target});
    }
}

// The process, connection and round counts come from the options of the run. The wording about
// medians and ratios is fixed and must follow any change in NginxRows.
std::string NginxNote(const Bench &bench) {
    const Options &o = bench.options;
    return "Persistent rows under nginx: " + std::to_string(o.nginxProcs) +
           " worker processes in front, every program's URL passed to its own unix socket; " +
           std::to_string(o.fcgiWorkers) +
           " workers per program (spawn-fcgi, php-fpm's static pool); wrk at " +
           std::to_string(o.nginxConns) + " connections, " + std::to_string(o.seconds) +
           "s per program in each of " + std::to_string(o.rounds) +
           " rounds, order rotated. CPU ms/req is the workers' CPU time "
           "(/proc/PID/task/*/schedstat) over the requests served, median of the rounds; ratios "
           "are medians of per-round ratios. PostgreSQL through psqlODBC with the settings given "
           "(the first row's are the documented) and PDO pgsql (persistent), the server's CPU "
           "beside. The State rows list the rarest state of 100,000 customers with and without "
           "the index CustomersByState. Peak RSS is the largest worker's.";
}
