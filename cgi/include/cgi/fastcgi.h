/*
 * Serving requests in a loop under a FastCGI process manager.
 *
 * Promises: a process whose standard input is a listening socket (lighttpd's
 * bin-path, spawn-fcgi, mod_fcgid, a systemd socket unit) answers requests
 * one after the other on that socket. Each request runs the page function
 * exactly as a CGI run would (request.h): its parameters are the
 * environment the library reads (CgiGetEnv), its body the input, its page
 * output the request's output stream, written to the socket a page buffer
 * at a time. A failed write means the client left: HtmlOutputFailed says
 * so, and the rest of the page is dropped.
 *
 * Owns: the connections, the request and its streams, and the signal
 * handling of the loop. Connections are accepted by the loop itself; SIGTERM
 * is taken only while it waits for one, never while parameters or a body are
 * read or a page is written. SIGUSR2 is taken the same way and ends the
 * worker as SIGTERM does (multiwatch passes it on without stopping, so it
 * replaces every worker). A request whose parameters were cut (the read
 * timeout) gets no answer. Each body is read to its end (at most what
 * CONTENT_LENGTH announced) and the connection closed after the reply, even
 * where the server asked to keep it: libfcgi drops what it read ahead.
 * After a request that left more than 8 MB free in the C library's heap,
 * that memory is given back to the system (malloc_trim), so a worker does
 * not keep the most a request ever held.
 *
 * Settings, from the process environment: ORVAK_MAX_REQUESTS=N ends the
 * worker after N requests plus a number drawn for it from 0 to
 * ORVAK_MAX_REQUESTS_JITTER (default N / 10), so that workers started
 * together do not end together; ORVAK_READ_TIMEOUT (seconds, default 10, 0
 * none) bounds every read on a connection, ORVAK_WRITE_TIMEOUT (seconds,
 * default 60, 0 none) every write. A worker that reaches its limit or got
 * SIGTERM finishes the request in hand, answers the connections already
 * queued for it, and ends with status 0; it never closes the listening
 * socket early. A setting that does not parse or is out of bounds (its own,
 * the CGI library's or one given to CgiUseSettings) stops the worker before
 * it accepts anything: exit status 2, one line on standard error naming it.
 * Nothing else is written to standard error; a request's log lines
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
