// The mail sender: one message per call through the transport module.

#include "cgi/mail.h"

#include "mail_module_folder.h"

#include "framework/ascii.h"
#include "framework/utf8.h"
#include "mail/mapi.h"
#include "mail/module.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char MODULE_SETTING[] = "ORVAK_MAIL_MODULE";
const char MODULE_FILE[] = "orvak_mapi_smtp.so";

// "SMTP:", at most CGI_MAIL_ADDRESS_MAX bytes of address, and the NUL.
const size_t ADDRESS_BUFFER_SIZE = 128;
static_assert(ADDRESS_BUFFER_SIZE == sizeof "SMTP:" + CGI_MAIL_ADDRESS_MAX, "address buffer");

// A line break or any other control character would let a text reach the
// mail header or the SMTP dialogue as a line of its own. An address is one
// mailbox as a command names it: no list (',' ';'), no angle brackets, no
// blank, quote, comment or escape, at most one '@'.
bool AddressAccepted(const char *address) {
    if (!address || !*address)
        return false;
    if (std::strlen(address) > CGI_MAIL_ADDRESS_MAX || AsciiHoldsControl(address))
        return false;
    if (std::strpbrk(address, ",;<> \"()\\") != nullptr)
        return false;
    const char *at = std::strchr(address, '@');
    return !at || !std::strchr(at + 1, '@');
}

// The charsets a text can be checked against, and the label each is sent
// with; the first is the default.
struct Charset {
    const char *names[3]; // the names it is asked for by, ASCII case aside
    const char *label;
};
const Charset CHARSETS[] = {
    {{"utf-8", "utf8", nullptr}, "UTF-8"},
    {{"us-ascii", "ascii", nullptr}, "US-ASCII"},
    {{"iso-8859-1", "latin1", "iso8859-1"}, "ISO-8859-1"},
    {{"iso-8859-15", "latin9", "iso8859-15"}, "ISO-8859-15"},
    {{"windows-1252", "cp1252", nullptr}, "windows-1252"},
};

const Charset *FindCharset(const char *name) {
    if (!name)
        return &CHARSETS[0];
    for (const Charset &charset : CHARSETS) {
        for (const char *known : charset.names) {
            if (known && AsciiEqualNoCase(name, known))
                return &charset;
        }
    }
    return nullptr;
}

// Whether every byte of `text` (null: none) is valid in `charset`.
bool ValidIn(const Charset &charset, const char *text) {
    if (!text)
        return true;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const std::string label = charset.label;
    if (label == "UTF-8")
        return Utf8Valid(reinterpret_cast<const char *>(p));
    for (; *p; ++p) {
        if (label == "US-ASCII" && *p >= 0x80)
            return false;
        // The five bytes windows-1252 leaves unassigned.
        if (label == "windows-1252" &&
            (*p == 0x81 || *p == 0x8D || *p == 0x8F || *p == 0x90 || *p == 0x9D))
            return false;
    }
    return true;
}

bool SubjectAccepted(const char *subject) {
    return !subject || !AsciiHoldsControl(subject);
}

// The folder of the running program without a trailing slash, or empty.
std::string ProgramFolder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    path[n] = '\0';
    const char *slash = std::strrchr(path, '/');
    return slash ? std::string(path, static_cast<size_t>(slash - path)) : std::string();
}

bool Exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

// "MAPI32.DLL" here: the module the setting names (read from the process
// environment, so under the FastCGI loop it is the worker's setting; a
// module it names that cannot be loaded is not replaced, so a wrong setting
// shows as a failure), else the first transport module that exists in the
// library's own module folder, beside the running program, or in the
// module folder of an installation seen from the program's folder (so that
// a moved tree still works). A file found that cannot be loaded is not
// replaced either.
HMODULE LoadTransport() {
    const char *setting = std::getenv(MODULE_SETTING);
    if (setting && *setting)
        return LoadLibraryA(setting);

    std::vector<std::string> folders;
    if (*CgiMailModuleFolder)
        folders.push_back(CgiMailModuleFolder);
    const std::string program = ProgramFolder();
    if (!program.empty()) {
        folders.push_back(program);
#ifdef ORVAK_MAIL_MODULE_FROM_PROGRAM
        folders.push_back(program + "/" ORVAK_MAIL_MODULE_FROM_PROGRAM);
#endif
    }
    for (const std::string &folder : folders) {
        const std::string path = folder + "/" + MODULE_FILE;
        if (Exists(path))
            return LoadLibraryA(path.c_str());
    }
    return nullptr;
}

} // namespace

int CgiSendMail(const char *address, const char *subject, const char *text) {
    return CgiSendMailCharset(address, subject, text, nullptr);
}

int CgiSendMailCharset(const char *address, const char *subject, const char *text,
                       const char *charset) {
    if (!AddressAccepted(address) || !SubjectAccepted(subject))
        return CGI_MAIL_REFUSED;
    const Charset *known = FindCharset(charset);
    if (!known || !ValidIn(*known, subject) || !ValidIn(*known, text))
        return CGI_MAIL_INVALID_TEXT;
    // The transport takes the charset from the message type; none is UTF-8.
    char type[64] = "";
    if (known != &CHARSETS[0])
        std::snprintf(type, sizeof type, "text/plain; charset=%s", known->label);

    HMODULE library = LoadTransport();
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
    message.lpszMessageType = type[0] ? type : nullptr;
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
