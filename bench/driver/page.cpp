/*
 * Cuts CGI responses and listing pages by plain text search, relying on tags that stand on lines
 * of their own.
 */
#include "page.h"

std::string Body(const std::string &response) {
    size_t start = 0;
    while (start < response.size()) {
        size_t end = response.find('\n', start);
        if (end == std::string::npos)
            break;
        size_t length = end - start;
        // Header lines may end in LF or CRLF; without a blank line the body is empty.
        if (length == 0 || (length == 1 && response[start] == '\r'))
            return response.substr(end + 1);
        start = end + 1;
    }
    return std::string();
}

int CountRows(const std::string &page) {
    int rows = 0;
    for (size_t at = 0; (at = page.find("<TR>\n", at)) != std::string::npos; at += 5) {
        // Only a tag at a line start counts: 101 such lines give 100 rows.
        if (at == 0 || page[at - 1] == '\n')
            ++rows;
    }
    return rows > 0 ? rows - 1 : 0;
}

std::string ListingTable(const std::string &page) {
    size_t start = page.compare(0, 5, "<TR>\n") == 0 ? 0 : page.find("\n<TR>\n");
    if (start == std::string::npos)
        return std::string();
    if (start > 0)
        ++start;
    size_t end = page.find("\n</TABLE>\n", start);
    // The 10 covers "</TABLE>" and both newlines; an unclosed table runs to the page's end.
    return end == std::string::npos ? page.substr(start) : page.substr(start, end + 10 - start);
}
