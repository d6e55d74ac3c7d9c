// The mail transport module: log on, send and log off over SMTP with libcurl.
//
// A session is one libcurl handle and the connection it keeps. Log on runs a
// NOOP, which makes libcurl connect, read the greeting, say EHLO and log in;
// the send reuses that connection for MAIL, RCPT and DATA; log off releases
// the handle, and libcurl says QUIT on the connection it closes. When the
// server refuses a message, libcurl ends that connection at once, with QUIT;
// log off then has no connection left to close.

#include "framework/ascii.h"
#include "mail/mapi.h"
#include "message.h"
#include "settings.h"

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <new>
#include <strings.h>
#include <type_traits>
#include <vector>

#define ORVAK_EXPORT extern "C" __attribute__((visibility("default")))

ORVAK_EXPORT ULONG MAPILogon(ULONG_PTR ulUIParam, const char *lpszProfileName,
                             const char *lpszPassword, FLAGS flFlags, ULONG ulReserved,
                             LPLHANDLE lplhSession);
ORVAK_EXPORT ULONG MAPISendMail(LHANDLE lhSession, ULONG_PTR ulUIParam,
                                const MapiMessage *lpMessage, FLAGS flFlags, ULONG ulReserved);
ORVAK_EXPORT ULONG MAPILogoff(LHANDLE lhSession, ULONG_PTR ulUIParam, FLAGS flFlags,
                              ULONG ulReserved);

static_assert(std::is_same<decltype(&MAPILogon), LPMAPILOGON>::value, "MAPILogon");
static_assert(std::is_same<decltype(&MAPISendMail), LPMAPISENDMAIL>::value, "MAPISendMail");
static_assert(std::is_same<decltype(&MAPILogoff), LPMAPILOGOFF>::value, "MAPILogoff");

namespace {

const char ADDRESS_TYPE[] = "SMTP:";

class Session {
  public:
    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session() {
        if (curl)
            curl_easy_cleanup(curl); // says QUIT on an open connection
        curl_slist_free_all(connectTo);
        if (globalReady)
            curl_global_cleanup();
    }

    SmtpSettings settings;
    CURL *curl = nullptr;
    curl_slist *connectTo = nullptr; // the URL's host, when a TLS name stands in the URL
    std::string namedUrl;
    bool globalReady = false;
};

// Sessions that are logged on; a handle not in here is refused.
std::vector<Session *> liveSessions;

Session *FindSession(LHANDLE handle) {
    auto found =
        std::find(liveSessions.begin(), liveSessions.end(), reinterpret_cast<Session *>(handle));
    return found == liveSessions.end() ? nullptr : *found;
}

size_t DiscardReply(char *, size_t size, size_t count, void *) {
    return size * count;
}

struct Upload {
    const std::string *data;
    size_t offset;
};

size_t ReadUpload(char *buffer, size_t size, size_t count, void *userdata) {
    Upload *upload = static_cast<Upload *>(userdata);
    size_t length = std::min(size * count, upload->data->size() - upload->offset);
    // The upload buffer is bytes, not a text: no NUL belongs in it.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(buffer, upload->data->data() + upload->offset, length);
    upload->offset += length;
    return length;
}

// Options that hold for the whole session; set before the first transfer, so
// that closing the connection (and its QUIT) keeps the same time limits.
bool ConfigureHandle(Session &session) {
    const SmtpSettings &s = session.settings;
    CURL *curl = session.curl;
    // With a TLS name, the URL carries the name (sent and verified) and the
    // connection still goes to the configured host.
    const std::string *url = &s.url;
    if (!s.tlsName.empty()) {
        std::string entry;
        if (!SmtpNamedTarget(s.url, s.tlsName, session.namedUrl, entry))
            return false;
        session.connectTo = curl_slist_append(nullptr, entry.c_str());
        if (!session.connectTo ||
            curl_easy_setopt(curl, CURLOPT_CONNECT_TO, session.connectTo) != CURLE_OK)
            return false;
        url = &session.namedUrl;
    }
    bool ok =
        curl_easy_setopt(curl, CURLOPT_URL, url->c_str()) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps") == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, s.timeoutSeconds) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, s.timeoutSeconds) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, s.timeoutSeconds) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardReply) == CURLE_OK;
    if (!ok)
        return false;
    if (!s.user.empty()) {
        ok = curl_easy_setopt(curl, CURLOPT_USERNAME, s.user.c_str()) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_PASSWORD, s.password.c_str()) == CURLE_OK;
        if (!ok)
            return false;
    }
    if (!s.caFile.empty() && curl_easy_setopt(curl, CURLOPT_CAINFO, s.caFile.c_str()) != CURLE_OK)
        return false;
    // smtps is TLS from the start. Over smtp, STARTTLS is used when offered,
    // and demanded when a password would otherwise leave this machine in
    // clear or a certificate check is configured (settings.h).
    bool implicitTls = strncasecmp(s.url.c_str(), "smtps:", 6) == 0;
    if (!implicitTls) {
        long useTls = SmtpTlsRequired(s) ? CURLUSESSL_ALL : CURLUSESSL_TRY;
        if (curl_easy_setopt(curl, CURLOPT_USE_SSL, useTls) != CURLE_OK)
            return false;
    }
    return true;
}

