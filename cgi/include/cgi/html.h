/*
 * HTML writer: the page output, the page frame and the error page, escaping
 * and text markup, tables and form controls.
 *
 * Promises: every byte of the response goes through one page output,
 * standard output, the -O file or the stream of a served request, written
 * piece by piece in call order. HtmlBeginPage and HtmlErrorPage make sure
 * the page output is set; every other writer expects the page to have been
 * begun. HtmlErrorPage writes a complete response and ends the run through
 * CgiExit: inside a request driver (request.h) the request ends by
 * unwinding, so what the page holds is released, and the driver returns
 * exit status 0; a program without a driver ends with exit status 0 there.
 *
 * Owns, for the request in hand (request.h): the page output, the output
 * path, the output-open-error flag, the output-failed flag and the footer
 * text (a copy of at most 127 characters). Texts handed to the writers are
 * written unchanged, markup included, unless an operation says that it
 * escapes.
 * Escaped copies from HtmlEscape without a buffer belong to the caller, who
 * releases them with free().
 */
#ifndef ORVAK_CGI_HTML_H
#define ORVAK_CGI_HTML_H

#include <cstddef>
#include <cstdio>

#define ORVAK_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

/* ---- Output channel and page frame ---- */

/* Close a file output, record `path` (or none) and open it with mode "w+";
 * when it cannot be opened, standard output is used and the page frame
 * reports the failure. */
void HtmlSetOutputFile(const char *path);

/* Make standard output the page output when none is set. */
void HtmlOpenOutput(void);

/* Write the CGI header and the opening of the page. `title` is a format;
 * either text may be null. */
void HtmlBeginPage(const char *bgcolor, const char *title, ...) ORVAK_PRINTF(2, 3);

/* Write formatted text to the page output, nothing added. */
void HtmlPrintf(const char *format, ...) ORVAK_PRINTF(1, 2);

/* Write the footer block and the closing tags. */
void HtmlEndPage(void);

/* Write a complete error response, then end the run (CgiExit). An error
 * page that reports a failure is also logged (CgiLogFailure, request.h). */
[[noreturn]] void HtmlErrorPage(const char *heading, const char *message, ...) ORVAK_PRINTF(2, 3);

/* HtmlErrorPage whose message shows one outside text: `message` has one
 * "%s", and the text argument is written there escaped (as
 * HtmlPrintfEscaped writes it). Needs no memory. */
[[noreturn]] void HtmlErrorPageShowing(const char *heading, const char *message, ...)
    ORVAK_PRINTF(2, 3);

/* What the next error page of this request reports: 503 a data source that
 * failed, 500 (the default) any other failure, 200 no failure (an empty
 * result: no log line). With ORVAK_ERROR_STATUS=1 in the process
 * environment a failure's error page starts with the "Status:" header of
 * its code, so that a server can count it and try another worker; without
 * it every page is unchanged. */
void HtmlSetErrorStatus(int status);

/* Copy at most 127 characters of `text` as the footer of every later page. */
void HtmlSetFooter(const char *text);

/* Release the field block, close a file output and flush the page output;
 * then end the request (inside a driver: CgiRequestEnd, request.h) or the
 * process with exit status 0. */
[[noreturn]] void CgiExit(void);

/* 1 once a write to the page output has failed (the client went away), so
 * a page writing a long listing can stop; 0 otherwise. */
int HtmlOutputFailed(void);

/* ---- Escaping and text markup ---- */

/* Bytes a buffer needs for the escaped form of `length` bytes of text, the
 * terminating NUL included: the worst case, "&quot;", is 6 bytes a byte. */
constexpr size_t HtmlEscapedSize(size_t length) {
    return 6 * length + 1;
}

/* Escape "<", ">", "&", the double quote and line breaks. With `dest` null
 * the result is newly allocated (free() it), or null when memory runs out;
 * otherwise it is written into `dest`, which must hold
 * HtmlEscapedSize(strlen(text)) bytes. */
