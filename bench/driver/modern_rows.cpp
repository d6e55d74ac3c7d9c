// The modern page style: what a modern listing of 100 and 1,000 customers
// costs against the classic page (CPU per request, side by side), and what
// a page of 20 rows costs at page 1, at page 1,000 and at page 40,000 of
// 1,000,000 customers on SQLite, PostgreSQL and MariaDB, by company and in
// the default order.

#include "bench_data.h"
#include "database_servers.h"
#include "measured_runs.h"
#include "page.h"
#include "row_groups.h"
#include "web_servers.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

namespace {

// PagingRows sends this number to the program as ORVAK_PAGE_ROWS and also works out the later
// pages' positions from it, so the two stay in step. Page 40,000 ends at row 800,000, inside the
// 1,000,000 customers, and so is still a full page.
const int PAGE_ROWS = 20;
const long PAGED_CUSTOMERS = 1000000;

// Counts the exact text "<tr><td>" in the raw output, headers included. A row whose tags carry
// attributes, or that starts with a th cell, is not counted. The step of 8 is the length of that
// text.
int CountModernRows(const std::string &page) {
    int rows = 0;
    for (size_t at = 0; (at = page.find("<tr><td>", at)) != std::string::npos; at += 8)
        ++rows;
    return rows;
}

// Percent-encodes each byte that is not an ASCII letter or digit, so that a value cannot end its
// query parameter early: "A&B" becomes "A%26B". The loop variable is unsigned because a negative
// char would index HEX out of range.
std::string Encoded(const std::string &text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += static_cast<char>(c);
        else
            out += std::string("%") + HEX[c >> 4] + HEX[c & 15];
    }
    return out;
}

// An empty figure prints as a dash; otherwise microseconds become milliseconds, 12,500 becoming
// 12.5 before rounding to the digits asked for.
std::string Millis(Figure us, int digits) {
    return us ? Fixed(*us / 1000, digits) : "-";
}

// The whole request is in these variables, since MeasureRuns passes exactly this environment.
// Callers add the page style and page size to the returned copy.
Environment CgiGet(const Bench &bench, const std::string &ini, const std::string &query) {
    Environment env = bench.OdbcEnvironment(ini);
    env.insert({{"GATEWAY_INTERFACE", "CGI/1.1"},
                {"REQUEST_METHOD", "GET"},
                {"QUERY_STRING", query},
                {"SCRIPT_NAME", "/cgi-bin/orvak3"}});
    return env;
}

// The mean CPU time of each round's runs, for PairedRatio.
std::vector<Figure> CpuPerRound(const std::vector<MeasuredRun> &runs, int perRound) {
    // Relies on the runs standing in the order they were made, perRound of them for each round: 12
    // runs at 4 a round give 3 means. perRound must be above 0, or the outer loop would not
    // advance.
    std::vector<Figure> rounds;
    for (size_t start = 0; start < runs.size(); start += static_cast<size_t>(perRound)) {
        std::vector<double> cpu;
        for (size_t i = start; i < runs.size() && i < start + static_cast<size_t>(perRound); ++i)
            cpu.push_back(runs[i].cpuUs);
        rounds.push_back(Mean(cpu));
    }
    return rounds;
}

// Checks one page of each style first, then measures the styles in alternating blocks and compares
// them round by round. The classic row is the base and so has no ratio.
void CostRows(const Bench &bench, Table &table) {
    const Options &o = bench.options;
    const std::string folder = bench.out + "/modern";
    // Rounds up, so at least the requested number of runs is made: 10 runs in 4 rounds give 13 / 4
    // = 3 a round, 12 in all. The number of rounds must not be 0.
    const int perRound = (o.runs + o.rounds - 1) / o.rounds;
    Log("modern: CPU per request of the classic and the modern listing, " +
        std::to_string(perRound) + " runs each in " + std::to_string(o.rounds) + " rounds");
    for (long n : {100L, 1000L}) {
        std::map<std::string, std::vector<MeasuredRun>> runs;
        // Appends the measurements under the style's name and returns the path of the page. Later
        // runs of the same style and size overwrite that file, so it holds the last page.
        auto run = [&](bool modern, int count) {
            Environment env = CgiGet(bench, bench.SqliteIni(n), "");
            if (modern)
                env["ORVAK_PAGE_STYLE"] = "modern";
            RunFiles files;
            files.output =
                folder + "/" + (modern ? "modern-" : "classic-") + std::to_string(n) + ".html";
            std::vector<MeasuredRun> measured =
                MeasureRuns(bench, {bench.orvak3}, env, count, files);
            auto &all = runs[modern ? "modern" : "classic"];
            all.insert(all.end(), measured.begin(), measured.end());
            return files.output;
        };
        // One run of each style to look at the page before time is spent on measuring.
        const std::string classicPage = ReadFileBytes(run(false, 1));
        const std::string modernPage = ReadFileBytes(run(true, 1));
        if (CountRows(Body(classicPage)) != n || CountModernRows(modernPage) != n)
            Fail("modern: the listings of " + std::to_string(n) + " customers show " +
                 std::to_string(CountRows(Body(classicPage))) + " and " +
                 std::to_string(CountModernRows(modernPage)) + " rows; see " + folder);
        // The checking runs must go: they would enter the medians and shift the groups that
        // CpuPerRound cuts by one run.
        runs.clear();
        // Even rounds run classic first, odd rounds modern first, so neither style always has the
        // earlier place. Each still gets one block per round, which is what pairs block r of one
        // with block r of the other.
        for (int r = 0; r < o.rounds; ++r) {
            run(r % 2 == 1, perRound);
            run(r % 2 == 0, perRound);
        }
        const RunSummary classic = SummariseRuns(runs["classic"]);
        const RunSummary modern = SummariseRuns(runs["modern"]);
        // Modern comes first, so a ratio above 1 means that the modern page costs more CPU; the
        // target allows 10 percent more.
        const Figure ratio = PairedRatio(CpuPerRound(runs["modern"], perRound),
                                         CpuPerRound(runs["classic"], perRound));
        table.Add({"modern page, SQLite", "orvak3 classic", Grouped(n), "-", "-",
                   Millis(classic.cpuUs, 2), Millis(classic.wallUs, 2), "-", "-",
                   Megabytes(classic.rssKb), Fixed(classic.bytes, 0), "-", "-"});
        table.Add({"modern page, SQLite", "orvak3 ORVAK_PAGE_STYLE=modern", Grouped(n), "-", "-",
                   Millis(modern.cpuUs, 2), Millis(modern.wallUs, 2), "-", "-",
                   Megabytes(modern.rssKb), Fixed(modern.bytes, 0),
                   "CPU " + Fixed(ratio, 2) + " x classic", Verdict(ratio, {Target::AtMost, 1.1})});
    }
}

