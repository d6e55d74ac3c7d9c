/*
 * The listing in the modern style as a visitor pages through it: the rows
 * of a page as they show, its paging links, and walks from the first page
 * to the last by the next links and back by the previous ones.
 */
#ifndef ORVAK_TEST_MODERN_LISTING_H
#define ORVAK_TEST_MODERN_LISTING_H

#include "listing_support.h"

#include <initializer_list>
#include <string>
#include <vector>

// One modern page: its rows ("company|last|first|state", as escaped in the
// page) and the queries of its next and previous links (empty: none).
struct ModernPage {
    std::string page; // the whole response
    std::vector<std::string> rows;
    std::string next, previous;
};

// The modern listing for `query`, with ORVAK_PAGE_ROWS `pageRows` (0:
// unset); fails the test when the run does not end with a page.
ModernPage ModernListing(const DataSourceFolder &source, const std::string &query, int pageRows);

// A paged listing and what its walk must show.
struct PagingCase {
    const char *name;
    const char *query;
    int pageRows;
};

// For each case: walking from the first page by its next links shows every
// row of the unpaged listing of `reference` in its order, each page but the
// last full, the first without a previous link and the last without a next
// one; walking back from the last page by the previous links shows the
// same pages in reverse.
void ExpectPagingWalks(const DataSourceFolder &source, const DataSourceFolder &reference,
                       const std::vector<PagingCase> &cases);

// A Customers table of ten rows whose company names have ties, NULLs, an
// empty name and text that needs escaping in a page and encoding in a link,
// in SQL that SQLite, PostgreSQL and MariaDB (ANSI_QUOTES) read alike; and
// its rows by CustomerID as the page shows them.
std::string ModernFixtureSql();
std::vector<std::string> ModernFixtureRows(std::initializer_list<int> ids);

// On `source` holding that table: a sort by company lists the named rows
// by (name, key) and then those without a name by key, the same on every
// data source, and the pages of each size show it forward and back.
void ExpectFixtureOrder(const DataSourceFolder &source);

#endif
