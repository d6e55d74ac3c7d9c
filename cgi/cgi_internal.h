/*
 * Library-private interface between the parts of the CGI library. Not for
 * pages: nothing outside cgi/ and its tests includes this header.
 */
#ifndef ORVAK_CGI_INTERNAL_H
#define ORVAK_CGI_INTERNAL_H

#include "cgi/html.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

struct SettingProblem;
struct SettingsTable;

/* The CGI library's settings (framework/settings.h), by their place in its
 * table. */
enum CgiSettingId {
    CGI_SETTING_ERROR_STATUS = 0,
    CGI_SETTING_CHARSET = 1,
    CGI_SETTING_PAGE_STYLE = 2,
    CGI_SETTING_HOLD_PAGE = 3,
};
const SettingsTable &CgiSettingsTable(void);

/* A stream that holds what is written to it, up to `bound` bytes, and passes
 * everything on to `sink` as it comes once more is written; null when it
 * cannot be made. */
FILE *CgiOpenHeldPage(size_t bound, FILE *sink);
/* The same with the bound ORVAK_HOLD_PAGE sets; null when it is 0 (a page is
 * then written as it is made). */
FILE *CgiHoldPage(FILE *sink);
/* Closes `held`: a page it held whole goes to its sink with a Content-Length
 * header after the page's own, so that a server passing it on reports a page
 * cut short. False when the stream or the sink failed. */
bool CgiSendHeldPage(FILE *held);

/* The value of a setting of the library; a refused one (which stops a run
 * before its first request, see CgiSettingsValid) reads as its default. */
long CgiSetting(CgiSettingId id);
/* The text of a name setting of the library; null when unset or empty (or
 * refused). */
const char *CgiSettingName(CgiSettingId id);

/* True when the library's settings, `own` (a driver's, may be null) and
 * those given to CgiUseSettings all parse; else false with the first
 * refused one in `problem`. */
bool CgiSettingsValid(const SettingsTable *own, SettingProblem *problem);

/* The answer of a run whose settings are refused: the log line naming the
 * setting and an error page (ends the request). */
[[noreturn]] void CgiRefuseSettings(const SettingProblem &problem);

/* The field block, or null before CgiReadInput has built it. */
const char *CgiFieldBlock(void);

/* The value of `entry` when it is a field named `name` (ASCII letters
 * without regard to case, then '='), else null. */
char *CgiEntryValue(char *entry, const char *name);

/* Release the field block (CgiExit does this before the run ends). */
void CgiReleaseFieldBlock(void);

/* Begin a request: every piece of per-request state at its default, then
 * `environment` (a null-terminated "NAME=value" array, kept, not copied; null
 * for the process environment), `input` (the body; null for standard input),
 * `page` (the page output; null for standard output once a page begins) and
 * `log` (the request's error stream; null for standard error). Until
 * CgiEndRequest, CgiExit ends the request by throwing CgiRequestEnd. */
void CgiBeginRequest(char **environment, FILE *input, FILE *page, FILE *log);

/* End the request: the page output flushed, a file output closed, the field
 * block and every other per-request allocation released, the state at its
 * defaults again. */
void CgiEndRequest(void);

/* True between CgiBeginRequest and CgiEndRequest. */
bool CgiInRequest(void);

/* Close a file output made by HtmlSetOutputFile; standard output takes its
 * place. */
void CgiCloseFileOutput(void);

/* The "Status:" header line an error page starts with ("Status: 503
 * Service Unavailable\n"), or an empty text: none unless ORVAK_ERROR_STATUS
 * is on, and none for an error page that reports no failure. */
const char *HtmlErrorStatusLine(void);

/* True when the error page in hand reports a failure (it is logged). */
bool HtmlErrorPageIsFailure(void);

/* Record that the page output failed (the client left); HtmlOutputFailed
 * answers 1 until the request ends. */
void HtmlMarkOutputFailed(void);

/* Make `stream` a page stream: its writes take no stdio lock. A page is
 * written by one thread, and the writers make several calls per value, each
 * of which would otherwise take and release the stream's lock (an atomic
 * exchange apiece once the process has a second thread). */
void CgiWritePageUnlocked(FILE *stream);

/* The stream the writers write to: the page output, or standard output while
 * none is set. Never null. */
FILE *HtmlPageStream(void);

/* Write `value` for the inside of a double-quoted attribute: every byte
 * unchanged except the double quote, which becomes "&quot;", so outside text
 * cannot leave the attribute. Needs no memory. */
void HtmlWriteAttr(const char *value);

/* Write `value` for the inside of a double-quoted attribute so that a
 * browser reads it back as given: "&", "<", ">" and the double quote as
 * entities, every other byte (line breaks included) unchanged. Needs no
 * memory. */
void HtmlWriteAttrEscaped(const char *value);

/* HtmlPrintfEscaped with its arguments in `args` (used, not consumed). */
void HtmlVPrintfEscaped(const char *format, va_list args);

/* `format` with its arguments as HtmlPrintfEscaped writes it but with the
 * texts unescaped, into `buffer` (cut to `size` - 1 bytes, NUL-terminated);
 * returns `buffer`. Needs no memory. */
const char *HtmlFormatPlain(char *buffer, size_t size, const char *format, va_list args);

/* Allocation used by HtmlEscape; tests replace these to make memory run out. */
extern void *(*HtmlEscapeMalloc)(size_t size);
extern void *(*HtmlEscapeRealloc)(void *block, size_t size);

/* HtmlEscape's newly allocated copy with the line breaks kept as they are
 * (for the inside of a TEXTAREA, whose text is shown as typed); null when
 * memory runs out. */
char *HtmlEscapeKeepingLines(const char *text);

/* The escaped copy of a text (HtmlEscape without a buffer) for the writers
 * that report when memory runs out, owned by the holder and released with
 * it. ok() is false only when a text was given and no copy could be had;
 * text() is "" when no text was given. */
class HtmlEscapedCopy {
  public:
    // `keepLines`: line breaks stay as they are (HtmlEscapeKeepingLines).
    explicit HtmlEscapedCopy(const char *text, bool keepLines = false)
        : copy_(!text       ? nullptr
                : keepLines ? HtmlEscapeKeepingLines(text)
                            : HtmlEscape(nullptr, text)),
          ok_(!text || copy_) {}
    ~HtmlEscapedCopy() { std::free(copy_); }
    HtmlEscapedCopy(const HtmlEscapedCopy &) = delete;
    HtmlEscapedCopy &operator=(const HtmlEscapedCopy &) = delete;

    bool ok() const { return ok_; }
    const char *text() const { return copy_ ? copy_ : ""; }

  private:
    char *copy_;
    bool ok_;
};

#endif
