/*
 * The messaging interface between the mail sender and a mail transport
 * module: our own declarations of the records, constants and the three entry
 * points (log on, send one message, log off) that a transport exports with C
 * linkage and the sender finds at run time.
 *
 * Promises: a transport only reads the records and texts it is handed and
 * keeps none of them after the call returns; each entry point answers
 * SUCCESS_SUCCESS (0) or a nonzero MAPI_E_* code. A session handle is valid
 * from a successful log on until its log off, which releases it.
 *
 * Owns: nothing. The caller owns every record and text it passes.
 */
#ifndef ORVAK_MAIL_MAPI_H
#define ORVAK_MAIL_MAPI_H

#include <cstdint>

typedef uint32_t ULONG;
typedef uintptr_t ULONG_PTR;
typedef ULONG FLAGS;
typedef ULONG_PTR LHANDLE;
typedef LHANDLE *LPLHANDLE;

/* Result codes. */
#define SUCCESS_SUCCESS 0
#define MAPI_E_FAILURE 2
#define MAPI_E_LOGIN_FAILURE 3
#define MAPI_E_INSUFFICIENT_MEMORY 5
#define MAPI_E_UNKNOWN_RECIPIENT 14
#define MAPI_E_INVALID_MESSAGE 17
#define MAPI_E_INVALID_SESSION 19
#define MAPI_E_NOT_SUPPORTED 26

/* Recipient classes. */
#define MAPI_TO 1
#define MAPI_CC 2
#define MAPI_BCC 3

/* Log on flags. */
#define MAPI_NEW_SESSION 0x00000002

/* One recipient. The address carries its type as a prefix ("SMTP:a@b"). */
struct MapiRecipDesc {
    ULONG ulReserved;
    ULONG ulRecipClass;
    const char *lpszName;
    const char *lpszAddress;
    ULONG ulEIDSize;
    void *lpEntryID;
};

/* An attachment; declared for the message record, no transport here takes any. */
struct MapiFileDesc {
    ULONG ulReserved;
    ULONG flFlags;
    ULONG nPosition;
    const char *lpszPathName;
    const char *lpszFileName;
    void *lpFileType;
};

/* One message: subject, plain-text body and its recipients. */
struct MapiMessage {
    ULONG ulReserved;
    const char *lpszSubject;
    const char *lpszNoteText;
    const char *lpszMessageType;
    const char *lpszDateReceived;
    const char *lpszConversationID;
    FLAGS flFlags;
    MapiRecipDesc *lpOriginator;
    ULONG nRecipCount;
    MapiRecipDesc *lpRecips;
    ULONG nFileCount;
    MapiFileDesc *lpFiles;
};

/* The entry points, as the sender reaches them through the module handle. */
typedef ULONG (*LPMAPILOGON)(ULONG_PTR ulUIParam, const char *lpszProfileName,
                             const char *lpszPassword, FLAGS flFlags, ULONG ulReserved,
                             LPLHANDLE lplhSession);
typedef ULONG (*LPMAPISENDMAIL)(LHANDLE lhSession, ULONG_PTR ulUIParam,
                                const MapiMessage *lpMessage, FLAGS flFlags, ULONG ulReserved);
typedef ULONG (*LPMAPILOGOFF)(LHANDLE lhSession, ULONG_PTR ulUIParam, FLAGS flFlags,
                              ULONG ulReserved);

#endif
