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
 * Threads: a page is written by one thread. The page output a request
 * driver sets up (standard output of a CGI run, the -O file, the stream of
 * a served request) is written without stdio's locking, so no other thread
 * may write to it meanwhile.
 *
 * Owns, for the request in hand (request.h): the page output, the output
 * path, the output-open-error flag, the output-failed flag and the footer
 * text (a copy of at most 127 characters). Escaped copies from HtmlEscape
 * without a buffer belong to the caller, who releases them with free().
 *
 * Texts: each operation says how it writes each text. "As given": unchanged,
 * markup included. "Escaped": as HtmlEscape escapes it, for text that is
 * shown. "As an attribute value": inside double quotes with only the double
 * quote written "&quot;", so the value cannot leave its quotes, every other
 * byte (markup, "&") unchanged.
 *
 * Nulls: no call crashes on a null argument. A null text is the empty text
 * unless the operation says otherwise (a default caption, an attribute left
 * out, nothing written). The arguments a format converts are printf's: give
 * a text, not null, for each "%s", except where an operation says so.
 */
#ifndef ORVAK_CGI_HTML_H
#define ORVAK_CGI_HTML_H

#include <cstddef>
#include <cstdio>

#define ORVAK_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

/* ---- Output channel and page frame ---- */

/* Close a file output (standard output takes its place), record `path` and
 * open it with mode "w+"; when it cannot be opened, standard output is used
 * and the page frame reports the failure. A null path only closes. */
void HtmlSetOutputFile(const char *path);

/* Make standard output the page output when none is set. */
void HtmlOpenOutput(void);

/* The Content-type of the pages of this request: `type` as given (a media
 * type and its parameters, "text/html; charset=iso-8859-1" or
 * "application/xml"), null for the default, "text/html" with the charset
 * of the ORVAK_CHARSET process setting ("utf-8" when it is unset; none at
 * all when it is "none"). An error page is HTML: it
 * takes the page's type only when that is "text/html" with or without
 * parameters, else the default. Returns 0, or 1 when `type` is refused (127
 * bytes or more, or a control byte or a byte of 0x80 and above in it) and
 * the type in effect stays. */
int HtmlSetContentType(const char *type);

/* The charset the default Content-type names ("utf-8" unless ORVAK_CHARSET
 * says otherwise), or "" when it names none. */
const char *HtmlCharset(void);

/* Write the CGI header and the opening of the page: a TITLE when `title`
 * (a format) is not null, BODY with the BGCOLOR attribute `bgcolor` when
 * that is not null; both as given. */
void HtmlBeginPage(const char *bgcolor, const char *title, ...) ORVAK_PRINTF(2, 3);

/* Write formatted text to the page output, as given, nothing added. A null
 * format writes nothing, and so does the format "%s" alone with a null
 * text. */
void HtmlPrintf(const char *format, ...) ORVAK_PRINTF(1, 2);

/* Write the footer block and the closing tags. */
void HtmlEndPage(void);

/* Write a complete error response: the heading (null: none) and the
 * formatted message (null: none), both as given; then end the run
 * (CgiExit). An error page that reports a failure is also logged
 * (CgiLogFailure, request.h) as "heading: message", a null heading as
 * "Error". */
[[noreturn]] void HtmlErrorPage(const char *heading, const char *message, ...) ORVAK_PRINTF(2, 3);

/* HtmlErrorPage whose message shows outside text: `message` is written as
 * HtmlPrintfEscaped writes it (every text argument escaped; a null text
 * empty); the log line holds the texts as given. Needs no memory. */
[[noreturn]] void HtmlErrorPageShowing(const char *heading, const char *message, ...)
    ORVAK_PRINTF(2, 3);

/* What the next error page of this request reports, as an HTTP status: who
 * failed. 400, 411, 413 or 415 the client (a malformed request, a missing
 * length, a body too large, a body of another type), 503 a data source that
 * could not be reached or did not answer in time, 500 (the default, and
 * any code not named here) any other failure, 200 no failure (an empty
 * result: no log line). With ORVAK_ERROR_STATUS=1 in the process
 * environment a failure's error page starts with the "Status:" header of
 * its code, so that a server can count it and try another worker only
 * where that can help; without it every page is unchanged. The request
 * input sets the client's codes itself. */
void HtmlSetErrorStatus(int status);

