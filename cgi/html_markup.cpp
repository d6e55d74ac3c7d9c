// Small writers for the body of a page: centred, bold and italic text,
// links, rules and the inclusion of a file.

#include "cgi/html.h"
#include "cgi_internal.h"

#include <cstdio>

int HtmlLink(const char *target, const char *text) {
    // The copy is made first, so that no memory means nothing written.
    HtmlEscapedCopy shown(text);
    if (!shown.ok())
        return 1;
    FILE *out = HtmlPageStream();
    std::fputs("<A HREF=\"", out);
    HtmlWriteAttr(target);
    std::fprintf(out, "\">%s</A>", shown.text());
    return 0;
}

void HtmlCenter(int on) {
    std::fputs(on ? "<CENTER>" : "</CENTER>", HtmlPageStream());
}

void HtmlCenterText(const char *text) {
    std::fprintf(HtmlPageStream(), "<CENTER>%s</CENTER>\n", text ? text : "");
}

void HtmlBold(int on) {
    std::fputs(on ? "<B>" : "</B>", HtmlPageStream());
}

void HtmlBoldText(const char *text) {
    std::fprintf(HtmlPageStream(), "<B>%s</B>", text ? text : "");
}

void HtmlItalic(int on) {
    std::fputs(on ? "<I>" : "</I>", HtmlPageStream());
}

void HtmlItalicText(const char *text) {
    std::fprintf(HtmlPageStream(), "<I>%s</I>", text ? text : "");
}

void HtmlRule(int align) {
    // A code outside the table writes a plain rule.
    if (align >= 1 && align <= HTML_ALIGN_MAX)
        std::fprintf(HtmlPageStream(), "<HR ALIGN=%s>\n", HtmlAlignNames[align - 1]);
    else
        std::fputs("<HR>\n", HtmlPageStream());
}

void HtmlIncludeFile(const char *path) {
    if (!path)
        path = ""; // names no file: the notice
    FILE *out = HtmlPageStream();
    FILE *in = std::fopen(path, "r");
    if (!in) {
        HtmlPrintfEscaped("<P>[Unable to include file:%s]</P>", path);
        return;
    }
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        std::fwrite(chunk, 1, n, out);
    std::fclose(in);
}