ULONG LogOn(LPLHANDLE lplhSession) {
    std::unique_ptr<Session> session(new Session);
    if (!ReadSmtpSettings(session->settings))
        return MAPI_E_LOGIN_FAILURE;
    session->globalReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (session->globalReady)
        session->curl = curl_easy_init();
    bool ok = session->curl && ConfigureHandle(*session) &&
              curl_easy_setopt(session->curl, CURLOPT_CUSTOMREQUEST, "NOOP") == CURLE_OK &&
              curl_easy_perform(session->curl) == CURLE_OK &&
              curl_easy_setopt(session->curl, CURLOPT_CUSTOMREQUEST, nullptr) == CURLE_OK;
    if (!ok)
        return MAPI_E_LOGIN_FAILURE;
    // The session is released to the caller next: it outlives this scope.
    // cppcheck-suppress danglingLifetime
    liveSessions.push_back(session.get());
    *lplhSession = reinterpret_cast<LHANDLE>(session.release());
    return SUCCESS_SUCCESS;
}

// The address of a recipient of type SMTP, without the type, or empty.
std::string SmtpAddress(const MapiRecipDesc &recipient) {
    const char *address = recipient.lpszAddress;
    size_t prefix = sizeof ADDRESS_TYPE - 1;
    if (!address || strncasecmp(address, ADDRESS_TYPE, prefix) != 0)
        return std::string();
    std::string bare(address + prefix);
    return SmtpAddressAcceptable(bare) ? bare : std::string();
}

ULONG Send(Session &session, const MapiMessage &message) {
    if (message.nFileCount != 0)
        return MAPI_E_NOT_SUPPORTED;
    if (message.nRecipCount == 0 || !message.lpRecips)
        return MAPI_E_UNKNOWN_RECIPIENT;
    if (message.lpszSubject && AsciiHoldsControl(message.lpszSubject))
        return MAPI_E_INVALID_MESSAGE;

    OutgoingMail mail;
    mail.from = session.settings.from;
    mail.subject = message.lpszSubject ? message.lpszSubject : "";
    mail.text = message.lpszNoteText ? message.lpszNoteText : "";
    // The sender names a charset other than UTF-8 in the message type.
    const char TYPE_PREFIX[] = "text/plain; charset=";
    if (const char *type = message.lpszMessageType) {
        if (std::strncmp(type, TYPE_PREFIX, sizeof TYPE_PREFIX - 1) != 0)
            return MAPI_E_INVALID_MESSAGE;
        mail.charset = type + sizeof TYPE_PREFIX - 1;
        if (mail.charset.empty() ||
            mail.charset.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                           "0123456789-_.:+") != std::string::npos)
            return MAPI_E_INVALID_MESSAGE;
    }
    std::vector<std::string> envelope;
    for (ULONG i = 0; i < message.nRecipCount; ++i) {
        const MapiRecipDesc &recipient = message.lpRecips[i];
        std::string address = SmtpAddress(recipient);
        if (address.empty())
            return MAPI_E_UNKNOWN_RECIPIENT;
        if (recipient.ulRecipClass == MAPI_TO)
            mail.to.push_back(address);
        else if (recipient.ulRecipClass == MAPI_CC)
            mail.cc.push_back(address);
        else if (recipient.ulRecipClass != MAPI_BCC)
            return MAPI_E_UNKNOWN_RECIPIENT;
        envelope.push_back(address);
    }
    std::string data = ComposeMessage(mail, time(nullptr), MakeMessageId(mail.from));

    curl_slist *recipients = nullptr;
    for (const std::string &address : envelope) {
        curl_slist *longer = curl_slist_append(recipients, address.c_str());
        if (!longer) {
            curl_slist_free_all(recipients);
            return MAPI_E_INSUFFICIENT_MEMORY;
        }
        recipients = longer;
    }
    Upload upload = {&data, 0};
    CURL *curl = session.curl;
    bool sent = curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mail.from.c_str()) == CURLE_OK &&
                curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients) == CURLE_OK &&
                curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload) == CURLE_OK &&
                curl_easy_setopt(curl, CURLOPT_READDATA, &upload) == CURLE_OK &&
                curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,
                                 static_cast<curl_off_t>(data.size())) == CURLE_OK &&
                curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L) == CURLE_OK &&
                curl_easy_perform(curl) == CURLE_OK;
    // The handle must not keep pointers to what goes out of scope here.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, nullptr);
    curl_slist_free_all(recipients);
    return sent ? SUCCESS_SUCCESS : MAPI_E_FAILURE;
}

} // namespace

// No dialog is ever shown and no profile is used: the session is made from
// the environment's settings (settings.h), whatever the flags ask.
ULONG MAPILogon(ULONG_PTR, const char *, const char *, FLAGS, ULONG, LPLHANDLE lplhSession) {
    if (!lplhSession)
        return MAPI_E_FAILURE;
    *lplhSession = 0;
    try {
        return LogOn(lplhSession);
    } catch (const std::bad_alloc &) {
        return MAPI_E_INSUFFICIENT_MEMORY;
    } catch (...) {
        return MAPI_E_LOGIN_FAILURE;
    }
}

ULONG MAPISendMail(LHANDLE lhSession, ULONG_PTR, const MapiMessage *lpMessage, FLAGS, ULONG) {
    Session *session = FindSession(lhSession);
    if (!session)
        return MAPI_E_INVALID_SESSION;
    if (!lpMessage)
        return MAPI_E_INVALID_MESSAGE;
    try {
        return Send(*session, *lpMessage);
    } catch (const std::bad_alloc &) {
        return MAPI_E_INSUFFICIENT_MEMORY;
    } catch (...) {
        return MAPI_E_FAILURE;
    }
}

ULONG MAPILogoff(LHANDLE lhSession, ULONG_PTR, FLAGS, ULONG) {
    Session *session = FindSession(lhSession);
    if (!session)
        return MAPI_E_INVALID_SESSION;
    liveSessions.erase(std::find(liveSessions.begin(), liveSessions.end(), session));
    delete session;
    return SUCCESS_SUCCESS;
}
