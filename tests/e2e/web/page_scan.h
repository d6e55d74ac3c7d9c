/*
 * Reading HTML pages in tests, both the program's raw output and the DOM
 * that a browser serialises: tag names are matched without regard to case,
 * and cell texts come back trimmed with the basic entities decoded.
 */
#ifndef ORVAK_TEST_PAGE_SCAN_H
#define ORVAK_TEST_PAGE_SCAN_H

#include <string>
#include <vector>

struct TableRow {
    int headerCells = 0;
    int dataCells = 0;
    std::vector<std::string> cells; // texts of all cells, in order
};

// The text inside the first TITLE element, entities left as they are; empty
// when there is none.
std::string TitleOf(const std::string &html);

// Every TR element of the page with its TH and TD cells. A cell ends at the
// next cell end tag of either kind, the next cell or the end of its row, as a
// browser ends it.
std::vector<TableRow> TableRows(const std::string &html);

// `text` with &lt; &gt; &quot; &#39; and &amp; decoded, and leading and
// trailing white space removed.
std::string CellText(const std::string &text);

// Whether `needle` occurs in `html`, ASCII letters compared without case.
bool ContainsNoCase(const std::string &html, const std::string &needle);

#endif
