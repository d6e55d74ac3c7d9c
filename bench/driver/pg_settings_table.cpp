// What each psqlODBC setting costs in one table: CPU per request and
// requests per second of orvak3 persistent under nginx at 100 and 1,000
// customers, and the wall time and memory of a listing of 1,000,000
// customers to a file, against the memory target.

#include "database_servers.h"
#include "row_groups.h"

Table PgSettingsTable(const PgCosts &costs) {
    Table table({"psqlODBC settings", "CPU ms/req, 100", "CPU ms/req, 1,000", "Req/s, 100",
                 "Req/s, 1,000", "Wall ms, 1,000,000", "Peak RSS MB, 1,000,000", "RSS x 1,000 rows",
                 "Target"});
    for (const PgSetting &setting : PG_SETTINGS) {
        auto found = costs.find(setting.id);
        if (found == costs.end())
            continue;
        const PgSettingCosts &c = found->second;
        table.Add({setting.settings, Fixed(c.cpuMs[0], 3), Fixed(c.cpuMs[1], 3), Fixed(c.rps[0], 0),
                   Fixed(c.rps[1], 0), Fixed(c.wallMs, 1), c.rssKb ? Megabytes(*c.rssKb) : "-",
                   Fixed(c.rssRatio, 2),
                   c.rssRatio ? Verdict(c.rssRatio, {Target::AtMost, 1.5}) : "-"});
    }
    return table;
}
