/*
 * Pages the programs serve: the body of a CGI response, and what the checks
 * compare (the data rows, the listing table).
 */
#ifndef ORVAK_BENCH_PAGE_H
#define ORVAK_BENCH_PAGE_H

#include <string>

// The bytes after the header's blank line, exactly (a CGI response).
std::string Body(const std::string &response);

// The data rows of a listing page (its header row not counted).
int CountRows(const std::string &page);

// The listing table of a page: from its first "<TR>" line to "</TABLE>".
std::string ListingTable(const std::string &page);

#endif
