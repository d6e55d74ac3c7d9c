/*
 * Private to the recordset: process-wide SQLite settings for the
 * single-threaded programs of this platform, made once, before the first
 * connection, when the data source's driver is built on SQLite. For any
 * other driver nothing is set.
 *
 * Why: SQLite as Debian builds it guards every call with mutexes, counts
 * every allocation under a global one, and takes each allocation from the
 * C library; a driver that copies each value of each row (as the SQLite ODBC
 * driver does) pays that per value. A process whose only thread runs the
 * recordsets needs none of it: SQLite is set up single-threaded
 * (SQLITE_CONFIG_SINGLETHREAD), without memory statistics
 * (SQLITE_CONFIG_MEMSTATUS off), and with an allocator of its own (small
 * blocks from free lists kept by size, up to a bound, the rest from malloc;
 * not under AddressSanitizer, which is to see every block). A listing then
 * costs a persistent worker about a quarter less CPU, a CGI run about a
 * tenth less, and pages stay byte for byte as they were.
 *
 * How, without naming a driver: the driver file of the data source (the
 * connect text's DRIVER, or its DSN's, as the driver manager lists them) is
 * loaded, and sqlite3_config looked up in it and in the libraries it links;
 * a driver without it is not built on SQLite and is left alone. The driver
 * stays loaded for the life of the process (the driver manager loads it
 * right after anyway), so the settings outlive a driver manager that unloads
 * the driver when its last connection closes. SQLite takes settings only
 * before it first starts in a process: when it has started already (another
 * library used it first) they are refused and nothing changes.
 *
 * Contract: every use of SQLite in the process is on one thread. The
 * recordset is for single-threaded programs (CGI runs, FastCGI workers);
 * a program that uses SQLite on other threads must not open a recordset on
 * a SQLite data source.
 */
#ifndef ORVAK_DB_SQLITE_TUNING_H
#define ORVAK_DB_SQLITE_TUNING_H

// Make the settings above for the data source `connect` names (a connect
// text without the "ODBC;" mark: its driver found as the connection's is,
// connect_text.h). Only the first call in a process does anything; never
// fails.
void TuneSqliteDriver(const char *connect) noexcept;

#endif
