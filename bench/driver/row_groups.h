/*
 * The row groups of the bench, one file each. Each runs its programs in
 * alternating rounds and adds its rows to the table it is given.
 */
#ifndef ORVAK_BENCH_ROW_GROUPS_H
#define ORVAK_BENCH_ROW_GROUPS_H

#include "bench.h"
#include "table.h"

#include "stats.h"

#include <map>
#include <string>

class DatabaseServers;

// What each psqlODBC setting costs, gathered from the nginx rows and the
// server scale rows, by the setting's id.
struct PgSettingCosts {
    Figure cpuMs[2], rps[2];        // persistent under nginx, at 100 and 1,000 customers
    Figure wallMs, rssKb, rssRatio; // a listing of 1,000,000 rows to a file; RSS over 1,000 rows'
};
using PgCosts = std::map<std::string, PgSettingCosts>;

// The table of what each psqlODBC setting costs.
Table PgSettingsTable(const PgCosts &costs);

// The header of the main results table.
Table MainTable();
// The header of the table of the persistent rows under nginx.
Table NginxTable();

// A listing of 100 customers through lighttpd's mod_cgi (and the CGI
// programs' CPU time from runs without a server).
void CgiRows(const Bench &bench, Table &table);
// The persistent rows through lighttpd's mod_fastcgi.
void FastcgiRows(const Bench &bench, DatabaseServers &servers, Table &table);
// The persistent rows under nginx, the State index rows among them.
void NginxRows(const Bench &bench, DatabaseServers &servers, Table &table, PgCosts &costs);
// The default listing of 1,000 to 1,000,000 customers to a file, on SQLite
// and on the database servers.
// ScaleRows plots its rows (scale.png) when gnuplot is there; true when it
// did.
bool ScaleRows(const Bench &bench, Table &table);
void ServerScaleRows(const Bench &bench, DatabaseServers &servers, Table &table, PgCosts &costs);
// Decoding an 8 MB form body.
void DecodeRows(const Bench &bench, Table &table);
// The modern page style: its cost against the classic page, and page 1
// against page 1,000 of 1,000,000 customers on SQLite and the servers.
void ModernRows(const Bench &bench, DatabaseServers &servers, Table &table);

// The lines of results.md saying how each group measured.
std::string CgiNote(const Bench &bench);
std::string FastcgiNote(const Bench &bench);
std::string NginxNote(const Bench &bench);
std::string ModernNote(const Bench &bench);

// A figure in kB as MB with one decimal, "-" for none.
std::string Megabytes(double kb);

#endif
