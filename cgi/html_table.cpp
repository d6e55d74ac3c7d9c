// Table markup: the table, its rows and its cells.

#include "cgi_internal.h"
#include "html.h"

#include <cstdio>

const char *const HtmlAlignNames[3] = {
    /* 1 */ "LEFT",
    /* 2 */ "CENTER",
    /* 3 */ "RIGHT",
};

const char *const HtmlVAlignNames[4] = {
    /* 1 */ "TOP",
    /* 2 */ "CENTER",
    /* 3 */ "BOTTOM",
    /* 4 */ "BASELINE",
};

namespace {

// A signed width's magnitude; widened so that INT_MIN has one too.
long long Magnitude(int width) { return width < 0 ? -static_cast<long long>(width) : width; }

} // namespace

void HtmlBeginTable(int width, int border, int cellspacing, int cellpadding) {
    std::fprintf(HtmlPageStream(),
                 "<TABLE WIDTH=\"%lld%s\" BORDER=\"%d\" CELLSPACING=\"%d\" CELLPADDING=\"%d\">\n",
                 Magnitude(width), width >= 0 ? "%" : "", border, cellspacing, cellpadding);
}

void HtmlBeginRow(void) { std::fputs("<TR>\n", HtmlPageStream()); }

void HtmlEndRow(void) { std::fputs("</TR>\n", HtmlPageStream()); }

void HtmlBeginCell(int width, int align, int valign, int nowrap, int header) {
    FILE *out = HtmlPageStream();
    std::fprintf(out, "<T%c", header ? 'H' : 'D');
    if (width != 0)
        std::fprintf(out, " WIDTH=\"%lld%s\"", Magnitude(width), width > 0 ? "%" : "");
    // Codes outside a table's range leave the attribute out.
    if (align >= 1 && align <= 3)
        std::fprintf(out, " ALIGN=\"%s\"", HtmlAlignNames[align - 1]);
    if (valign >= 1 && valign <= 4)
        std::fprintf(out, " VALIGN=\"%s\"", HtmlVAlignNames[valign - 1]);
    if (nowrap)
        std::fputs(" NOWRAP", out);
    std::fputs(">\n", out);
}

void HtmlEndCell(void) { std::fputs("</TD>\n", HtmlPageStream()); }

void HtmlEndTable(void) { std::fputs("</TABLE>\n", HtmlPageStream()); }
