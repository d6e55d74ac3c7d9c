// The mail sender: one message per call through the transport module.

#include "cgi/mail.h"

#include "platform/ascii.h"
#include "platform/mapi.h"
#include "platform/module.h"

#include <cstdio>
#include <cstring>

namespace {

// "SMTP:", at most CGI_MAIL_ADDRESS_MAX bytes of address, and the NUL.
const size_t ADDRESS_BUFFER_SIZE = 128;
static_assert(ADDRESS_BUFFER_SIZE == sizeof "SMTP:" + CGI_MAIL_ADDRESS_MAX, "address buffer");

// A line break or any other control character would let a text reach the
// mail header or the SMTP dialogue as a line of its own.
bool AddressAccepted(const char *address) {
    if (!address || !*address)
        return false;
    return std::strlen(address) <= CGI_MAIL_ADDRESS_MAX && !AsciiHoldsControl(address);
}

bool SubjectAccepted(const char *subject) {
    return !subject || !AsciiHoldsControl(subject);
}

} // namespace

int CgiSendMail(const char *address, const char *subject, const char *text) {
    if (!AddressAccepted(address) || !SubjectAccepted(subject))
        return CGI_MAIL_REFUSED;

    HMODULE library = LoadLibraryA("MAPI32.DLL");
    if (!library)
        return CGI_MAIL_NO_TRANSPORT;

    LPMAPILOGON logon = reinterpret_cast<LPMAPILOGON>(GetProcAddress(library, "MAPILogon"));
    LPMAPISENDMAIL sendMail =
        reinterpret_cast<LPMAPISENDMAIL>(GetProcAddress(library, "MAPISendMail"));
    LPMAPILOGOFF logoff = reinterpret_cast<LPMAPILOGOFF>(GetProcAddress(library, "MAPILogoff"));
    if (!logon || !sendMail || !logoff) {
        FreeLibrary(library);
        return CGI_MAIL_NO_TRANSPORT;
    }

    char recipientAddress[ADDRESS_BUFFER_SIZE];
    std::snprintf(recipientAddress, sizeof recipientAddress, "SMTP:%s", address);

    // Every member not set here is zero or null: no originator, no files.
    MapiRecipDesc recipient = {};
    recipient.ulRecipClass = MAPI_TO;
    recipient.lpszName = address;
    recipient.lpszAddress = recipientAddress;

    MapiMessage message = {};
    message.lpszSubject = subject;
    message.lpszNoteText = text;
    message.nRecipCount = 1;
    message.lpRecips = &recipient;

    int outcome;
    LHANDLE session = 0;
    if (logon(0, nullptr, nullptr, MAPI_NEW_SESSION, 0, &session) != SUCCESS_SUCCESS) {
        outcome = CGI_MAIL_LOGON_FAILED;
    } else {
        outcome = sendMail(session, 0, &message, 0, 0) != SUCCESS_SUCCESS ? CGI_MAIL_SEND_FAILED
                                                                          : CGI_MAIL_SENT;
        logoff(session, 0, 0, 0);
    }

    FreeLibrary(library);
    return outcome;
}
