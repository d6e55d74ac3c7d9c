/*
 * Private to the FastCGI loop: whose the listening socket is.
 */
#ifndef ORVAK_CGI_LISTENING_SOCKET_H
#define ORVAK_CGI_LISTENING_SOCKET_H

/* True when `fd` is a unix listening socket that no other process holds:
 * the worker's own, as lighttpd gives each of its workers one; false for one
 * shared with other workers or their manager (spawn-fcgi -F, multiwatch, a
 * systemd socket unit), for a TCP socket, and when it cannot be told. Reads
 * /proc: meant for once, when a worker stops. */
bool ListeningSocketIsOwn(int fd);

#endif
