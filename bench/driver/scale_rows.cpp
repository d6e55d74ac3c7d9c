// The default listing of 1,000, 100,000 and 1,000,000 customers written
// through -I<file> -O<file>, against the bare ODBC loop on the same data
// source: wall time, time per row, peak memory, bytes written. On SQLite,
// then on the PostgreSQL and MariaDB servers, and the memory each other
// psqlODBC setting takes at 1,000 and 1,000,000 rows. Small sizes are
// cheap and noisier: they get more rounds than the largest.

#include "bench_data.h"
#include "database_servers.h"
#include "measured_runs.h"
#include "page.h"
#include "row_groups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>

namespace {

// RoundsAt and the ratio code compare against these same numbers, so a changed size has to change
// there too. The 1,000 entry is the base of the memory ratios.
const long SIZES[] = {1000, 100000, 1000000};

// With the default of 5 scale runs this gives 20 rounds at 1,000 rows, 10 at 100,000 and 5 at
// 1,000,000.
int RoundsAt(const Bench &bench, long n) {
    return bench.options.scaleRuns * (n == 1000 ? 4 : n == 100000 ? 2 : 1);
}

// One listing to a file; the last run's page goes and this one reaches the
// disk outside the timed run, so that neither truncation nor write-back of
// hundreds of megabytes lands on the next program.
MeasuredRun ListOnce(const Bench &bench, bool orvak3, const std::string &odbcSysIni,
                     const std::string &ini, const std::string &page) {
    std::remove(page.c_str());
    Environment env = {{"PATH", "/usr/bin:/bin"}, {"ODBCSYSINI", odbcSysIni}, {"ODBCINI", ini}};
    RunFiles files;
    std::vector<std::string> command;
    // orvak3 writes the page itself through -O, so the file is only named for counting; the bare
    // loop has no such option and gets the page as its output file.
    if (orvak3) {
        files.counted = page;
        command = {bench.orvak3, "-I" + bench.Data("empty-query.txt"), "-O" + page};
    } else {
        files.output = page;
        command = {bench.Program("floor_odbc")};
    }
    MeasuredRun run = MeasureRuns(bench, command, env, 1, files)[0];
    // A read-only descriptor is enough for fsync on Linux. If the program left no page, the open
    // fails and the step is skipped; CheckRows is what reports bad pages.
    int fd = open(page.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return run;
}

// Guards the figures: a program that stopped early would look fast, so its page must hold exactly
// n data rows.
void CheckRows(const std::string &page, long n, const std::string &what) {
    int rows = CountRows(ReadFileBytes(page));
    if (rows != n)
        Fail(what + " listed " + std::to_string(rows) + " of " + std::to_string(n) + " rows; see " +
             page);
}

// Microseconds to milliseconds, 2500 becoming 2.5 with one digit. An absent figure is passed on as
// absent, not dereferenced.
std::string Ms(Figure us, int digits) {
    return Fixed(us ? Figure(*us / 1000) : Figure(), digits);
}
// Microseconds per row: 1,200,000 us over 1,000,000 rows give 1.200.
std::string PerRow(Figure us, long n) {
    return Fixed(us ? Figure(*us / n) : Figure(), 3);
}

// orvak3 against the bare loop at each size, alternating; the rows of
// `workload`. `ini(n, orvak3)` is the data source of a program. Returns the
// summaries by size and program (orvak3: true).
std::map<std::pair<long, bool>, RunSummary>
ScaleSeries(const Bench &bench, const std::string &workload, const std::string &odbcSysIni,
            const std::string &folder, const std::function<std::string(long, bool)> &ini,
            Table &table) {
    // The result is ignored, since the folder may exist already; its parent has to be there.
    mkdir(folder.c_str(), 0755);
    std::map<std::pair<long, bool>, std::vector<MeasuredRun>> runs;
    // The smallest size has the most rounds, so its count bounds the loop and larger sizes drop
    // out earlier. By default rounds 0 to 4 run every size, 5 to 9 the two smaller ones and 10 to
    // 19 just 1,000 rows.
    for (int r = 0; r < RoundsAt(bench, 1000); ++r) {
        for (long n : SIZES) {
            if (r >= RoundsAt(bench, n))
                continue;
            for (bool first : {true, false}) {
                // Even rounds start with orvak3, odd rounds with the bare loop, so that neither
                // gains from its place in the order. Each round adds one run to both lists, which
                // keeps them the same length for the paired ratio below.
                bool orvak3 = (r % 2 == 1) ? !first : first;
                std::string page = folder + "/" + (orvak3 ? "orvak3-" : "floor_odbc-") +
                                   std::to_string(n) + ".html";
                runs[{n, orvak3}].push_back(
                    ListOnce(bench, orvak3, odbcSysIni, ini(n, orvak3), page));
            }
        }
    }
    // Every round writes to the same path, so these checks see the page of the last round for each
    // size and program.
    for (long n : SIZES) {
        CheckRows(folder + "/orvak3-" + std::to_string(n) + ".html", n, "orvak3");
        CheckRows(folder + "/floor_odbc-" + std::to_string(n) + ".html", n, "floor_odbc");
    }
    const double rss1k = SummariseRuns(runs[{1000, true}]).rssKb;
    std::map<std::pair<long, bool>, RunSummary> summaries;
    for (long n : SIZES) {
        // Both programs list the same n rows, so the ratio of their wall times is also the ratio
        // of their times per row.
        Figure perRow = PairedRatio(WallTimes(runs[{n, true}]), WallTimes(runs[{n, false}]));
        for (bool orvak3 : {true, false}) {
            // The summary is stored for the caller and used for this row at once.
            RunSummary s = summaries[{n, orvak3}] = SummariseRuns(runs[{n, orvak3}]);
            std::string ratio = "-", target = "-";
            // The bare loop is the yardstick, so its own row shows "-" for ratio and target.
            if (orvak3) {
                ratio = Fixed(perRow, 2) + " x floor ODBC per row";
                target = Verdict(perRow, {Target::AtMost, 1.2});
                // The memory target compares the largest listing with the smallest: 30 MB against
                // 24 MB would be 1.25, within 1.5. It is a second verdict on the same row, after
                // the one on time.
                if (n == 1000000) {
                    Figure mem = Ratio(s.rssKb, rss1k);
                    ratio += "; RSS " + Fixed(mem, 2) + " x 1,000 rows";
                    target += "; " + Verdict(mem, {Target::AtMost, 1.5});
                }
            }
            table.Add({workload, orvak3 ? "orvak3 -I -O" : "floor ODBC (bare C loop)", Grouped(n),
                       "-", "-", "-", Ms(s.wallUs, 1), PerRow(s.wallUs, n), "-", Megabytes(s.rssKb),
                       Fixed(s.bytes, 0), ratio, target});
        }
    }
    return summaries;
}

// The words of psqlODBC settings with commas between them.
std::string Commas(const std::string &words) {
    // "a b" is shown as "a, b"; each space becomes a comma and a space.
    std::string shown;
    for (char c : words)
        shown += c == ' ' ? std::string(", ") : std::string(1, c);
    return shown;
}

// The text contains `)"`, which would end a plain raw string, hence the gp delimiter. The columns
// follow the order in which ScaleRows writes scale.dat: rows, two wall times in us, two peaks in
// kB. The divisions turn them into seconds and MB.
const char PLOT[] = R"gp(set terminal pngcairo size 1100,450 noenhanced font ",10"
set output "@OUT@/scale.png"
set multiplot layout 1,2 title "Default listing written to a file, by rows"
set logscale x
set xrange [500:2000000]
set xtics ("1,000" 1000, "10,000" 10000, "100,000" 100000, "1,000,000" 1000000)
set logscale y
set key top left
set grid
set xlabel "rows"
set ylabel "wall time (s)"
plot "@OUT@/scale.dat" using 1:($2/1e6) with linespoints title "orvak3 -I -O", \
     "" using 1:($3/1e6) with linespoints title "floor ODBC (bare C loop)"
unset logscale y
set key bottom right
set ylabel "peak RSS (MB)"
set yrange [0:*]
plot "@OUT@/scale.dat" using 1:($4/1024) with linespoints title "orvak3 -I -O", \
     "" using 1:($5/1024) with linespoints title "floor ODBC (bare C loop)"
unset multiplot
)gp";

} // namespace

