// The page output, the page frame, the error page and the end of a run.

#include "cgi/html.h"
#include "cgi/request.h"
#include "cgi_internal.h"
#include "framework/ascii.h"
#include "html_modern.h"
#include "request_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const size_t CHARSET_MAX = 40; // the longest name a charset setting may give

// A charset name as a header parameter takes it: letters, digits and the
// few marks of a registered name, nothing that could end the header.
// The charset of the process setting, read once: "utf-8" when it is unset,
// empty when it is "none" (no charset named). A value that is no name
// stopped the run before its first request.
const char *CharsetSetting() {
    static const char *const charset = [] {
        const char *text = CgiSettingName(CGI_SETTING_CHARSET);
        if (!text)
            return "utf-8";
        return AsciiEqualNoCase(text, "none") ? "" : text;
    }();
    return charset;
}

// The default Content-type header line: HTML in the setting's charset.
// Made once (and once only, whichever thread asks first), with no memory
// asked for: an error page may be the first page.
const char *DefaultContentTypeLine() {
    struct Line {
        char text[sizeof "Content-type: text/html; charset=\n\n" + CHARSET_MAX];
    };
    static const Line line = [] {
        Line made{};
        const char *charset = CharsetSetting();
        std::snprintf(made.text, sizeof made.text, "Content-type: text/html%s%s\n\n",
                      *charset ? "; charset=" : "", charset);
        return made;
    }();
    return line.text;
}

// The type a page set, as a header line, to `out`; else the default.
void WriteContentType(FILE *out, bool errorPage) {
    const char *type = requestState.contentType;
    // An error page is HTML: it takes the page's type only when that is
    // HTML too (a charset of the page's own, say).
    const bool html = AsciiStartsNoCase(type, "text/html") &&
                      (type[9] == '\0' || type[9] == ';' || type[9] == ' ');
    if (!*type || (errorPage && !html)) {
        std::fputs(DefaultContentTypeLine(), out);
        return;
    }
    std::fputs("Content-type: ", out);
    std::fputs(type, out);
    std::fputs("\n\n", out);
}

void CloseFileOutput() {
    if (requestState.fileOutput) {
        std::fclose(requestState.fileOutput);
        if (requestState.pageOutput == requestState.fileOutput)
            requestState.pageOutput = stdout;
        requestState.fileOutput = nullptr;
    }
}

// The open-failure line; the path shows escaped.
void WriteOpenFailureLine() {
    if (requestState.outputOpenError)
        HtmlPrintfEscaped("[Error creating debug output file '%s']\n",
                          requestState.outputPath ? requestState.outputPath : "");
}

void WriteFooterBlock(FILE *out) {
    if (requestState.footerText[0] != '\0')
        std::fprintf(out, "<HR><CENTER><FONT SIZE=-1>%s</FONT></CENTER>", requestState.footerText);
}

// The log line of an error page that reports a failure: its heading and
// its message as formatted (outside text unescaped; the log line shows
// control bytes its own way), or the detail given for it instead.
void LogErrorPage(const char *heading, const char *message, va_list args) {
    if (!HtmlErrorPageIsFailure())
        return;
    if (requestState.errorDetail) {
        CgiLogFailure("%s: %s", heading ? heading : "Error", requestState.errorDetail);
        return;
    }
    va_list copy;
    va_copy(copy, args);
    char text[1024];
    std::vsnprintf(text, sizeof text, message, copy);
    va_end(copy);
    CgiLogFailure("%s: %s", heading ? heading : "Error", text);
}

// The error response up to its message.
void BeginErrorPage(const char *heading) {
    HtmlOpenOutput();
    std::fputs(HtmlErrorStatusLine(), requestState.pageOutput);
    WriteContentType(requestState.pageOutput, true);
    if (HtmlPageStyle() == HTML_STYLE_MODERN)
        return HtmlModernBeginErrorPage(heading);
    std::fputs("<HTML><BODY>\n", requestState.pageOutput);
    WriteOpenFailureLine();
    if (heading)
        std::fprintf(requestState.pageOutput, "<H1><CENTER>%s<HR></CENTER></H1>", heading);
}

// The error response after its message, then the end of the run.
[[noreturn]] void EndErrorPage() {
    if (HtmlPageStyle() == HTML_STYLE_MODERN) {
        HtmlModernEndPage(true);
        CgiExit();
    }
    WriteFooterBlock(requestState.pageOutput);
    std::fputs("</BODY></HTML>\n", requestState.pageOutput);
    CgiExit();
}

} // namespace

void HtmlSetOutputFile(const char *path) {
    CloseFileOutput();
    requestState.outputPath = path;
    if (!path)
        return;
    FILE *file = std::fopen(path, "w+");
    if (file) {
        CgiWritePageUnlocked(file);
        requestState.pageOutput = requestState.fileOutput = file;
    } else {
        requestState.outputOpenError = true;
        requestState.pageOutput = stdout;
    }
}

