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
 */
#ifndef ORVAK_CGI_INPUT_H
#define ORVAK_CGI_INPUT_H

#include <cstdio>

/* The variable `name` of the request's environment: the process
 * environment in a CGI run, the request's parameters while requests are
 * served in a loop. Null when unset. Pages read request variables
 * (SCRIPT_NAME, REMOTE_ADDR, ...) with this, never with getenv. */
char *CgiGetEnv(const char *name);

/* Apply -I<file> and -O<file> from the argument vector, each time it occurs.
 * Ignored when the program runs under a web server (GATEWAY_INTERFACE set),
 * where a query string can reach the argument vector. */
void CgiParseCommandLine(int argc, char **argv);

/* Set (or clear, with null) the debug input path; the pointer is kept. */
void CgiSetInputFile(const char *path);

/* Build the field block; returns only on success, otherwise the error page
 * ends the run. */
void CgiReadInput(void);

/* Value of the first field named `name` (ASCII case-insensitive), else the
 * environment variable of that name, else null. */
char *CgiGetField(const char *name);

/* The environment variable `name`, possibly empty; when it is unset the
 * "Critical Error" page ends the run. Never null. */
char *CgiRequireEnv(const char *name);

/* Value of occurrence `n` (from 0) of the field `name` in the block only,
 * or null; the environment is not looked at, so a field CgiCheckRequired
 * accepted from the environment is null here (read checked fields with
 * CgiGetField). */
char *CgiGetFieldN(const char *name, int n);

/* Start iteration: the first entry as stored ("name=value" or a bare name),
 * an empty string when the block has no fields, null when there is no block. */
char *CgiFirstField(void);

/* The next entry, or null at the end (and on every later call). */
char *CgiNextField(void);

/* A required field: the name looked up, and the label a blank-field message
 * shows. A list ends with a record whose name is null. */
struct RequiredField {
    const char *name;
    const char *label;
};

/* Return only when every listed field has a non-empty value as CgiGetField
 * finds it (the environment counts); otherwise the "Error" page names the
 * first blank one in list order and ends the run. After it returns,
 * CgiGetField gives each listed field a non-empty value; CgiGetFieldN may
 * not (it reads the block only). */
void CgiCheckRequired(const RequiredField *fields);

/* The first name of the null-terminated list whose value is missing or
 * empty, or null when all are filled. Writes nothing. */
const char *CgiFieldsPresent(const char *const *names);

/* Replace the blank-field format: a printf format whose first "%s" (with
 * printf's flags, width and precision if wanted: "%-20.5s") shows the label;
 * "%%" is a percent sign and every other conversion stays as text. The
 * pointer is kept. */
void CgiSetBlankMessage(const char *format);

#endif
