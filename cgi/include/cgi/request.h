/*
 * One request, in either run mode.
 *
 * Promises: a page is a function that answers one request through the
 * request input (input.h) and the HTML writer (html.h). CgiServeOnce runs
 * it as a CGI run; CgiServe (fastcgi.h) runs it the same way, or once per
 * request while the program serves a FastCGI process manager, with the same
 * bytes. Where a run ends early (the error page, CgiExit) the request ends
 * by unwinding to the driver that began it, so the page's automatic objects
 * (a recordset, escaped copies) are destroyed in both modes; the process
 * ends only when the driver returns to main.
 *
 * Owns: the per-request state of every subsystem (the field block, the
 * debug input path, the field cursor, the blank-field format, the page
 * output, an output file, its open-error flag, the footer), made fresh when
 * a request begins and released when it ends. A page sets what it needs
 * (the footer, the blank-field format) inside the page function.
 */
#ifndef ORVAK_CGI_REQUEST_H
#define ORVAK_CGI_REQUEST_H

/* Answer one request as a CGI run: -I<file> and -O<file> are applied from
 * the argument vector (see CgiParseCommandLine; `argv` may be null), then
 * `page` runs; an error page ends it. Standard output gets a 64 KB buffer
 * unless it is a terminal. Returns the exit status for main: 0; with a null
 * page 1, at once, and nothing is read or written. */
int CgiServeOnce(int argc, char **argv, void (*page)(void));

struct SettingsTable;

/* The settings tables (framework/settings.h) of the program's other
 * libraries, ending with a null; kept, not copied. Every driver checks them
 * with the CGI library's own before it answers anything: a setting whose
 * value does not parse or is out of bounds stops a CGI run with an error
 * page and a log line naming it, and a FastCGI worker before it accepts a
 * connection (exit status 2, one line on standard error). */
void CgiUseSettings(const SettingsTable *const *tables);

/* Write one line to the request's error stream (standard error in a CGI
 * run, which the web server puts in its error log; the request's FastCGI
 * error stream in a loop): the program's name, the formatted text (at most
 * 1023 bytes) and the request in brackets (method, script and query
 * string). Control bytes and bytes of 0x80 and above show as \xNN, and the
 * value of a PWD, Password or Passwd setting as "***" however it is
 * written (any case, blanks around '=', a value in braces or quotes), so
 * outside text cannot forge a line and no password is written. Needs no
 * memory. A null format is the empty text. Every error page that reports a
 * failure writes one. */
void CgiLogFailure(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* What ends a request early inside a driver: thrown by CgiExit (and so by
 * every error page), caught only by the driver. Not derived from
 * std::exception; a page that catches everything (catch (...)) must
 * rethrow it. Outside a driver CgiExit ends the process instead. */
struct CgiRequestEnd {};

#endif
