/*
 * The customer listing in the modern page style (ORVAK_PAGE_STYLE=modern):
 * a heading that names the State and the sort, a link back to the search
 * form, header cells that are sort links, and with ORVAK_PAGE_ROWS pages of
 * rows in a stable order (the sort column, then CustomerID) reached by
 * keyset positions: "After" and "AfterValue" (the next page), "Before" and
 * "BeforeValue" (the previous one), each the key and the sort value of the
 * row next to the page. Every position is a bound parameter of the
 * statement, like the State.
 *
 * Promises: the same failures end in the same error pages as the classic
 * listing (in the modern frame); every value from the request or the data
 * source is escaped in the page and percent-encoded in links.
 */
#ifndef ORVAK_APP_LISTING_MODERN_H
#define ORVAK_APP_LISTING_MODERN_H

// The result-set column a sort value names (ASCII case-insensitive), or
// null when it names none.
const char *SortColumn(const char *orderBy);

// The modern listing of `state` sorted by `orderBy`, both as CgiGetField
// gave them; returns only after a complete page.
void ListCustomersModern(const char *state, const char *orderBy);

#endif
