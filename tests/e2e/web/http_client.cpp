/*
 * Makes single GET and POST requests with libcurl. HttpGet and HttpPost each create a handle, set
 * what is special to the method, let Perform do the transfer and then free the handle.
 */
#include "http_client.h"

#include <curl/curl.h>

namespace {

// Called once per received piece, which is not zero-terminated. Returning any other count would
// make libcurl abort the transfer.
size_t Collect(char *data, size_t size, size_t count, void *sink) {
    static_cast<std::string *>(sink)->append(data, size * count);
    return size * count;
}

HttpResponse Failed(const std::string &error) {
    HttpResponse response;
    response.error = error;
    return response;
}

// Runs the prepared handle and fills the response; releases nothing.
HttpResponse Perform(CURL *curl, const std::string &url) {
    HttpResponse response;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The asterisk matches every host, so proxy settings in the environment have no effect.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
        response.error = std::string(curl_easy_strerror(rc)) + " (" + url + ")";
        return response;
    }
    // Statuses such as 403 also arrive here, since libcurl does not count them as errors unless
    // told to.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    char *type = nullptr;
    // The pointer is null when the response had no such header. The text belongs to the handle, so
    // it is copied before the caller frees that.
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        response.contentType = type;
    return response;
}

} // namespace

HttpResponse HttpGet(const std::string &url) {
    CURL *curl = curl_easy_init();
    if (!curl)
        return Failed("curl_easy_init failed");
    HttpResponse response = Perform(curl, url);
    curl_easy_cleanup(curl);
    return response;
}

HttpResponse HttpPost(const std::string &url, const std::string &body,
                      const std::string &contentType) {
    CURL *curl = curl_easy_init();
    if (!curl)
        return Failed("curl_easy_init failed");
    const std::string header = "Content-Type: " + contentType;
    curl_slist *headers = curl_slist_append(nullptr, header.c_str());
    // No "Expect: 100-continue" round trip for larger bodies.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps the pointer without copying, so body must last until Perform returns. The
    // explicit size allows zero bytes and an empty body.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    HttpResponse response = Perform(curl, url);
    curl_easy_cleanup(curl);
    // The handle refers to this list, so it is freed after the handle.
    curl_slist_free_all(headers);
    return response;
}