/* The status of a data source's failure by its SQLSTATE (null or not five
 * characters: 500): 503 for the connection exceptions (class 08), the
 * timeouts (HYT00, HYT01), a server shutting down or not taking
 * connections (57P01, 57P02, 57P03), too many connections (53300) and an
 * unknown completion (40003); 400 for a data exception (class 22), a value
 * of the request that the data source cannot take; 500 otherwise. */
int HtmlStatusOfSqlState(const char *sqlState);

/* What the log line of the next error page of this request holds instead
 * of the page's message (null: the message): so that a page can show a
 * visitor a plain message and leave the failure's detail to the operator.
 * The caller's text, not a copy: it must live until the error page is
 * written. */
void HtmlSetErrorDetail(const char *detail);

/* Copy at most 127 bytes of `text` as the footer of every later page of the
 * request, written as given in a footer block; an empty or null text: no
 * footer block. */
void HtmlSetFooter(const char *text);

/* Release the field block, close a file output and flush the page output;
 * then end the request (inside a driver: CgiRequestEnd, request.h) or the
 * process with exit status 0. */
[[noreturn]] void CgiExit(void);

/* ---- Page styles ----
 * The frame that HtmlBeginPage, HtmlEndPage and the error pages write.
 * HTML_STYLE_CLASSIC is the frame told above, byte for byte. In
 * HTML_STYLE_MODERN the header line is the same and the page is an HTML5
 * document: a doctype, <html lang="en">, <meta charset="utf-8">, a viewport
 * for phones, the title (HtmlBeginPage's, an error page's heading; the
 * program's name without one), the stylesheet HtmlStyleSheet inline, the
 * page inside <main>, the footer text as given in a <footer>, and the
 * open-failure line in a paragraph of its own. The error page writes its
 * heading as <h1> (an empty or null heading: none) and its message in a
 * <div class="message">. bgcolor becomes the body's background colour. Both
 * styles write every text the way the classic frame does. */
enum HtmlPageStyleCode { HTML_STYLE_SETTING = -1, HTML_STYLE_CLASSIC, HTML_STYLE_MODERN };

/* The style of this request's pages from now on. HTML_STYLE_SETTING, the
 * default, takes the process environment's ORVAK_PAGE_STYLE: "modern" for
 * HTML_STYLE_MODERN, "classic" or unset for HTML_STYLE_CLASSIC (any other
 * value is refused before the first request, request.h). */
void HtmlSetPageStyle(int style);

/* The style the next page of this request is written in. */
int HtmlPageStyle(void);

/* The modern frame's stylesheet (CSS, no markup), for a page that a program
 * writes in the same look without the frame. */
const char *HtmlStyleSheet(void);

/* 1 once a write to the page output has failed (the client went away), so
 * a page writing a long listing can stop; 0 otherwise. */
int HtmlOutputFailed(void);

/* ---- Escaping and text markup ---- */

/* Bytes a buffer needs for the escaped form of `length` bytes of text, the
 * terminating NUL included: the worst case, "&quot;", is 6 bytes a byte. */
constexpr size_t HtmlEscapedSize(size_t length) {
    return 6 * length + 1;
}

/* Escape "<", ">", "&" and the double quote as entities and each line break
 * (LF, CR, CR LF or LF CR) as "<BR>"; a null text is the empty text. With
 * `dest` null the result is newly allocated (free() it), or null when memory
 * runs out; otherwise it is written into `dest`, which must hold
 * HtmlEscapedSize(strlen(text)) bytes (1 for a null text), and `dest` is
 * returned. */
char *HtmlEscape(char *dest, const char *text);

/* Write `text` escaped exactly as HtmlEscape escapes it straight to the page
 * output (null: nothing); needs no memory, so it cannot fail. */
void HtmlWriteEscaped(const char *text);

/* Write `format` to the page output as printf writes it, except that every
 * text argument ("%s", "%ls" and "%c", with any flags, width and precision,
 * "*" included) is written as HtmlWriteEscaped writes it: the width and the
 * precision apply to the text as given, and a null text is the empty text.
 * Nothing is stored through "%n" (its argument is taken, nothing written);
 * a format that numbers its arguments ("%1$s") writes nothing; a '%' that
 * starts no conversion is written as it is. Needs no memory, so it cannot
 * fail. A null format writes nothing. */
void HtmlPrintfEscaped(const char *format, ...) ORVAK_PRINTF(1, 2);

/* "<A HREF=\"target\">text</A>": `target` as an attribute value, `text`
 * escaped, either null empty; 0 written, 1 nothing written (no memory for
 * the escaped copy). */
