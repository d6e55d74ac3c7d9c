/*
 * Scans HTML with plain string searches instead of a parser. A lower-cased copy of the page is
 * searched for tags, and the positions found there cut text out of the original, which works
 * because lower-casing keeps the length. TableRows bounds rows and cells with FindStartTag and
 * Earliest, then passes each cell's raw content through CellText. No state is kept between calls.
 */
#include "page_scan.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Lower(const std::string &text) {
    std::string out = text;
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 can be in a plain char.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Position of the next start tag `<name` (followed by white space, '/' or
// '>') in the lower-cased page at or after `from`, or npos.
size_t FindStartTag(const std::string &lower, const std::string &name, size_t from, size_t end) {
    const std::string open = "<" + name;
    for (size_t at = lower.find(open, from); at != std::string::npos && at < end;
         at = lower.find(open, at + 1)) {
        size_t next = at + open.size();
        // Checking the character after the name keeps "th" from matching `<thead>` and "tr" from
        // matching `<track>`.
        if (next < lower.size() && (std::isspace(static_cast<unsigned char>(lower[next])) ||
                                    lower[next] == '>' || lower[next] == '/'))
            return at;
    }
    return std::string::npos;
}

size_t Earliest(std::initializer_list<size_t> positions) {
    // npos is the largest size_t, so a search that found nothing drops out of the minimum; npos is
    // returned only when no search found anything.
    size_t best = std::string::npos;
    for (size_t p : positions)
        best = std::min(best, p);
    return best;
}

} // namespace

std::string TitleOf(const std::string &html) {
    const std::string lower = Lower(html);
    size_t open = FindStartTag(lower, "title", 0, lower.size());
    if (open == std::string::npos)
        return std::string();
    size_t start = lower.find('>', open);
    size_t close = lower.find("</title>", open);
    // In `<title </title>` the first '>' belongs to the end tag, so close lies before start and
    // the subtraction below would wrap around.
    if (start == std::string::npos || close == std::string::npos || close < start)
        return std::string();
    return html.substr(start + 1, close - start - 1);
}

std::vector<TableRow> TableRows(const std::string &html) {
    const std::string lower = Lower(html);
    std::vector<TableRow> rows;
    for (size_t row = FindStartTag(lower, "tr", 0, lower.size()); row != std::string::npos;) {
        size_t nextRow = FindStartTag(lower, "tr", row + 1, lower.size());
        // A row without `</tr>` ends at the next row or at the end of its table. Rows of a nested
        // table are therefore listed as rows of their own and cut the outer row short.
        size_t rowEnd = Earliest({lower.find("</tr>", row), nextRow, lower.find("</table>", row)});
        if (rowEnd == std::string::npos)
            rowEnd = lower.size();
        TableRow current;
        size_t cell = Earliest(
            {FindStartTag(lower, "th", row, rowEnd), FindStartTag(lower, "td", row, rowEnd)});
        while (cell != std::string::npos && cell < rowEnd) {
            // cell points at '<', so cell + 2 is the second letter of the name: 'h' in `<th`, 'd'
            // in `<td`.
            const bool header = lower[cell + 2] == 'h';
            size_t contentStart = lower.find('>', cell);
            if (contentStart == std::string::npos || contentStart >= rowEnd)
                break;
            ++contentStart;
            size_t nextCell = Earliest({FindStartTag(lower, "th", contentStart, rowEnd),
                                        FindStartTag(lower, "td", contentStart, rowEnd)});
            size_t contentEnd = Earliest({lower.find("</td>", contentStart),
                                          lower.find("</th>", contentStart), nextCell, rowEnd});
            contentEnd = std::min(contentEnd, rowEnd);
            (header ? current.headerCells : current.dataCells)++;
            current.cells.push_back(CellText(html.substr(contentStart, contentEnd - contentStart)));
            cell = nextCell;
        }
        // A row without cells is still added, so indexes into the result match the order of the TR
        // tags.
        rows.push_back(current);
        row = nextRow;
    }
    return rows;
}

std::string CellText(const std::string &text) {
    static const std::pair<const char *, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&amp;", '&'}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool decoded = false;
        if (text[i] == '&') {
            for (const auto &[entity, c] : kEntities) {
                if (text.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                    out += c;
                    // Moving past the whole entity means decoded text is not decoded again:
                    // `&amp;lt;` becomes `&lt;`, not '<'.
                    i += std::char_traits<char>::length(entity);
                    decoded = true;
                    break;
                }
            }
        }
        // An '&' that starts no listed entity is copied as it is, and so are tags inside the cell.
        if (!decoded)
            out += text[i++];
    }
    const char *blank = " \t\r\n";
    size_t first = out.find_first_not_of(blank);
    if (first == std::string::npos)
        return std::string();
    return out.substr(first, out.find_last_not_of(blank) - first + 1);
}

bool ContainsNoCase(const std::string &html, const std::string &needle) {
    return Lower(html).find(Lower(needle)) != std::string::npos;
}