void HtmlOpenOutput(void) {
    if (!requestState.pageOutput)
        requestState.pageOutput = stdout;
}

FILE *HtmlPageStream(void) {
    return requestState.pageOutput ? requestState.pageOutput : stdout;
}

void HtmlBeginPage(const char *bgcolor, const char *title, ...) {
    HtmlOpenOutput();
    WriteContentType(requestState.pageOutput, false);
    if (HtmlPageStyle() == HTML_STYLE_MODERN) {
        va_list args;
        va_start(args, title);
        HtmlModernBeginPage(bgcolor, title, args);
        va_end(args);
        return;
    }
    std::fputs("<HTML>\n", requestState.pageOutput);
    if (title) {
        std::fputs("<HEAD><TITLE>", requestState.pageOutput);
        va_list args;
        va_start(args, title);
        std::vfprintf(requestState.pageOutput, title, args);
        va_end(args);
        std::fputs("</TITLE></HEAD>\n", requestState.pageOutput);
    }
    if (bgcolor)
        std::fprintf(requestState.pageOutput, "<BODY BGCOLOR=\"%s\">\n", bgcolor);
    else
        std::fputs("<BODY>\n", requestState.pageOutput);
    WriteOpenFailureLine();
}

void HtmlPrintf(const char *format, ...) {
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    // "%s" alone is how pages write a value: it needs no format parsing.
    if (format[0] == '%' && format[1] == 's' && format[2] == '\0') {
        if (const char *text = va_arg(args, const char *))
            std::fputs(text, HtmlPageStream());
    } else {
        std::vfprintf(HtmlPageStream(), format, args);
    }
    va_end(args);
}

void HtmlEndPage(void) {
    if (HtmlPageStyle() == HTML_STYLE_MODERN)
        return HtmlModernEndPage(false);
    FILE *out = HtmlPageStream();
    WriteFooterBlock(out);
    std::fputs("</BODY></HTML>", out);
}

void HtmlErrorPage(const char *heading, const char *message, ...) {
    if (!message)
        message = "";
    va_list args;
    va_start(args, message);
    LogErrorPage(heading, message, args);
    BeginErrorPage(heading);
    std::vfprintf(requestState.pageOutput, message, args);
    va_end(args);
    EndErrorPage();
}

void HtmlErrorPageShowing(const char *heading, const char *message, ...) {
    if (!message)
        message = "";
    va_list args;
    va_start(args, message);
    // The log holds the texts as given, a null one as empty, as the page.
    if (HtmlErrorPageIsFailure()) {
        char text[1024];
        const char *shown = requestState.errorDetail
                                ? requestState.errorDetail
                                : HtmlFormatPlain(text, sizeof text, message, args);
        CgiLogFailure("%s: %s", heading ? heading : "Error", shown);
    }
    BeginErrorPage(heading);
    HtmlVPrintfEscaped(message, args);
    va_end(args);
    EndErrorPage();
}

int HtmlSetContentType(const char *type) {
    if (!type) {
        requestState.contentType[0] = '\0';
        return 0;
    }
    const size_t length = std::strlen(type);
    if (length >= sizeof requestState.contentType)
        return 1;
    for (const char *p = type; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x7F)
            return 1; // a line break would end the header early
    }
    std::memcpy(requestState.contentType, type, length + 1);
    return 0;
}

const char *HtmlCharset(void) {
    return CharsetSetting();
}

void HtmlSetErrorDetail(const char *detail) {
    requestState.errorDetail = detail;
}

void HtmlSetFooter(const char *text) {
    if (!text)
        text = "";
    size_t length = std::strlen(text);
    if (length > sizeof requestState.footerText - 1)
        length = sizeof requestState.footerText - 1;
    std::memcpy(requestState.footerText, text, length);
    requestState.footerText[length] = '\0';
}

void CgiExit(void) {
    CgiReleaseFieldBlock();
    CloseFileOutput();
    std::fflush(HtmlPageStream());
    // Inside a request the request ends, and the driver that began it
    // finishes the run; a program without a driver ends here.
    if (CgiInRequest())
        throw CgiRequestEnd();
    std::exit(0);
}

void CgiCloseFileOutput(void) {
    CloseFileOutput();
}

int HtmlOutputFailed(void) {
    return requestState.outputFailed || std::ferror(HtmlPageStream()) ? 1 : 0;
}

void HtmlMarkOutputFailed(void) {
    requestState.outputFailed = true;
}

void HtmlWriteAttr(const char *value) {
    if (!value)
        return;
    FILE *out = HtmlPageStream();
    for (const char *quote; (quote = std::strchr(value, '"')) != nullptr; value = quote + 1) {
        std::fwrite(value, 1, static_cast<size_t>(quote - value), out);
        std::fputs("&quot;", out);
    }
    std::fputs(value, out);
}
