// Table markup: the table, its rows and its cells.

#include "cgi/html.h"
#include "cgi_internal.h"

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

// The opening tag of a cell is put together in one buffer and written with
// one call: the listing writes a cell per value.
struct TagBuffer {
    char text[96];
    size_t length = 0;
    void Add(const char *piece) {
        size_t n = std::strlen(piece);
        std::memcpy(text + length, piece, n);
        length += n;
    }
};

// " WIDTH=\"n%\"" or " WIDTH=\"n\"" by the signed-width rule.
void AddWidth(TagBuffer &tag, int width) {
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
    tag.Add(" WIDTH=\"");
    tag.Add(p);
    tag.Add("\"");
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
    // A table's cells repeat a few tags: the last one made is kept, with
    // what it was made of.
    struct LastTag {
        int width, align, valign, nowrap, header;
        TagBuffer tag;
    };
    thread_local LastTag last = {0, 0, 0, 0, -1, {}};
    if (last.header == header && last.width == width && last.align == align &&
        last.valign == valign && last.nowrap == nowrap) {
        std::fwrite(last.tag.text, 1, last.tag.length, HtmlPageStream());
        return;
    }
    // At most 3 + 20 + 15 + 18 + 7 + 2 bytes: the buffer always holds it.
    TagBuffer tag;
    tag.Add(header ? "<TH" : "<TD");
    if (width != 0)
        AddWidth(tag, width);
    // Codes outside a table's range leave the attribute out.
    if (align >= 1 && align <= HTML_ALIGN_MAX) {
        tag.Add(" ALIGN=\"");
        tag.Add(HtmlAlignNames[align - 1]);
        tag.Add("\"");
    }
    if (valign >= 1 && valign <= HTML_VALIGN_MAX) {
        tag.Add(" VALIGN=\"");
        tag.Add(HtmlVAlignNames[valign - 1]);
        tag.Add("\"");
    }
    if (nowrap)
        tag.Add(" NOWRAP");
    tag.Add(">\n");
    std::fwrite(tag.text, 1, tag.length, HtmlPageStream());
    last = {width, align, valign, nowrap, header, tag};
}

void HtmlEndCell(void) {
    std::fputs("</TD>\n", HtmlPageStream());
}

void HtmlEndTable(void) {
    std::fputs("</TABLE>\n", HtmlPageStream());
}
