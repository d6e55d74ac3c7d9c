/*
 * Serving requests in a loop under a FastCGI process manager.
 *
 * Promises: a process whose standard input is a listening socket (lighttpd's
 * bin-path, spawn-fcgi, mod_fcgid, a systemd socket unit) answers requests
 * one after the other on that socket. Each request runs the caller's request
 * function exactly as a CGI run would: its parameters are the environment the
 * library reads (input.h), its body the input, its page output the request's
 * output stream, written to the socket a page buffer at a time. Where a CGI
 * run would end (the error page, CgiExit), the request ends, and the field,
 * input and page state is reset before the next one starts.
 *
 * Owns: the request, its streams and the signal handling of the loop. SIGTERM
 * ends the loop after the current request; ORVAK_MAX_REQUESTS (a positive
 * number in the process environment) ends it after that many requests, so
 * that the manager starts a fresh worker. Nothing is written to standard
 * error.
 */
#ifndef ORVAK_CGI_FASTCGI_H
#define ORVAK_CGI_FASTCGI_H

/* True when standard input is a listening socket. A connected socket (a CGI
 * run under a server that hands it its connection) is not. */
bool CgiIsFastCgi(void);

/* Answer requests with `request` until SIGTERM, the request limit or a
 * failure of the listening socket; returns the exit status for the worker. */
int CgiServeFastCgi(void (*request)(void));

#endif
