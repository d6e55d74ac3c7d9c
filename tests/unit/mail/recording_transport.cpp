// A mail transport for the sender's tests. It appends one line per event
// (loaded, each call with its arguments, unloaded) to the file named by
// ORVAK_TEST_MAIL_RECORD, and answers as its build asks:
//   TRANSPORT_NO_LOGON / TRANSPORT_NO_LOGOFF  leave that entry point out
//   TRANSPORT_LOGON_FAILS / TRANSPORT_SEND_FAILS  that call answers nonzero
// Pointers are recorded as values, so a test can tell that the caller's own
// texts arrived rather than copies.

#include "mail/mapi.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#define TRANSPORT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The session handle a log on hands out (unused by the builds whose log on fails).
[[maybe_unused]] const LHANDLE SESSION = 0x5e55;

__attribute__((format(printf, 1, 2))) void Record(const char *format, ...) {
    const char *path = std::getenv("ORVAK_TEST_MAIL_RECORD");
    if (!path)
        return;
    FILE *out = std::fopen(path, "a");
    if (!out)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fputc('\n', out);
    std::fclose(out);
}

__attribute__((constructor)) void Loaded() {
    Record("load");
}
__attribute__((destructor)) void Unloaded() {
    Record("unload");
}

unsigned long U(ULONG_PTR value) {
    return static_cast<unsigned long>(value);
}

} // namespace

#ifndef TRANSPORT_NO_LOGON
TRANSPORT_EXPORT ULONG MAPILogon(ULONG_PTR ulUIParam, const char *lpszProfileName,
                                 const char *lpszPassword, FLAGS flFlags, ULONG ulReserved,
                                 LPLHANDLE lplhSession) {
    Record("logon ui=%lu profile=%p password=%p flags=%lu reserved=%lu", U(ulUIParam),
           static_cast<const void *>(lpszProfileName), static_cast<const void *>(lpszPassword),
           U(flFlags), U(ulReserved));
#ifdef TRANSPORT_LOGON_FAILS
    (void)lplhSession;
    return MAPI_E_LOGIN_FAILURE;
#else
    *lplhSession = SESSION;
    return SUCCESS_SUCCESS;
#endif
}
#endif

TRANSPORT_EXPORT ULONG MAPISendMail(LHANDLE lhSession, ULONG_PTR ulUIParam,
                                    const MapiMessage *lpMessage, FLAGS flFlags, ULONG ulReserved) {
    Record("send session=%#lx ui=%lu flags=%lu reserved=%lu", U(lhSession), U(ulUIParam),
           U(flFlags), U(ulReserved));
    const MapiMessage &m = *lpMessage;
    Record("message reserved=%lu subject=%p text=%p type=%p date=%p conversation=%p flags=%lu "
           "originator=%p recipients=%lu files=%lu filelist=%p",
           U(m.ulReserved), static_cast<const void *>(m.lpszSubject),
           static_cast<const void *>(m.lpszNoteText), static_cast<const void *>(m.lpszMessageType),
           static_cast<const void *>(m.lpszDateReceived),
           static_cast<const void *>(m.lpszConversationID), U(m.flFlags),
           static_cast<const void *>(m.lpOriginator), U(m.nRecipCount), U(m.nFileCount),
           static_cast<const void *>(m.lpFiles));
    for (ULONG i = 0; i < m.nRecipCount; ++i) {
        const MapiRecipDesc &r = m.lpRecips[i];
        Record("recipient reserved=%lu class=%lu name=%p address=[%s] eidsize=%lu entryid=%p",
               U(r.ulReserved), U(r.ulRecipClass), static_cast<const void *>(r.lpszName),
               r.lpszAddress ? r.lpszAddress : "(null)", U(r.ulEIDSize), r.lpEntryID);
    }
#ifdef TRANSPORT_SEND_FAILS
    return MAPI_E_FAILURE;
#else
    return SUCCESS_SUCCESS;
#endif
}

#ifndef TRANSPORT_NO_LOGOFF
TRANSPORT_EXPORT ULONG MAPILogoff(LHANDLE lhSession, ULONG_PTR ulUIParam, FLAGS flFlags,
                                  ULONG ulReserved) {
    Record("logoff session=%#lx ui=%lu flags=%lu reserved=%lu", U(lhSession), U(ulUIParam),
           U(flFlags), U(ulReserved));
    return SUCCESS_SUCCESS;
}
#endif
