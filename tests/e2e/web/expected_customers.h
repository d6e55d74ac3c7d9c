/*
 * What the listing should show, asked of the data source ORVAK directly
 * through ODBC with the test's own statement, so that the web tests compare
 * the served page with the database rather than with fixed sample values.
 * The ODBC settings come from the process environment (ODBCSYSINI, ODBCINI).
 */
#ifndef ORVAK_TEST_EXPECTED_CUSTOMERS_H
#define ORVAK_TEST_EXPECTED_CUSTOMERS_H

#include <string>
#include <vector>

// The cells of the listing's columns for each customer, in the page's order:
// company, last name, first name, state (a NULL value as empty text). An
// empty `state` takes every customer; `orderColumn`, when given, is one of
// the table's column names and sorts the rows by it. Throws
// std::runtime_error with the driver's message when the query fails.
std::vector<std::vector<std::string>> ExpectedListing(const std::string &state,
                                                      const std::string &orderColumn);

#endif
