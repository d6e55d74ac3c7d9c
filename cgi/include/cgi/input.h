/*
 * Request input and field handling.
 *
 * Promises: one request per run (per process in a CGI run, per request while
 * requests are served in a loop) is read from a debug input file, a GET query
 * string or a form-urlencoded body, and decoded in place into the field
 * block; fields are then looked up by name, with the environment as the
 * fallback. Every failure of the input stage ends the run through the error
 * page (see html.h: the process, or the request); lookups never fail, they
 * answer null.
 *
 * Owns, for the request in hand (request.h): the field block (made once by
 * CgiReadInput, never changed, released by CgiExit or the end of the
 * request), the debug input path, the field cursor and the blank-field
 * format; paths and formats are the caller's pointers, not copies. Values
 * handed out point into the field block and stay valid for the request;
 * callers never free them.
 *
 * Environment: "the environment" below is the process environment in a CGI
 * run; while requests are served in a loop, it is the request's parameters
 * alone, and nothing is read from the process environment.
 *
 * Nulls: no call crashes on a null argument. A null name is never found
 * (lookups answer null), a null list holds nothing, a null path or format
 * is none (the default).
 */
#ifndef ORVAK_CGI_INPUT_H
#define ORVAK_CGI_INPUT_H

#include <cstdio>

/* The variable `name` of the request's environment: the process
 * environment in a CGI run, the request's parameters while requests are
 * served in a loop. Null when unset or `name` is null. Pages read request
 * variables (SCRIPT_NAME, REMOTE_ADDR, ...) with this, never with getenv. */
char *CgiGetEnv(const char *name);

/* Apply -I<file> and -O<file> from the argument vector, each time it occurs
 * (the letter in either case, the path right after it); every other
 * argument, a null one and a null vector are passed over. Ignored when the
 * program runs under a web server (GATEWAY_INTERFACE set), where a query
 * string can reach the argument vector. */
void CgiParseCommandLine(int argc, char **argv);

/* Set (or clear, with null) the debug input path; the pointer is kept.
 * CgiReadInput reads the file at that path instead of the request. */
void CgiSetInputFile(const char *path);

/* Build the field block; returns only on success, otherwise the error page
 * ends the run. */
void CgiReadInput(void);

/* Value of the first field named `name` (ASCII case-insensitive), else the
 * environment variable of that name (exact case), else null; null for a
 * null name. */
char *CgiGetField(const char *name);

/* The environment variable `name`, possibly empty; when it is unset (a null
 * name never is) the "Critical Error" page, naming it, ends the run. Never
 * null. */
char *CgiRequireEnv(const char *name);

/* Value of occurrence `n` (from 0) of the field `name` in the block only,
 * or null (also for a null name, a negative `n` and before CgiReadInput);
 * the environment is not looked at, so a field CgiCheckRequired accepted
 * from the environment is null here (read checked fields with
 * CgiGetField). */
char *CgiGetFieldN(const char *name, int n);

/* Start iteration: the first entry as stored ("name=value" or a bare name),
 * an empty string when the block has no fields, null when there is no block. */
char *CgiFirstField(void);

/* The next entry, or null at the end (and on every later call). */
char *CgiNextField(void);

/* A required field: the name looked up, and the label a blank-field message
 * shows (null: empty). A list ends with a record whose name is null. */
struct RequiredField {
    const char *name;
    const char *label;
};

/* Return only when every listed field has a non-empty value as CgiGetField
 * finds it (the environment counts); otherwise the "Error" page names the
 * first blank one in list order, by its label in the blank-field format, and
 * ends the run. A null list requires nothing. After it returns, CgiGetField
 * gives each listed field a non-empty value; CgiGetFieldN may not (it reads
 * the block only), so read checked fields with CgiGetField. */
void CgiCheckRequired(const RequiredField *fields);

/* The first name of the null-terminated list whose value, as CgiGetField
 * finds it, is missing or empty, or null when all are filled (so for a null
 * list). Writes nothing. */
const char *CgiFieldsPresent(const char *const *names);

/* Replace the blank-field format: a printf format whose first "%s" (with
 * printf's flags, width and precision if wanted: "%-20.5s") shows the label;
 * "%%" is a percent sign and every other conversion stays as text. The
 * pointer is kept; null brings back the default, "%s may not be blank". */
void CgiSetBlankMessage(const char *format);

#endif
