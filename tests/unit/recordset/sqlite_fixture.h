/*
 * A SQLite data source made for one test program: a temporary folder with
 * its own odbcinst.ini and odbc.ini (the driver manager is pointed at them
 * through ODBCSYSINI and ODBCINI) and a database filled through the driver
 * itself. Its odbcinst.ini also names the PostgreSQL and MariaDB drivers
 * ("PostgreSQL", "MariaDB") for connect strings that name no DSN. The folder
 * and everything in it is removed by the destructor.
 */
#ifndef ORVAK_TEST_SQLITE_FIXTURE_H
#define ORVAK_TEST_SQLITE_FIXTURE_H

#include <string>
#include <vector>

class SqliteDataSource {
  public:
    // DSNs: ORVAK (the database, StepAPI=1, NoCreat=1), ORVAK_MISSING (a
    // file that does not exist, NoCreat=1), ORVAK_SWAP (see SwapDatabase),
    // ORVAK_SETUP (the database, may create it). Runs `statements` on
    // ORVAK_SETUP.
    explicit SqliteDataSource(const std::vector<std::string> &statements);
    ~SqliteDataSource();

    const std::string &Folder() const { return m_folder; }
    // The database of the DSN ORVAK_SWAP (StepAPI=1, NoCreat=1), which tests
    // may make, replace and remove.
    std::string SwapDatabase() const { return m_folder + "/swap.db"; }
    std::string MissingDatabase() const { return m_folder + "/missing.db"; }

  private:
    std::string m_folder;
};

// Make the SQLite database `path` (created when missing) through the driver
// and run `statements` on it.
void MakeSqliteDatabase(const std::string &path, const std::vector<std::string> &statements);

#endif
