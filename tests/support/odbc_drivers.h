/*
 * The ODBC drivers the tests run against, found at run time where the
 * distribution's packages install them (Debian's multiarch folders first),
 * so a test names a driver by its full path in an odbcinst.ini of its own.
 */
#ifndef ORVAK_TEST_ODBC_DRIVERS_H
#define ORVAK_TEST_ODBC_DRIVERS_H

#include <string>

// The full path of the SQLite ODBC driver (libsqlite3odbc.so), or empty
// when it is not installed.
std::string SqliteOdbcDriver();

// The full path of the psqlODBC driver (psqlodbca.so), or empty when it is
// not installed.
std::string PostgresOdbcDriver();

// The full path of the MariaDB ODBC connector (libmaodbc.so), or empty when
// it is not installed.
std::string MariadbOdbcDriver();

// The sample data source's files as cmake/templates fills them for an
// installation: odbcinst.ini naming the installed SQLite driver "SQLite3",
// and odbc.ini defining ORVAK over the SQLite database `database`.
std::string SqliteDriverIni();
std::string SqliteDataSourceIni(const std::string &database);

// An odbc.ini section for the SQLite database `database` as the program's
// data sources are set up: streaming (StepAPI=1), never creating a missing
// file (NoCreat=1), for a test's data sources of other names and settings.
// `extra` lines ("Name=value\n") follow.
std::string SqliteDsnSection(const std::string &name, const std::string &database,
                             const std::string &extra = std::string());

#endif
