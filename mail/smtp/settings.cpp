// Reading and checking the transport's settings.

#include "settings.h"

#include "framework/ascii.h"
#include "framework/settings.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <strings.h>

namespace {

// Collects the SMTP transport's settings from the environment and answers what follows from them:
// whether TLS is required and how to connect when the certificate carries another name.
// ReadSmtpSettings fills the caller's struct first and checks it afterwards, so the struct may be
// used only after it returned true. The other public functions work from the values they are
// handed and keep no state. URLs are taken apart by libcurl's URL parser, whose handle and strings
// each function frees before it returns.
const char DEFAULT_URL[] = "smtp://localhost";
const Setting TIMEOUT = {"ORVAK_SMTP_TIMEOUT",
                         SettingKind::Number,
                         30,
                         1,
                         600,
                         nullptr,
                         "seconds for connecting and for each server reply"};

// An unset variable and an empty one both come back as empty text, so callers need only test for
// empty.
std::string TextSetting(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// A setting is one line; `spaceToo` also refuses spaces, for URLs and
// addresses. An embedded NUL would cut the text short, so it counts as well.
bool HoldsControl(const std::string &text, bool spaceToo) {
    return text.find('\0') != std::string::npos || AsciiHoldsControl(text.c_str()) ||
           (spaceToo && text.find(' ') != std::string::npos);
}

bool StartsWithNoCase(const std::string &text, const char *prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// A login belongs in the login settings, where the rule on TLS covers it, so
// a URL that carries one is refused.
bool UrlAcceptable(const std::string &url) {
    if (!(StartsWithNoCase(url, "smtp://") || StartsWithNoCase(url, "smtps://")) ||
        HoldsControl(url, true))
        return false;
    CURLU *parsed = curl_url();
    if (!parsed)
        return false;
    char *user = nullptr;
    // The URL passes only when asking for its user part reports that there is none; a successful
    // read means a login is present.
    bool acceptable = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                      curl_url_get(parsed, CURLUPART_USER, &user, 0) == CURLUE_NO_USER;
    curl_free(user);
    curl_url_cleanup(parsed);
    return acceptable;
}

// A DNS host name: letters, digits, '-' and '.', labels not empty and not
// starting or ending with '-'. Nothing else may reach the connect-to entry.
bool HostNameAcceptable(const std::string &name) {
    if (name.empty() || name.size() > 253)
        return false;
    // `label` counts the characters of the current label, and `last` starts as '.' as if a label
    // had just ended.
    size_t label = 0;
    char last = '.';
    for (char c : name) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (c == '.') {
            if (label == 0 || last == '-')
                return false;
            // In "a-.b" the hyphen is accepted as the label's second character, and the dot after
            // it then refuses the name.
            label = 0;
        } else if (alnum || (c == '-' && label > 0)) {
            if (++label > 63)
                return false;
        } else {
            return false;
        }
        last = c;
    }
    // A trailing dot leaves `label` at 0, so "mail.example." is refused.
    return label > 0 && last != '-';
}

} // namespace

bool SmtpAddressAcceptable(const std::string &address) {
    return !address.empty() && !HoldsControl(address, true) &&
           address.find_first_of("<>") == std::string::npos;
}

bool ReadSmtpSettings(SmtpSettings &settings) {
    settings.url = TextSetting("ORVAK_SMTP_URL");
    if (settings.url.empty())
        settings.url = DEFAULT_URL;
    settings.from = TextSetting("ORVAK_SMTP_FROM");
    settings.user = TextSetting("ORVAK_SMTP_USER");
    // Without a user the password variable is not even read.
    settings.password = settings.user.empty() ? std::string() : TextSetting("ORVAK_SMTP_PASSWORD");
    settings.caFile = TextSetting("ORVAK_SMTP_CA_FILE");
    settings.tlsName = TextSetting("ORVAK_SMTP_TLS_NAME");
    // The timeout is read last, so it keeps its earlier value when any check before it fails.
    return UrlAcceptable(settings.url) && SmtpAddressAcceptable(settings.from) &&
           !HoldsControl(settings.user, false) && !HoldsControl(settings.caFile, false) &&
           (settings.tlsName.empty() || HostNameAcceptable(settings.tlsName)) &&
           SettingRead(TIMEOUT, settings.timeoutSeconds);
}

bool SmtpTlsRequired(const SmtpSettings &settings) {
    // A URL that cannot be parsed counts as not loopback, so with a login the answer falls on the
    // side of requiring TLS.
    return StartsWithNoCase(settings.url, "smtps:") || !settings.caFile.empty() ||
           !settings.tlsName.empty() ||
           (!settings.user.empty() && !SmtpUrlIsLoopback(settings.url));
}

bool SmtpNamedTarget(const std::string &url, const std::string &tlsName, std::string &namedUrl,
                     std::string &connectTo) {
    CURLU *parsed = curl_url();
    if (!parsed)
        return false;
    char *host = nullptr, *port = nullptr, *named = nullptr;
    // Host and port must be read before the host is replaced, since both still describe the real
    // server. CURLU_DEFAULT_PORT supplies the scheme's port when the URL has none.
    bool ok = HostNameAcceptable(tlsName) &&
              curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
              curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
              curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
              curl_url_set(parsed, CURLUPART_HOST, tlsName.c_str(), 0) == CURLUE_OK &&
              curl_url_get(parsed, CURLUPART_URL, &named, 0) == CURLUE_OK;
    if (ok) {
        namedUrl = named;
        connectTo = tlsName + ":" + port + ":" + host + ":" + port;
    }
    curl_free(named);
    curl_free(port);
    curl_free(host);
    curl_url_cleanup(parsed);
    return ok;
}

bool SmtpUrlIsLoopback(const std::string &url) {
    CURLU *parsed = curl_url();
    if (!parsed)
        return false;
    char *host = nullptr;
    bool loopback = false;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        std::string name(host);
        // An IPv6 host comes from the parser in brackets, which inet_pton does not accept.
        if (name.size() > 2 && name.front() == '[' && name.back() == ']')
            name = name.substr(1, name.size() - 2);
        in_addr v4;
        in6_addr v6;
        // Names are not resolved: apart from "localhost", only a literal address can count as
        // loopback.
        if (strcasecmp(name.c_str(), "localhost") == 0)
            loopback = true;
        else if (inet_pton(AF_INET, name.c_str(), &v4) == 1)
            loopback = (ntohl(v4.s_addr) >> 24) == 127;
        else if (inet_pton(AF_INET6, name.c_str(), &v6) == 1)
            loopback = IN6_IS_ADDR_LOOPBACK(&v6);
    }
    curl_free(host);
    curl_url_cleanup(parsed);
    return loopback;
}
