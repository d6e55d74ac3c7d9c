/*
 * Private to the recordset: the file a data source keeps its database in,
 * so that a kept connection is never lent once that file has been replaced,
 * removed or made unreadable (a file database keeps the file it opened, and
 * would serve the old data for ever).
 *
 * The file is found without knowing the driver: the data source's Database
 * attribute (the connect string's own, else its DSN's in odbc.ini), when it
 * names an existing regular file that this process may read. A server data
 * source names a database, not a file, and has none.
 */
#ifndef ORVAK_DB_DATA_SOURCE_FILE_H
#define ORVAK_DB_DATA_SOURCE_FILE_H

#include <sys/types.h>

#include <string>
#include <vector>

class DataSourceFile {
  public:
    // No file: always current.
    DataSourceFile() = default;

    // The file of the data source `connect` names, taken before it is
    // connected to: should the file change between this look and the
    // driver's open, the next check sees a change and connects again,
    // which costs a connect and never serves a stale file.
    static DataSourceFile Find(const std::string &connect);

    bool Known() const { return !m_path.empty(); }

    // True when there is no file, or the path still names the same file
    // (device and inode) and this process may still read it. One stat.
    bool StillCurrent() const;

  private:
    std::string m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    // Who this process is, for reading the mode bits.
    uid_t m_uid = 0;
    std::vector<gid_t> m_groups;
};

#endif
