/*
 * Serving requests in a loop under a FastCGI process manager.
 *
 * Promises: a process whose standard input is a listening socket (lighttpd's
 * bin-path, spawn-fcgi, mod_fcgid, a systemd socket unit) answers requests
 * on that socket, one at a time, as a FastCGI 1.0 responder of the library's
 * own (no FastCGI library is linked). Each request runs the page function
 * exactly as a CGI run would (request.h): its parameters are the
 * environment the library reads (CgiGetEnv), its body the input, its page
 * output the request's output stream, written to the socket a page buffer
 * at a time, the last piece with the end of the request. A failed write
 * means the client left (or the server aborted the request, or the write
 * deadline passed): HtmlOutputFailed says so, and the rest of the page is
 * dropped.
 *
 * Owns: the connections (up to 16 a worker, waited on together with poll),
 * the request and its streams, and the signal handling of the loop. A
 * connection the server asks to keep (FCGI_KEEP_CONN) is kept, and requests
 * sent on it before the answer to the one before are answered in order.
 * FCGI_GET_VALUES, other management types, other roles, a second request id
 * on a busy connection and FCGI_ABORT_REQUEST get the protocol's answers; a
 * malformed record ends its connection with a line on standard error;
 * FCGI_WEB_SERVER_ADDRS is checked for IPv4, IPv6 and IPv4-mapped peers.
 * SIGTERM is taken only between requests, never while parameters or a body
 * are read or a page is written. SIGUSR2 is taken the same way and ends the
 * worker as SIGTERM does (multiwatch passes it on without stopping, so it
 * replaces every worker). A request whose parameters were cut gets no
 * answer. After a request that left more than 8 MB free in the C library's
 * heap, that memory is given back to the system (malloc_trim), so a worker
 * does not keep the most a request ever held.
 *
 * Settings, from the process environment: ORVAK_MAX_REQUESTS=N ends the
 * worker after N requests plus a number drawn for it from 0 to
 * ORVAK_MAX_REQUESTS_JITTER (default N / 10), so that workers started
 * together do not end together, and not before it has run a second;
 * ORVAK_READ_TIMEOUT (seconds, default 10, 0 none) bounds the read of a
 * whole request (from the first byte of its BEGIN record to the end of its
 * body) and how long an idle connection is kept, ORVAK_WRITE_TIMEOUT
 * (seconds, default 60, 0 none) the write of a whole response;
 * ORVAK_MAX_PARAMS (bytes, default 1 MiB, at most 4 MiB) the parameters of
 * one request, past which it is refused. A worker that reaches its limit or
 * got SIGTERM finishes the request in hand, answers the connections already
 * queued for it, and ends with status 0; it never closes the listening
 * socket early. A setting that does not parse or is out of bounds (its own,
 * the CGI library's or one given to CgiUseSettings) stops the worker before
 * it accepts anything: exit status 2, one line on standard error naming it.
 * Nothing is written to standard error per request; a request's log lines
 * (CgiLogFailure) go to its FastCGI error stream, which the server puts in
 * its error log.
 */
#ifndef ORVAK_CGI_FASTCGI_H
#define ORVAK_CGI_FASTCGI_H

/* True when standard input is a listening socket. A connected socket (a CGI
 * run under a server that hands it its connection) is not. */
bool CgiIsFastCgi(void);

/* Answer requests with `page` until SIGTERM or SIGUSR2, the request limit
 * or a failure of the listening socket; returns the exit status for the
 * worker (1 at once for a null page, before anything is accepted). */
int CgiServeFastCgi(void (*page)(void));

/* The one call a page's main needs: requests in a loop when standard input
 * is a listening socket (CgiServeFastCgi), else one CGI run (CgiServeOnce
 * with argc, argv); 1 for a null page in either mode. */
int CgiServe(int argc, char **argv, void (*page)(void));

#endif