struct PagedSource {
    std::string name, ini;
};

// Builds six requests (two orders, three pages each), checks each one on each database, then
// measures them in rotation and sets the later pages against page 1 of the same order.
void PagingRows(const Bench &bench, DatabaseServers &servers, Table &table) {
    const Options &o = bench.options;
    const std::string folder = bench.out + "/modern";
    // The position of a later page (the last row of the page before it) in
    // each order, from the SQLite copy of the generated customers; the
    // servers hold the same rows.
    const std::string sqlite3 = FindProgram("sqlite3");
    if (sqlite3.empty())
        Fail("modern: no sqlite3 on PATH");
    struct Request {
        std::string order, page, query;
        size_t first; // the request of page 1 in the same order
    };
    std::vector<Request> requests;
    for (const bool byCompany : {false, true}) {
        // Taken before the push, so it is the index of the page 1 request itself: 0 for the
        // default order, 3 by company. The request of page 1 thus points at itself, which the
        // table loop uses to recognise it.
        const size_t first = requests.size();
        requests.push_back({byCompany ? "by company" : "default order", "1",
                            byCompany ? "OrderBy=CompanyName" : "", first});
        for (const long page : {1000L, 40000L}) {
            // OFFSET counts from 0, hence the extra 1: for page 1,000 it is 999 * 20 - 1 = 19,979,
            // which picks the 19,980th row, the last one of page 999.
            const std::string offset = std::to_string((page - 1) * PAGE_ROWS - 1);
            // In the default order the row count itself serves as the CustomerID to continue
            // after, which holds while the generated IDs run from 1 without gaps.
            std::string query = "After=" + std::to_string((page - 1) * PAGE_ROWS);
            if (byCompany) {
                // CustomerID breaks ties between equal company names, so the position names one
                // definite row.
                const std::string row = MustRun(
                    {sqlite3, "-batch", "-separator", "\t", bench.SqliteDb(PAGED_CUSTOMERS),
                     "SELECT \"CustomerID\", \"CompanyName\" FROM \"Customers\" WHERE "
                     "\"CompanyName\" > '' ORDER BY \"CompanyName\", \"CustomerID\" LIMIT 1 "
                     "OFFSET " +
                         offset + ";"},
                    {{"PATH", "/usr/bin:/bin"}}, "modern: the position of a later page");
                // The output is the ID, a tab and the name; without a tab the query found no row.
                const size_t tab = row.find('\t');
                if (tab == std::string::npos)
                    Fail("modern: no position of page " + Grouped(page) + " by company");
                std::string company = row.substr(tab + 1);
                // The line end that sqlite3 prints is not part of the name and would otherwise be
                // encoded into AfterValue.
                while (!company.empty() && (company.back() == '\n' || company.back() == '\r'))
                    company.pop_back();
                query = "OrderBy=CompanyName&After=" + row.substr(0, tab) +
                        "&AfterValue=" + Encoded(company);
            }
            requests.push_back({requests[first].order, Grouped(page), query, first});
        }
    }

    std::vector<PagedSource> sources = {{"SQLite", bench.SqliteIni(PAGED_CUSTOMERS)}};
    const char *wanted = std::getenv("BENCH_SERVERS");
    // Exactly "0" leaves SQLite alone; unset or any other value adds both servers.
    if (!(wanted && std::string(wanted) == "0")) {
        const std::string pg = bench.out + "/odbc-postgres-modern.ini";
        servers.WritePostgresIni(PAGED_CUSTOMERS, PG_SETTINGS[0].settings, pg);
        const std::string maria = bench.out + "/odbc-mariadb-modern.ini";
        WriteFileBytes(maria, servers.MariadbIni(PAGED_CUSTOMERS, false));
        sources.push_back({"PostgreSQL", pg});
        sources.push_back({"MariaDB", maria});
    }
    // About a quarter of the runs, rounded up per round: 40 runs in 5 rounds give (10 + 4) / 5 =
    // 2. The max keeps one run a round when fewer than 4 runs are asked for.
    const int perRound = std::max(1, (o.runs / 4 + o.rounds - 1) / o.rounds);
    Log("modern: pages 1 and 1,000 of " + Grouped(PAGED_CUSTOMERS) + " customers, " +
        std::to_string(PAGE_ROWS) + " rows a page, " + std::to_string(perRound) + " runs each in " +
        std::to_string(o.rounds) + " rounds");
    for (const PagedSource &source : sources) {
        std::map<size_t, std::vector<MeasuredRun>> runs;
        // The index i names the request in the runs, in the output file and later in the table, so
        // the order of requests must not change after this.
        auto run = [&](size_t i, int count) {
            Environment env = CgiGet(bench, source.ini, requests[i].query);
            env["ORVAK_PAGE_STYLE"] = "modern";
            env["ORVAK_PAGE_ROWS"] = std::to_string(PAGE_ROWS);
            RunFiles files;
            files.output = folder + "/paged-" + source.name + "-" + std::to_string(i) + ".html";
            std::vector<MeasuredRun> measured =
                MeasureRuns(bench, {bench.orvak3}, env, count, files);
            runs[i].insert(runs[i].end(), measured.begin(), measured.end());
            return files.output;
        };
        for (size_t i = 0; i < requests.size(); ++i) {
            const std::string page = ReadFileBytes(run(i, 1));
            const bool later = requests[i].page != "1";
            // A previous link must be present exactly on the later pages. This catches a program
            // that ignores the position and answers with page 1, which has the right number of
            // rows too.
            if (CountModernRows(page) != PAGE_ROWS ||
                (page.find("rel=\"prev\"") != std::string::npos) != later)
                Fail("modern: " + source.name + ", " + requests[i].order + ", page " +
                     requests[i].page + " is not a page of " + std::to_string(PAGE_ROWS) +
                     " rows; see " + folder);
        }
        // Without the checking runs, entry j of any two requests comes from the same round, as the
        // pairing of wall times needs.
        runs.clear();
        for (int r = 0; r < o.rounds; ++r) {
            // Each round starts one request further on: round 0 begins with request 0, round 1
            // with request 1 and ends with request 0.
            for (size_t k = 0; k < requests.size(); ++k)
                run((k + static_cast<size_t>(r)) % requests.size(), perRound);
        }
        for (size_t i = 0; i < requests.size(); ++i) {
            const RunSummary s = SummariseRuns(runs[i]);
            std::string ratio = "-", target = "-";
            const size_t first = requests[i].first;
            // Page 1 is its own base and keeps the dashes.
            if (i != first) {
                const Figure wall = PairedRatio(WallTimes(runs[i]), WallTimes(runs[first]));
                const Figure cpu = Ratio(s.cpuUs, SummariseRuns(runs[first]).cpuUs);
                ratio = "wall " + Fixed(wall, 2) + ", CPU " + Fixed(cpu, 2) + " x page 1";
                target = Verdict(wall, {Target::AtMost, 1.2});
            }
            table.Add(
                {"paged, " + source.name + ", " + requests[i].order + ", page " + requests[i].page,
                 "orvak3 ORVAK_PAGE_ROWS=" + std::to_string(PAGE_ROWS), Grouped(PAGE_ROWS), "-",
                 "-", Millis(s.cpuUs, 2), Millis(s.wallUs, 2), "-", "-", Megabytes(s.rssKb),
                 Fixed(s.bytes, 0), ratio, target});
        }
    }
}

} // namespace

void ModernRows(const Bench &bench, DatabaseServers &servers, Table &table) {
    // Both functions write their pages here, so the folder comes first; one left from an earlier
    // run is used again.
    mkdir((bench.out + "/modern").c_str(), 0755);
    CostRows(bench, table);
    PagingRows(bench, servers, table);
}

// The text describes how CostRows and PagingRows form their ratios and must change with them.
std::string ModernNote(const Bench &bench) {
    const Options &o = bench.options;
    return "Modern page rows: CPU time per request of the classic and the modern listing from "
           "runs without a server, alternating in " +
           std::to_string(o.rounds) +
           " rounds (the ratio is the median of per-round ratios of the mean CPU time); pages of " +
           std::to_string(PAGE_ROWS) + " rows of " + Grouped(PAGED_CUSTOMERS) +
           " customers, page 1 against pages 1,000 and 40,000 (reached by their keyset "
           "positions), wall time "
           "per request including the database server's work (the median), ratio the median of "
           "per-run ratios of runs that alternated (CPU: of orvak3 alone, which holds SQLite's "
           "work but not a server's, the ratio of the means).";
}