char *HtmlEscape(char *dest, const char *text);

/* Write `text` escaped exactly as HtmlEscape escapes it straight to the page
 * output; needs no memory, so it cannot fail. */
void HtmlWriteEscaped(const char *text);

/* Write `format` to the page output with its one "%s" replaced by the text
 * argument (not null) as HtmlWriteEscaped writes it and "%%" as a percent
 * sign, every other byte unchanged; needs no memory, so it cannot fail. */
void HtmlPrintfEscaped(const char *format, ...) ORVAK_PRINTF(1, 2);

/* "<A HREF=\"target\">text</A>" with `text` escaped; 0 written, 1 nothing
 * written (no memory for the escaped copy). */
int HtmlLink(const char *target, const char *text);

void HtmlCenter(int on);
void HtmlCenterText(const char *text);
void HtmlBold(int on);
void HtmlBoldText(const char *text);
void HtmlItalic(int on);
void HtmlItalicText(const char *text);

/* Horizontal alignment codes, for rules and cells; 0 leaves the attribute out. */
enum HtmlAlign {
    HTML_ALIGN_NONE,
    HTML_ALIGN_LEFT,
    HTML_ALIGN_CENTER,
    HTML_ALIGN_RIGHT,
    HTML_ALIGN_MAX = HTML_ALIGN_RIGHT
};

/* Vertical alignment codes, for cells; 0 leaves the attribute out. */
enum HtmlVAlign {
    HTML_VALIGN_NONE,
    HTML_VALIGN_TOP,
    HTML_VALIGN_CENTER,
    HTML_VALIGN_BOTTOM,
    HTML_VALIGN_BASELINE,
    HTML_VALIGN_MAX = HTML_VALIGN_BASELINE
};

/* Horizontal rule aligned by an HtmlAlign code; other codes write a plain rule. */
void HtmlRule(int align);

/* Copy the file's bytes into the page, or a notice when it cannot be opened. */
void HtmlIncludeFile(const char *path);

/* ---- Tables ---- */

/* Attribute values of the alignment codes, indexed by code - 1. */
extern const char *const HtmlAlignNames[HTML_ALIGN_MAX];
extern const char *const HtmlVAlignNames[HTML_VALIGN_MAX];

/* Widths: positive is percent, negative is pixels. */
void HtmlBeginTable(int width, int border, int cellspacing, int cellpadding);
void HtmlBeginRow(void);
void HtmlEndRow(void);
void HtmlBeginCell(int width, int align, int valign, int nowrap, int header);
void HtmlEndCell(void);
void HtmlEndTable(void);

/* ---- Form controls ---- */
/* The operations that escape return 0 when the control was written and 1
 * when no escaped copy could be had (then nothing of it was written). */

void HtmlBeginForm(const char *action, int post);
void HtmlEndForm(void);
int HtmlCheckbox(const char *name, int isChecked, const char *label, int paragraph);
int HtmlRadio(const char *name, const char *value, int isChecked, const char *label, int paragraph);
int HtmlRadioGroup(const char *name, int numbered, int checkedPosition, const char *const *labels,
                   int paragraph);
/* A text area holding `text` (null: empty) with "&", "<", ">" and the double
 * quote escaped and line breaks kept as they are, so that the text shows and
 * comes back as it was typed. */
int HtmlTextArea(const char *name, const char *text, int rows, int cols, int paragraph);
int HtmlInput(const char *name, const char *value, int size, int paragraph, int password);
int HtmlTextInput(const char *name, const char *value, int size, int paragraph);
int HtmlPasswordInput(const char *name, const char *value, int size, int paragraph);
void HtmlHidden(const char *name, const char *value);
int HtmlSelect(const char *name, const unsigned char *selected, const char *const *options,
               int size, int paragraph);
void HtmlSubmit(const char *name, const char *caption, int paragraph);
void HtmlReset(const char *name, const char *caption, int paragraph);

#endif
