/*
 * HTTP requests for the web end-to-end tests, made with libcurl. Each call
 * is one request on a fresh connection, never through a proxy, and returns
 * the whole response; a transport failure is reported in `error`, not thrown.
 */
#ifndef ORVAK_TEST_HTTP_CLIENT_H
#define ORVAK_TEST_HTTP_CLIENT_H

#include <string>

struct HttpResponse {
    std::string error; // empty when a response arrived
    long status = 0;
    std::string contentType; // the Content-Type header as sent
    std::string body;
};

HttpResponse HttpGet(const std::string &url);

// POST `body` with the header "Content-Type: <contentType>".
HttpResponse HttpPost(const std::string &url, const std::string &body,
                      const std::string &contentType);

#endif
