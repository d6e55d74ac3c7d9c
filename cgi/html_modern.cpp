// The modern page frame: an HTML5 document that reads on a phone, with a
// small stylesheet of its own inline, so that nothing is fetched from
// elsewhere.

#include "html_modern.h"

#include "cgi/html.h"
#include "cgi_internal.h"
#include "request_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Text of 16 px at least, tables that scroll in their own box rather than
// widen the page, colours with a contrast of 4.5:1 and more. One rule a
// line, so that the search form page carries it readably.
const char STYLE_SHEET[] =
    "html{font:100%/1.5 "
    "system-ui,sans-serif;color:#1a1a1a;background:#fff;-webkit-text-size-adjust:100%;text-size-"
    "adjust:100%}\n"
    "body{margin:0 auto;padding:0 1rem;max-width:64rem}\n"
    "h1{font-size:1.5rem;line-height:1.25;margin:1rem 0 .5rem}\n"
    "a{color:#0b57a4}\n"
    "a:focus-visible,input:focus-visible,select:focus-visible,textarea:focus-visible,.table:focus-"
    "visible{outline:3px solid #0b57a4;outline-offset:2px}\n"
    ".table{overflow-x:auto;margin:1rem 0}\n"
    "table{border-collapse:collapse;width:100%}\n"
    "th,td{text-align:left;vertical-align:top;padding:.5rem .75rem;border-bottom:1px solid "
    "#c8c8c8;overflow-wrap:break-word}\n"
    "thead th{border-bottom:2px solid #555;white-space:nowrap}\n"
    "nav ul{list-style:none;padding:0;display:flex;flex-wrap:wrap;gap:.5rem 1.5rem}\n"
    "nav a{display:inline-block;padding:.5rem 0}\n"
    "form p{margin:0 0 1rem}\n"
    "label{display:block;font-weight:600}\n"
    "label.check{font-weight:normal}\n"
    "input,select,textarea,button{font:inherit;font-weight:normal;max-width:100%;box-sizing:border-"
    "box}\n"
    "input[type=text],input[type=password],select,textarea{width:30rem;padding:.25rem}\n"
    "footer{margin:2rem 0 1rem;padding-top:1rem;border-top:1px solid #c8c8c8;color:#505050}\n";

// A null `args` marks `title` as finished text: it goes out through fputs, so a heading such as
// "100% full" keeps its percent sign. With `args` the title is a format, and expanding it uses up
// the caller's list.
void WriteHead(const char *title, va_list *args) {
    FILE *out = HtmlPageStream();
    std::fputs("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n", out);
    // The charset the header names (ORVAK_CHARSET), none when it names none.
    const char *charset = HtmlCharset();
    if (*charset) {
        std::fputs("<meta charset=\"", out);
        HtmlWriteAttr(charset);
        std::fputs("\">\n", out);
    }
    std::fputs("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
               "<title>",
               out);
    // Tested before `args`, so an empty format also falls back to the program's name and the title
    // element is never left out.
    if (!title || !*title)
        std::fputs(program_invocation_short_name, out);
    else if (args)
        std::vfprintf(out, title, *args);
    else
        std::fputs(title, out);
    std::fputs("</title>\n<style>", out);
    std::fputs(STYLE_SHEET, out);
    std::fputs("</style>\n</head>\n", out);
}

// Leaves <main> open for the page's content; HtmlModernEndPage closes it. The stylesheet gives
// html a background of its own, so `bgcolor` fills the body's box and not the whole window.
void WriteBodyStart(const char *bgcolor) {
    FILE *out = HtmlPageStream();
    if (bgcolor) {
        std::fputs("<body style=\"background-color:", out);
        HtmlWriteAttr(bgcolor);
        std::fputs("\">\n<main>\n", out);
    } else {
        std::fputs("<body>\n<main>\n", out);
    }
    // Set when HtmlSetOutputFile could not open its file; the page then goes to stdout and carries
    // this notice.
    if (requestState.outputOpenError)
        HtmlPrintfEscaped("<p>[Error creating debug output file '%s']</p>\n",
                          requestState.outputPath ? requestState.outputPath : "");
}

} // namespace

// An unknown code counts as HTML_STYLE_SETTING, which hands the choice back to the process
// setting. Beginning and ending a page each ask for the style anew, so a change between them would
// close one frame with the other's tags.
void HtmlSetPageStyle(int style) {
    requestState.pageStyle =
        style == HTML_STYLE_CLASSIC || style == HTML_STYLE_MODERN ? style : HTML_STYLE_SETTING;
}

// The request's own choice wins; a setting other than HTML_STYLE_MODERN gives the classic frame.
int HtmlPageStyle(void) {
    if (requestState.pageStyle != HTML_STYLE_SETTING)
        return requestState.pageStyle;
    return CgiSetting(CGI_SETTING_PAGE_STYLE) == HTML_STYLE_MODERN ? HTML_STYLE_MODERN
                                                                   : HTML_STYLE_CLASSIC;
}

const char *HtmlStyleSheet(void) {
    return STYLE_SHEET;
}

void HtmlModernBeginPage(const char *bgcolor, const char *title, va_list args) {
    va_list copy;
    // Where va_list is an array type, the parameter `args` is really a pointer and &args has the
    // wrong type for WriteHead. The local copy is a true va_list whose address can be passed.
    va_copy(copy, args);
    WriteHead(title, &copy);
    va_end(copy);
    WriteBodyStart(bgcolor);
}

// The message's div stays open: the caller writes the message next, then HtmlModernEndPage(true)
// closes it.
void HtmlModernBeginErrorPage(const char *heading) {
    const bool shown = heading && *heading;
    WriteHead(shown ? heading : "Error", nullptr);
    WriteBodyStart(nullptr);
    FILE *out = HtmlPageStream();
    if (shown)
        std::fprintf(out, "<h1>%s</h1>\n", heading);
    std::fputs("<div class=\"message\">", out);
}

// `error` must match the function that began the page, since only the error page has a div to
// close inside <main>.
void HtmlModernEndPage(bool error) {
    FILE *out = HtmlPageStream();
    if (error)
        std::fputs("</div>\n", out);
    std::fputs("</main>\n", out);
    if (requestState.footerText[0] != '\0')
        std::fprintf(out, "<footer>%s</footer>\n", requestState.footerText);
    std::fputs("</body>\n</html>\n", out);
}
