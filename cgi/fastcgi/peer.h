/*
 * Private to the FastCGI loop: whether a connection's peer may send
 * requests, by the list of web server addresses FCGI_WEB_SERVER_ADDRS.
 */
#ifndef ORVAK_CGI_FASTCGI_PEER_H
#define ORVAK_CGI_FASTCGI_PEER_H

#include <sys/socket.h>

/* Whether the peer at `address` (`length` bytes, as getpeername gives it)
 * is let in by `list`, a comma-separated list of IPv4 and IPv6 addresses
 * (spaces around an entry are ignored). An unset or empty list lets every
 * peer in. A unix socket peer is let in: its socket file's permissions
 * guard it, and it has no address to check. An IPv4 peer matches an IPv4
 * entry or the same address written IPv4-mapped; an IPv6 peer matches an
 * equal IPv6 entry, and an IPv4-mapped one (a dual-stack socket's IPv4
 * peer) also the IPv4 entry of its address. Any other peer, or one whose
 * address cannot be read (`address` null), is refused whenever the list is
 * set. */
bool PeerAllowed(const sockaddr *address, socklen_t length, const char *list);

#endif