bool ScaleRows(const Bench &bench, Table &table) {
    Log("scale: 1,000, 100,000 and 1,000,000 customers, " + std::to_string(RoundsAt(bench, 1000)) +
        ", " + std::to_string(RoundsAt(bench, 100000)) + " and " +
        std::to_string(RoundsAt(bench, 1000000)) + " rounds");
    // Both programs read the same SQLite data source at a given size, so the lambda ignores which
    // one asks.
    auto summaries = ScaleSeries(
        bench, "scale, default listing", bench.OdbcSysIni(), bench.out + "/scale",
        [&](long n, bool) { return bench.SqliteIni(n); }, table);
    // A line per size: orvak3's and the loop's wall time (us), then their
    // peak RSS (kB).
    std::string plot;
    for (long n : SIZES) {
        const RunSummary &mine = summaries[{n, true}], &loop = summaries[{n, false}];
        plot += std::to_string(n) + " " + Fixed(mine.wallUs, 1) + " " + Fixed(loop.wallUs, 1) +
                " " + Fixed(mine.rssKb, 0) + " " + Fixed(loop.rssKb, 0) + "\n";
    }
    // Written before gnuplot is looked for, so the numbers are kept even when no plot can be
    // drawn.
    WriteFileBytes(bench.out + "/scale.dat", plot);
    // The plot of wall time and memory by rows, when gnuplot is there.
    std::string gnuplot = FindProgram("gnuplot");
    if (gnuplot.empty())
        return false;
    std::string script = PLOT;
    // Fills in the output folder at each mark; the script names it three times.
    for (size_t at = script.find("@OUT@"); at != std::string::npos; at = script.find("@OUT@", at))
        script.replace(at, 5, bench.out);
    return RunProcess({gnuplot}, {{"PATH", "/usr/bin:/bin"}}, script).exitStatus == 0;
}

