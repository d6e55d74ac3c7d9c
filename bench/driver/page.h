/*
 * Pages the programs serve: one GET over loopback, the parts of a response,
 * and what the checks compare (the data rows, the listing table).
 */
#ifndef ORVAK_BENCH_PAGE_H
#define ORVAK_BENCH_PAGE_H

#include <string>

// GET /path from 127.0.0.1:port with HTTP/1.0; the whole response, or
// empty when there was none within 20 seconds.
std::string HttpGet(int port, const std::string &path);

// The first line of a response, without its line end.
std::string StatusLine(const std::string &response);

// The bytes after the header's blank line, exactly (an HTTP or a CGI
// response).
std::string Body(const std::string &response);

// The data rows of a listing page (its header row not counted).
int CountRows(const std::string &page);

// The listing table of a page: from its first "<TR>" line to "</TABLE>".
std::string ListingTable(const std::string &page);

// Whether something answers on 127.0.0.1:port.
bool PortOpen(int port);

#endif
