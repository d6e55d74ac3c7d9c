/*
 * The text of one outgoing mail message: header and body as they go after
 * SMTP's DATA, lines ended CRLF. The transmission's own dot-stuffing is left
 * to the sender of the data.
 *
 * Promises: a header field never carries a line break from the texts it is
 * given (the subject is encoded when it is not plain short ASCII); every line
 * stays within SMTP's 998 octets (the body is quoted-printable when a line
 * would not). Owns nothing; the result is a value.
 */
#ifndef ORVAK_SMTP_MESSAGE_H
#define ORVAK_SMTP_MESSAGE_H

#include <ctime>
#include <string>
#include <vector>

struct OutgoingMail {
    std::string from;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::string subject;           // 8-bit text in `charset`
    std::string text;              // line ends LF, CRLF or CR; in `charset`
    std::string charset = "UTF-8"; // the label of both texts
};

/* Header and body of `mail`, dated `when`, with the given Message-ID value
 * (angle brackets included). */
std::string ComposeMessage(const OutgoingMail &mail, time_t when, const std::string &messageId);

/* A new Message-ID value, "<unique@domain>", the domain taken from `from`. */
std::string MakeMessageId(const std::string &from);

/* The date as RFC 5322 writes it, in local time: "Tue, 05 Mar 2024 14:03:07 +0100". */
std::string FormatMailDate(time_t when);

/* The Subject field's value: unchanged when it is short printable ASCII,
 * else RFC 2047 encoded words (in `charset`, base64; a UTF-8 character is
 * never cut), folded. */
std::string EncodeSubject(const std::string &subject, const std::string &charset = "UTF-8");

/* `text` with every line end made CRLF; non-empty text ends with CRLF. */
std::string CrlfLines(const std::string &text);

/* Quoted-printable form (RFC 2045) of CRLF-ended text; lines at most 76. */
std::string QuotedPrintable(const std::string &crlfText);

#endif