void ServerScaleRows(const Bench &bench, DatabaseServers &servers, Table &table, PgCosts &costs) {
    const char *wanted = std::getenv("BENCH_SERVERS");
    // Only the exact value "0" skips the servers; an unset variable or another value runs them.
    // The early return adds no rows and leaves `costs` as it was.
    if (wanted && std::string(wanted) == "0") {
        Log("servers: left out (BENCH_SERVERS=0)");
        return;
    }
    const std::string folder = bench.out + "/servers";
    mkdir(folder.c_str(), 0755);
    // Each size and setting has its own file, so a run cannot pick up the settings of another. The
    // file is written while ListOnce's arguments are evaluated, before the timed run begins.
    auto pgIni = [&](long n, const PgSetting &setting) {
        std::string file =
            bench.out + "/odbc-postgres-" + std::to_string(n) + "-" + setting.id + ".ini";
        servers.WritePostgresIni(n, setting.settings, file, false);
        return file;
    };
    Log("servers: PostgreSQL scale");
    // Only the first setting gets the full series against the bare loop; the others are measured
    // further down with orvak3 alone.
    auto documented = ScaleSeries(
        bench, "scale, PostgreSQL (" + Commas(PG_SETTINGS[0].settings) + ")", bench.OdbcSysIni(),
        folder + "/postgres", [&](long n, bool) { return pgIni(n, PG_SETTINGS[0]); }, table);
    // A reference into the map, so CPU and request figures already gathered under this id stay in
    // place and only the three scale figures are set.
    PgSettingCosts &first = costs[PG_SETTINGS[0].id];
    // Dividing microseconds by 1000 gives the milliseconds that PgSettingsTable prints.
    first.wallMs = Ratio(documented[{1000000, true}].wallUs, 1000.0);
    first.rssKb = documented[{1000000, true}].rssKb;
    first.rssRatio = Ratio(documented[{1000000, true}].rssKb, documented[{1000, true}].rssKb);
    Log("servers: MariaDB scale");
    ScaleSeries(
        bench, "scale, MariaDB (FORWARDONLY, NO_CACHE)", bench.OdbcSysIni(), folder + "/mariadb",
        [&](long n, bool orvak3) {
            // The bare loop gets a data source of its own here, so the two need separate files.
            std::string file = bench.out + "/odbc-mariadb-" + std::to_string(n) +
                               (orvak3 ? "" : "-floor") + ".ini";
            WriteFileBytes(file, servers.MariadbIni(n, !orvak3));
            return file;
        },
        table);
    // The runs below use PostgreSQL alone, so MariaDB is stopped first; work that needs MariaDB
    // belongs above this line.
    servers.StopMariadb();

    // The other psqlODBC settings: the memory a listing of 1,000 and of
    // 1,000,000 customers takes with each, in alternating runs.
    Log("servers: PostgreSQL with the other psqlODBC settings, 1,000 and 1,000,000 rows");
    std::map<std::pair<std::string, long>, std::vector<MeasuredRun>> runs;
    // Two rounds whatever --scale-runs says.
    for (int r = 0; r < 2; ++r) {
        // Index 0 was measured above; the bound needs PG_SETTINGS to hold at least four entries
        // and leaves out those beyond.
        for (size_t i = 1; i < 4; ++i) {
            for (long n : {1000L, 1000000L}) {
                std::string page =
                    folder + "/postgres-" + PG_SETTINGS[i].id + "-" + std::to_string(n) + ".html";
                runs[{PG_SETTINGS[i].id, n}].push_back(
                    ListOnce(bench, true, bench.OdbcSysIni(), pgIni(n, PG_SETTINGS[i]), page));
                // Checked after each run, before the next round replaces the page.
                CheckRows(page, n,
                          std::string("orvak3 on PostgreSQL (") + PG_SETTINGS[i].settings + ")");
            }
        }
    }
    for (size_t i = 1; i < 4; ++i) {
        const std::string settings = Commas(PG_SETTINGS[i].settings);
        // Each setting is compared with its own 1,000-row memory, so the ratio shows growth with
        // rows and not the difference between settings.
        const double rss1k = SummariseRuns(runs[{PG_SETTINGS[i].id, 1000}]).rssKb;
        for (long n : {1000L, 1000000L}) {
            RunSummary s = SummariseRuns(runs[{PG_SETTINGS[i].id, n}]);
            std::string ratio = "-", target = "-";
            // The 1,000-row listing is only the base: it gets a table row without a ratio, and
            // `costs` takes the figures of the large listing.
            if (n == 1000000) {
                Figure mem = Ratio(s.rssKb, rss1k);
                ratio = "RSS " + Fixed(mem, 2) + " x 1,000 rows";
                target = Verdict(mem, {Target::AtMost, 1.5});
                PgSettingCosts &cost = costs[PG_SETTINGS[i].id];
                cost.wallMs = Ratio(s.wallUs, 1000.0);
                cost.rssKb = s.rssKb;
                cost.rssRatio = mem;
            }
            table.Add({"scale, PostgreSQL (" + settings + ")", "orvak3 -I -O", Grouped(n), "-", "-",
                       "-", Ms(s.wallUs, 1), PerRow(s.wallUs, n), "-", Megabytes(s.rssKb),
                       Fixed(s.bytes, 0), ratio, target});
        }
    }
}
