/*
 * Mail sender: one plain-text message with a subject to one address, through
 * the mail transport module (orvak_mapi_smtp.so) loaded at run time.
 *
 * The module is the one the process setting ORVAK_MAIL_MODULE names, when
 * it is set; a module it names that cannot be loaded is not replaced by
 * another. Otherwise it is found in the module folder of the installation
 * this library belongs to (pkg-config --variable=moduledir orvak_mail, or
 * orvak_cgi_MAIL_MODULE_DIR of the CMake package), then beside the running
 * program, then in the module folder of an installation seen from the
 * program's folder (../lib/orvak3 from lib/cgi-bin).
 *
 * Promises: the outcome is a code, never a page: nothing is written to the
 * page output and the run goes on whatever happens. Each call is complete in
 * itself: it loads the transport, logs on, sends, logs off and releases the
 * transport, on every path that loaded it. An address or subject that cannot
 * be sent as given is refused before anything is loaded.
 *
 * Owns: nothing that outlives a call. The texts stay the caller's; only the
 * address is copied, with its type prefix, into a buffer of the call.
 */
#ifndef ORVAK_CGI_MAIL_H
#define ORVAK_CGI_MAIL_H

/* Outcome codes of CgiSendMail. */
enum {
    CGI_MAIL_SENT = 0,         /* handed to the mail system */
    CGI_MAIL_NO_TRANSPORT = 3, /* no transport module, or one without an entry point */
    CGI_MAIL_LOGON_FAILED = 4, /* the transport could not log on */
    CGI_MAIL_SEND_FAILED = 5,  /* the transport did not accept the message */
    CGI_MAIL_REFUSED = 6,      /* address or subject refused; nothing was tried */
    CGI_MAIL_INVALID_TEXT = 7  /* subject or text not valid in its charset, or a charset
                                  the sender does not know; nothing was tried */
};

/* The longest address that is sent: the buffer holds "SMTP:", the address
 * and the NUL in 128 bytes. */
#define CGI_MAIL_ADDRESS_MAX 122

/* Send `text` with `subject` to `address` (no type prefix) and return an
 * outcome code. The address must be one mailbox of 1 to
 * CGI_MAIL_ADDRESS_MAX bytes: no control character (line breaks included),
 * no list separator (',' ';'), no angle bracket, blank, quote, parenthesis
 * or backslash, at most one '@'; nor may the subject hold a control
 * character: otherwise, and for a null address, CGI_MAIL_REFUSED. The
 * subject and the text are UTF-8 and must be well-formed (else
 * CGI_MAIL_INVALID_TEXT); the message is labelled so. A null subject or
 * text is handed on as none (sent as empty). */
int CgiSendMail(const char *address, const char *subject, const char *text);

/* CgiSendMail with the subject and the text in `charset` (null: UTF-8):
 * "utf-8", "us-ascii", "iso-8859-1", "iso-8859-15" or "windows-1252" (ASCII
 * case aside; "utf8", "ascii", "latin1", "latin9" and "cp1252" too). The
 * message is labelled with it, and a byte that is not valid in it (any
 * byte of 0x80 and above in US-ASCII, an unassigned one in windows-1252,
 * malformed UTF-8) gives CGI_MAIL_INVALID_TEXT, as does a charset not
 * named here; nothing is tried then. The transport gets the charset as
 * the message type "text/plain; charset=NAME" (none for UTF-8). */
int CgiSendMailCharset(const char *address, const char *subject, const char *text,
                       const char *charset);

#endif
