/*
 * The tests' HTTP client: one request on a connection of its own to a
 * loopback port, HTTP/1.0, read until the server closes the connection.
 * The request goes out as given, byte for byte (HttpExchange), so that a test
 * can send what no browser would; sending and reading go on together, so a
 * server that answers before it has read a large body is heard. A transport
 * failure, a cut or malformed response is reported in `error`, never thrown.
 */
#ifndef ORVAK_TEST_HTTP_CLIENT_H
#define ORVAK_TEST_HTTP_CLIENT_H

#include <string>

struct HttpReply {
    std::string error; // empty when a whole response arrived
    int status = 0;
    std::string headers;     // the status line and the header lines as sent
    std::string contentType; // the Content-Type header's value
    std::string body;
};

// Send `request` as it is to 127.0.0.1:`port` and read the response, waiting
// at most `seconds` in all.
HttpReply HttpExchange(int port, const std::string &request, double seconds = 60);

// GET `target` ("/cgi-bin/orvak3?...") on 127.0.0.1:`port`.
HttpReply HttpGet(int port, const std::string &target);
// POST `body` with the given Content-Type (none when empty).
HttpReply HttpPost(int port, const std::string &target, const std::string &body,
                   const std::string &contentType);

// The same for a URL "http://127.0.0.1:<port><target>".
HttpReply HttpGet(const std::string &url);
HttpReply HttpPost(const std::string &url, const std::string &body, const std::string &contentType);

#endif
