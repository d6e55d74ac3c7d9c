// The page output, the page frame, the error page and the end of a run.

#include "cgi/html.h"
#include "cgi_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

FILE *pageOutput = nullptr;       // unset, stdout, a file output or a request's stream
const char *outputPath = nullptr; // the path last passed to HtmlSetOutputFile
bool outputOpenError = false;     // set when an output file could not be opened
char footerText[128] = "";        // at most 127 characters and the NUL
bool persistent = false;          // CgiExit ends the request, not the process

FILE *fileOutput = nullptr; // the file HtmlSetOutputFile opened, or null

void CloseFileOutput() {
    if (fileOutput) {
        std::fclose(fileOutput);
        if (pageOutput == fileOutput)
            pageOutput = stdout;
        fileOutput = nullptr;
    }
}

// The open-failure line; the path shows escaped.
void WriteOpenFailureLine() {
    if (!outputOpenError)
        return;
    char *shown = HtmlEscape(nullptr, outputPath ? outputPath : "");
    std::fprintf(pageOutput, "[Error creating debug output file '%s']\n", shown ? shown : "");
    std::free(shown);
}

void WriteFooterBlock(FILE *out) {
    if (footerText[0] != '\0')
        std::fprintf(out, "<HR><CENTER><FONT SIZE=-1>%s</FONT></CENTER>", footerText);
}

} // namespace

void HtmlSetOutputFile(const char *path) {
    CloseFileOutput();
    outputPath = path;
    if (!path)
        return;
    FILE *file = std::fopen(path, "w+");
    if (file) {
        pageOutput = fileOutput = file;
    } else {
        outputOpenError = true;
        pageOutput = stdout;
    }
}

void HtmlOpenOutput(void) {
    if (!pageOutput)
        pageOutput = stdout;
}

FILE *HtmlPageStream(void) {
    return pageOutput ? pageOutput : stdout;
}

void HtmlBeginPage(const char *bgcolor, const char *title, ...) {
    HtmlOpenOutput();
    std::fputs("Content-type: text/html\n\n", pageOutput);
    std::fputs("<HTML>\n", pageOutput);
    if (title) {
        std::fputs("<HEAD><TITLE>", pageOutput);
        va_list args;
        va_start(args, title);
        std::vfprintf(pageOutput, title, args);
        va_end(args);
        std::fputs("</TITLE></HEAD>\n", pageOutput);
    }
    if (bgcolor)
        std::fprintf(pageOutput, "<BODY BGCOLOR=\"%s\">\n", bgcolor);
    else
        std::fputs("<BODY>\n", pageOutput);
    WriteOpenFailureLine();
}

void HtmlPrintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // "%s" alone is how pages write a value: it needs no format parsing.
    if (format[0] == '%' && format[1] == 's' && format[2] == '\0')
        std::fputs(va_arg(args, const char *), HtmlPageStream());
    else
        std::vfprintf(HtmlPageStream(), format, args);
    va_end(args);
}

void HtmlEndPage(void) {
    FILE *out = HtmlPageStream();
    WriteFooterBlock(out);
    std::fputs("</BODY></HTML>", out);
}

void HtmlErrorPage(const char *heading, const char *message, ...) {
    HtmlOpenOutput();
    std::fputs("Content-type: text/html\n\n", pageOutput);
    std::fputs("<HTML><BODY>\n", pageOutput);
    WriteOpenFailureLine();
    if (heading)
        std::fprintf(pageOutput, "<H1><CENTER>%s<HR></CENTER></H1>", heading);
    va_list args;
    va_start(args, message);
    std::vfprintf(pageOutput, message, args);
    va_end(args);
    WriteFooterBlock(pageOutput);
    std::fputs("</BODY></HTML>\n", pageOutput);
    CgiExit();
}

void HtmlSetFooter(const char *text) {
    size_t length = std::strlen(text);
    if (length > sizeof footerText - 1)
        length = sizeof footerText - 1;
    std::memcpy(footerText, text, length);
    footerText[length] = '\0';
}

void CgiExit(void) {
    CgiReleaseFieldBlock();
    CloseFileOutput();
    if (persistent) {
        std::fflush(HtmlPageStream());
        throw CgiRequestEnd();
    }
    std::fflush(stdout);
    std::exit(0);
}

void CgiSetPersistent(int on) {
    persistent = on != 0;
}

void HtmlResetPage(FILE *stream) {
    CloseFileOutput();
    pageOutput = stream;
    outputPath = nullptr;
    outputOpenError = false;
    footerText[0] = '\0';
}

void HtmlWriteAttr(const char *value) {
    FILE *out = HtmlPageStream();
    for (const char *quote; (quote = std::strchr(value, '"')) != nullptr; value = quote + 1) {
        std::fwrite(value, 1, static_cast<size_t>(quote - value), out);
        std::fputs("&quot;", out);
    }
    std::fputs(value, out);
}
