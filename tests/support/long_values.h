/*
 * Text values longer than a value's usual buffer, for the tests of reading
 * them whole through the recordset and in the listing, on every source.
 */
#ifndef ORVAK_TEST_LONG_VALUES_H
#define ORVAK_TEST_LONG_VALUES_H

#include <string>
#include <vector>

// In the order of their customers: lengths on both sides of 255 and 256
// bytes, a name of 201 two-byte characters (402 bytes of UTF-8), characters
// of two, three and four bytes across the edges of 256 and 512 bytes, and a
// few KB.
std::vector<std::string> LongValues();

// Standard SQL statements (double-quoted identifiers) making the table
// `table` of the customers' fifteen columns with one customer per long
// value, CustomerID 1 up in that order: the value is its CompanyName and its
// Notes (TEXT columns), ContactLastName "L", ContactFirstName "F",
// StateOrProvince "LV", FaxNumber NULL.
std::vector<std::string> LongValuesStatements(const std::string &table);

// The same statements as one script, each ended by ";\n".
std::string LongValuesSql(const std::string &table);

#endif
