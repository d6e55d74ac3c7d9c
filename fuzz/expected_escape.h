/*
 * The escaping that pages and quoted attributes rely on, written out plainly
 * from its table so that the fuzz targets can compare the library with it.
 */
#ifndef ORVAK_FUZZ_EXPECTED_ESCAPE_H
#define ORVAK_FUZZ_EXPECTED_ESCAPE_H

#include <string>

// "<", ">", "&" and '"' become "&lt;", "&gt;", "&amp;" and "&quot;"; a line
// feed and a carriage return in either order, or either alone, become one
// "<BR>"; every other byte stays.
std::string ExpectedEscape(const std::string &text);

#endif