int HtmlLink(const char *target, const char *text);

/* The opening tag when `on` is nonzero, else the closing tag. */
void HtmlCenter(int on);
void HtmlBold(int on);
void HtmlItalic(int on);

/* `text` between the opening and the closing tag, as given (null: empty);
 * HtmlCenterText adds a line feed. */
void HtmlCenterText(const char *text);
void HtmlBoldText(const char *text);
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

/* Copy the file's bytes into the page as they are; when it cannot be opened
 * (a null path names none), the notice "<P>[Unable to include file:path]</P>"
 * with the path escaped. */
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
/* Names, values, actions and captions are written as form attribute values
 * (null: empty): "&", "<", ">" and the double quote as entities, every other
 * byte, line breaks included, unchanged, so that a browser submits them as
 * given. Labels are escaped; what a control sends back (a text input's
 * value, an option's text, a text area's text) is escaped with its line
 * breaks kept as they are. With `paragraph` nonzero the control
 * stands between "<P>" and "</P>"; a control that takes `paragraph` ends
 * with a line feed, in a paragraph or not. The operations that escape
 * return 0 when the control was written and 1 when no escaped copy could be
 * had (then nothing of it was written, unless said otherwise). */

/* "<FORM ACTION=\"action\" METHOD=POST>" (GET when `post` is 0) and a line
 * feed; a null action is empty, which sends the form to the page's own
 * address. */
void HtmlBeginForm(const char *action, int post);

/* "</FORM>", with nothing after it. */
void HtmlEndForm(void);

/* A checkbox sending the value "checkbox" when ticked, ticked when
 * `isChecked` is nonzero, followed by `label` escaped (null: none). */
int HtmlCheckbox(const char *name, int isChecked, const char *label, int paragraph);

/* A radio button sending `value`, chosen when `isChecked` is nonzero,
 * followed by `label` escaped (null: none). */
int HtmlRadio(const char *name, const char *value, int isChecked, const char *label, int paragraph);

/* One HtmlRadio named `name` per label of the null-terminated list `labels`
 * (null: none), each in a paragraph of its own when `paragraph` is nonzero.
 * Values count from 0: with `numbered` nonzero the buttons send "0", "1",
 * ...; otherwise each sends its label (as an attribute value). Positions
 * count from 1: the button at `checkedPosition` is chosen (with `numbered`,
 * the one sending checkedPosition - 1); 0, a negative position or one past
 * the list chooses none. On a failure the buttons before it stay written. */
int HtmlRadioGroup(const char *name, int numbered, int checkedPosition, const char *const *labels,
                   int paragraph);

/* A text area of `rows` and `cols` (written as given) holding `text` (null:
 * empty) with "&", "<", ">" and the double quote escaped and line breaks
 * kept as they are, so that the text shows and comes back as it was typed;
 * a text that starts with a line break gets one more in front, which the
 * browser drops. */
int HtmlTextArea(const char *name, const char *text, int rows, int cols, int paragraph);

/* A text input, or a password input when `password` is nonzero, of `size`
 * (written as given, 0 included) holding `value` escaped with its line
 * breaks kept; a null value leaves the VALUE attribute out (an empty one is
 * written). */
int HtmlInput(const char *name, const char *value, int size, int paragraph, int password);

/* HtmlInput with `password` 0 and 1. */
int HtmlTextInput(const char *name, const char *value, int size, int paragraph);
int HtmlPasswordInput(const char *name, const char *value, int size, int paragraph);

/* A hidden field sending `value`, a form attribute value. No paragraph and
 * no line feed. */
void HtmlHidden(const char *name, const char *value);

/* A selection list of the null-terminated `options` (null: none), each shown
 * escaped with its line breaks kept (an option has no VALUE: a browser sends
 * its text with white space collapsed); SIZE is written when `size` is nonzero. `selected`
 * parallels the options: byte i nonzero marks option i selected. It is read only for the options
 * there are; null selects none. When an option's escaped copy cannot be had, 1 is returned with
 * what was written kept and the list left unclosed. */
int HtmlSelect(const char *name, const unsigned char *selected, const char *const *options,
               int size, int paragraph);

/* A submit button and a reset button showing `caption`, null: "Submit" and
 * "Reset". */
void HtmlSubmit(const char *name, const char *caption, int paragraph);
void HtmlReset(const char *name, const char *caption, int paragraph);

#endif
