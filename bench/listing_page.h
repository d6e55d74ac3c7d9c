/*
 * What the bench's peers write the same way as the listing: the page's text
 * up to its table, the four columns it shows and the cells' tags. Each peer
 * writes them through its own output (stdio, libfcgi).
 */
#ifndef ORVAK_BENCH_LISTING_PAGE_H
#define ORVAK_BENCH_LISTING_PAGE_H

/* The page up to the state in its title, and from there to the table's
   first row. */
#define LISTING_TITLE_START                                                                        \
    "Content-type: text/html; charset=utf-8\n\n<HTML>\n<HEAD><TITLE>Customer Listing - State="
#define LISTING_TABLE_START                                                                        \
    "  OrderBy=[Default]</TITLE></HEAD>\n<BODY>\nThe Results of your search were:<BR>"             \
    "<TABLE WIDTH=\"90%\" BORDER=\"2\" CELLSPACING=\"2\" CELLPADDING=\"2\">\n<TR>\n"
/* A heading cell (width, label) and the start of a value cell (width). */
#define LISTING_HEADING_CELL "<TH WIDTH=\"%d%%\" ALIGN=\"LEFT\" VALIGN=\"CENTER\">\n%s</TD>\n"
#define LISTING_VALUE_CELL "<TD WIDTH=\"%d%%\" ALIGN=\"LEFT\" VALIGN=\"CENTER\">\n"
/* What a persistent peer answers when its database failed. */
#define LISTING_FAILED_PAGE                                                                        \
    "Content-type: text/html; charset=utf-8\n\n<HTML><BODY>\n<H1><CENTER>Error<HR></CENTER>"       \
    "</H1>The listing failed</BODY></HTML>\n"

/* The columns shown, in the page's order; `offset` counts from CompanyName
   in the select's column order (CustomerID, CompanyName, ContactFirstName,
   ContactLastName, BillingAddress, City, StateOrProvince, ...). */
static const struct {
    const char *label;
    int width;
    int offset;
} listingShown[4] = {{"Company", 35, 0}, {"Last", 25, 2}, {"First", 25, 1}, {"State", 15, 5}};

#endif
