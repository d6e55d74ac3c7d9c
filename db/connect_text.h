/*
 * Private to the recordset: reading a connect text and the data source it
 * names. Keywords are ASCII case-insensitive; a value may be braced
 * ({...}, "}}" for a "}" inside). An attribute given in the connect text
 * wins over the DSN's, as drivers take them.
 */
#ifndef ORVAK_DB_CONNECT_TEXT_H
#define ORVAK_DB_CONNECT_TEXT_H

#include <string>

// The connect text without the framework's "ODBC;" mark.
std::string ConnectStringOf(const std::string &given);

// The value of `keyword` in the connect string; false when it is not there.
bool ConnectAttribute(const std::string &connect, const char *keyword, std::string &value);

// The DSN the connect string names: its DSN=, or the driver manager's
// DEFAULT when it names neither a DSN nor a driver; empty when it names a
// driver only.
std::string DsnOf(const std::string &connect);

// The value of `keyword` in the section `section` of odbc.ini (`file`
// "odbc.ini": the user's, then the system's, as the driver manager reads
// them) or of odbcinst.ini; false when it is not there or is empty.
bool ProfileAttribute(const char *file, const std::string &section, const char *keyword,
                      std::string &value);

// The driver library the connect string leads to: its DRIVER=, else its
// DSN's Driver=, either a file or a section of odbcinst.ini, whose Driver=
// names the file; false when none is named.
bool DriverLibraryOf(const std::string &connect, std::string &library);

// The value of `keyword` for this connect string: its own, else its DSN's.
bool DataSourceAttribute(const std::string &connect, const char *keyword, std::string &value);

#endif
