/*
 * Running the built listing program as a web server would, against a data
 * source made for the test, and the exact pages it is expected to write.
 *
 * A DataSourceFolder is a temporary folder with its own odbcinst.ini and
 * odbc.ini; a run points the driver manager at it through ODBCSYSINI and
 * ODBCINI and passes nothing else of the test's environment. The folder and
 * what the test put in it are removed by the destructor.
 */
#ifndef ORVAK_TEST_LISTING_SUPPORT_H
#define ORVAK_TEST_LISTING_SUPPORT_H

#include "long_values.h"
#include "odbc_drivers.h"
#include "process.h"

#include <string>
#include <vector>

// The footer the program sets on every page.
extern const char LISTING_FOOTER[];

// The built listing program.
std::string ListingProgramPath();

// The SQL text of the checkout's sample data (data/customers.sql).
std::string SampleDataSql();

// The statement that makes an empty Customers table with the sample data's
// columns (every text a VARCHAR(255)), ending in ";\n", for fixtures that
// insert rows of their own; SQLite, PostgreSQL and MariaDB (ANSI_QUOTES)
// read it alike.
std::string CustomersTableSql();

// odbcinst.ini text naming the psqlODBC driver "PostgreSQL" and the
// MariaDB connector "MariaDB" (SqliteDriverIni, in odbc_drivers.h, names
// the SQLite one).
std::string PostgresDriverIni();
std::string MariadbDriverIni();

// One row of the listing as it must show: texts already escaped.
struct ShownRow {
    std::string company, last, first, state;
};

// The complete listing page for the title values (as shown) and rows.
std::string ListingPage(const std::string &state, const std::string &orderBy,
                        const std::vector<ShownRow> &rows);

// The CGI header of every page (the program's default Content-type).
extern const char CGI_PAGE_HEADER[];

// An error page up to its message: its CGI header when `cgiHeader`, then
// the frame and the heading.
std::string ErrorPageHead(const std::string &heading, bool cgiHeader = true);

// The complete error page with the program's footer (without it: an error
// page that came before the program set its footer).
std::string ErrorPage(const std::string &heading, const std::string &message, bool footer = true);

// Occurrences of `needle` in `text`.
size_t Count(const std::string &text, const std::string &needle);

class DataSourceFolder {
  public:
    DataSourceFolder();
    ~DataSourceFolder();
    DataSourceFolder(const DataSourceFolder &) = delete;
    DataSourceFolder &operator=(const DataSourceFolder &) = delete;

    const std::string &Path() const { return m_path; }

    // Write odbcinst.ini and odbc.ini (the driver and DSN sections).
    void WriteIni(const std::string &odbcinst, const std::string &odbc) const;

    // An ORVAK of the SQLite driver on `database`, streaming, never creating it.
    void UseSqlite(const std::string &database) const;

    // A SQLite database in this folder made by the sqlite3 program from `sql`;
    // returns its path. Fails the test when sqlite3 refuses the text.
    std::string MakeSqliteDatabase(const std::string &name, const std::string &sql) const;

    // The CGI environment of a GET request with `query`.
    Environment Get(const std::string &query) const;

    // Point a given environment at this folder's data sources.
    Environment With(Environment env) const;

  private:
    std::string m_path;
};

// Run the built program with `env`; `args` follow the program name.
ProcessResult RunListing(const Environment &env, const std::vector<std::string> &args = {},
                         const std::string &input = std::string());

// A request whose page must be the same on every data source.
struct SamePageCase {
    const char *name;
    const char *query;
    size_t rows; // data rows, or 0 for the empty-result page
};

// Each case answered from `source` exactly as from the SQLite source
// `sqlite`, with its number of rows (or the empty-result page), status 0 and
// nothing on standard error.
void ExpectSamePagesAsSqlite(const DataSourceFolder &source, const DataSourceFolder &sqlite,
                             const std::vector<SamePageCase> &cases);

// The listing of a source loaded with LongValuesSql("Customers"): every value shown
// whole, with and without the state parameter.
void ExpectLongValuesListedWhole(const DataSourceFolder &source);

#endif
