// Table markup: the table, its rows and its cells.

#include "cgi_internal.h"
#include "cgi/html.h"

#include <cstdio>
#include <cstring>

const char *const HtmlAlignNames[HTML_ALIGN_MAX] = {
    /* 1 */ "LEFT",
    /* 2 */ "CENTER",
    /* 3 */ "RIGHT",
};

const char *const HtmlVAlignNames[HTML_VALIGN_MAX] = {
    /* 1 */ "TOP",
    /* 2 */ "CENTER",
    /* 3 */ "BOTTOM",
    /* 4 */ "BASELINE",
};

namespace {

// A signed width's magnitude; widened so that INT_MIN has one too.
long long Magnitude(int width) {
    return width < 0 ? -static_cast<long long>(width) : width;
}

// Write " NAME=\"value\"" in one piece: the listing writes a cell per value,
// so the attribute is put together here rather than by format parsing.
void WriteAttribute(FILE *out, const char *opening, const char *value) {
    char piece[32];
    size_t n = std::strlen(opening), m = std::strlen(value);
    if (n + m + 2 > sizeof piece) { // longer than any attribute of this file
        std::fprintf(out, "%s%s\"", opening, value);
        return;
    }
    std::memcpy(piece, opening, n);
    std::memcpy(piece + n, value, m);
    piece[n + m] = '"';
    piece[n + m + 1] = '\0';
    std::fputs(piece, out);
}

// " WIDTH=\"n%\"" or " WIDTH=\"n\"" by the signed-width rule.
void WriteWidth(FILE *out, int width) {
    char digits[24];
    char *p = digits + sizeof digits;
    *--p = '\0';
    if (width > 0)
        *--p = '%';
    for (unsigned long long n = static_cast<unsigned long long>(Magnitude(width));; n /= 10) {
        *--p = static_cast<char>('0' + n % 10);
        if (n < 10)
            break;
    }
    WriteAttribute(out, " WIDTH=\"", p);
}

} // namespace

void HtmlBeginTable(int width, int border, int cellspacing, int cellpadding) {
    std::fprintf(HtmlPageStream(),
                 "<TABLE WIDTH=\"%lld%s\" BORDER=\"%d\" CELLSPACING=\"%d\" CELLPADDING=\"%d\">\n",
                 Magnitude(width), width >= 0 ? "%" : "", border, cellspacing, cellpadding);
}

void HtmlBeginRow(void) {
    std::fputs("<TR>\n", HtmlPageStream());
}

void HtmlEndRow(void) {
    std::fputs("</TR>\n", HtmlPageStream());
}

void HtmlBeginCell(int width, int align, int valign, int nowrap, int header) {
    FILE *out = HtmlPageStream();
    std::fputs(header ? "<TH" : "<TD", out);
    if (width != 0)
        WriteWidth(out, width);
    // Codes outside a table's range leave the attribute out.
    if (align >= 1 && align <= HTML_ALIGN_MAX)
        WriteAttribute(out, " ALIGN=\"", HtmlAlignNames[align - 1]);
    if (valign >= 1 && valign <= HTML_VALIGN_MAX)
        WriteAttribute(out, " VALIGN=\"", HtmlVAlignNames[valign - 1]);
    if (nowrap)
        std::fputs(" NOWRAP", out);
    std::fputs(">\n", out);
}

void HtmlEndCell(void) {
    std::fputs("</TD>\n", HtmlPageStream());
}

void HtmlEndTable(void) {
    std::fputs("</TABLE>\n", HtmlPageStream());
}
