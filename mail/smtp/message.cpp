// Composing the header and body of an outgoing message.

#include "message.h"

#include <cstdio>
#include <sys/random.h>
#include <unistd.h>

namespace {

const size_t SMTP_LINE_MAX = 998;     // octets before CRLF
const size_t QP_LINE_MAX = 76;        // quoted-printable, soft break included
const size_t PLAIN_SUBJECT_MAX = 69;  // "Subject: " and the value within 78
// A multiple of three, so a full word needs no Base64 padding: 39 bytes give 52 characters, and
// "=?UTF-8?B?" with "?=" adds 12. A longer charset name lengthens the word: windows-1252 makes it
// 71, still within the 75 that RFC 2047 allows.
const size_t ENCODED_WORD_BYTES = 39; // text per encoded word: 64 characters

const char *const DAY_NAMES[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string Base64(const std::string &bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts keep a byte of 0x80 or above from being sign-extended where char is signed,
        // which would overwrite the bits of its neighbours.
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                     static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += digits[v >> 6 & 63];
        out += digits[v & 63];
    }
    // One or two bytes are left over; '=' fills the group up to four characters: "M" gives "TQ==",
    // "Ma" gives "TWE=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// Whether a subject can stand in the header unencoded. A literal "=?" is ruled out because a
// reader could take it for the start of an encoded word. An empty text passes.
bool IsPlainHeaderText(const std::string &text) {
    if (text.size() > PLAIN_SUBJECT_MAX || text.find("=?") != std::string::npos)
        return false;
    // Leading and trailing blanks do not survive a header's parsing.
    if (!text.empty() && (text.front() == ' ' || text.back() == ' '))
        return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

bool IsUtf8Continuation(unsigned char c) {
    return (c & 0xc0) == 0x80;
}

// Expects line breaks already made CRLF by CrlfLines; a lone LF would not end a line here. A line
// of exactly 998 octets passes, 999 does not.
bool HasLongLine(const std::string &crlfText) {
    size_t start = 0;
    while (start < crlfText.size()) {
        size_t end = crlfText.find("\r\n", start);
        if (end == std::string::npos)
            end = crlfText.size();
        if (end - start > SMTP_LINE_MAX)
            return true;
        start = end + 2;
    }
    return false;
}

// Puts each further address on a continuation line (CRLF and a blank), so a long recipient list
// does not become one overlong header line.
std::string AddressList(const std::vector<std::string> &addresses) {
    std::string list;
    for (const std::string &address : addresses) {
        if (!list.empty())
            list += ",\r\n ";
        list += address;
    }
    return list;
}

} // namespace

std::string FormatMailDate(time_t when) {
    struct tm local;
    if (!localtime_r(&when, &local))
        gmtime_r(&when, &local);
    // tm_gmtoff is in seconds east of UTC. The sign is split off before hours and minutes are
    // taken apart, so -19800 becomes -330 minutes and prints as "-0530".
    long offset = local.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0)
        offset = -offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  DAY_NAMES[local.tm_wday % 7], local.tm_mday, MONTH_NAMES[local.tm_mon % 12],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, sign,
                  offset / 60, offset % 60);
    return text;
}

std::string MakeMessageId(const std::string &from) {
    static unsigned counter = 0;
    unsigned long long unique = 0;
    // GRND_NONBLOCK keeps a send from waiting for the system's random pool early after boot; time
    // and process id stand in when no random bytes come.
    if (getrandom(&unique, sizeof unique, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof unique))
        unique = static_cast<unsigned long long>(time(nullptr)) * 2654435761u ^ getpid();
    size_t at = from.rfind('@');
    std::string domain = at == std::string::npos ? std::string() : from.substr(at + 1);
    if (domain.empty())
        domain = "localhost";
    char local[80];
    std::snprintf(local, sizeof local, "%lld.%d.%u.%016llx", static_cast<long long>(time(nullptr)),
                  static_cast<int>(getpid()), ++counter, unique);
    return "<" + std::string(local) + "@" + domain + ">";
}

std::string EncodeSubject(const std::string &subject, const std::string &charset) {
    if (IsPlainHeaderText(subject))
        return subject;
    // The comparison is exact, so the label must be spelled "UTF-8" for characters to be kept
    // whole; under any other label words are cut at 39 bytes.
    const bool utf8 = charset == "UTF-8";
    std::string encoded;
    size_t start = 0;
    while (start < subject.size()) {
        size_t end = start + ENCODED_WORD_BYTES;
        if (end >= subject.size()) {
            end = subject.size();
        } else if (utf8) {
            // An encoded word holds whole characters only.
            size_t cut = end;
            // Steps back to the first byte of the character that straddles the limit: with a
            // two-byte character at offsets 38 and 39, the word ends at 38 and the next begins
            // with it. Stopping at start + 1 guarantees progress; if no character start is found,
            // the cut stays at 39 bytes.
            while (cut > start + 1 && IsUtf8Continuation(subject[cut]))
                --cut;
            if (!IsUtf8Continuation(subject[cut]))
                end = cut;
        }
        // Decoders drop the blank space between adjacent encoded words, so this fold adds nothing
        // to the subject read.
        if (!encoded.empty())
            encoded += "\r\n ";
        encoded += "=?" + charset + "?B?" + Base64(subject.substr(start, end - start)) + "?=";
        start = end;
    }
    return encoded;
}

// Turns CRLF, a lone CR and a lone LF each into one CRLF, and ends a nonempty text with one. An
// empty text stays empty.
std::string CrlfLines(const std::string &text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() != '\n')
        out += "\r\n";
    return out;
}

std::string QuotedPrintable(const std::string &crlfText) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    size_t start = 0;
    while (start < crlfText.size()) {
        size_t end = crlfText.find("\r\n", start);
        bool hardBreak = end != std::string::npos;
        if (!hardBreak)
            end = crlfText.size();
        size_t column = 0;
        for (size_t i = start; i < end; ++i) {
            unsigned char c = static_cast<unsigned char>(crlfText[i]);
            bool last = i + 1 == end;
            char token[4] = {static_cast<char>(c), '\0', '\0', '\0'};
            // Blanks and tabs may stand as they are except at the end of a line, where mail
            // systems may strip them; there a blank becomes "=20".
            if ((c < 33 || c > 126 || c == '=') && !((c == ' ' || c == '\t') && !last)) {
                token[0] = '=';
                token[1] = hex[c >> 4];
                token[2] = hex[c & 15];
            }
            size_t length = token[1] ? 3 : 1;
            // Leave room for the '=' of a soft break unless this ends the line.
            size_t room = last ? QP_LINE_MAX : QP_LINE_MAX - 1;
            // A token is never split. At column 75 a plain character moves to the next line unless
            // it is the last, which may fill column 76; an escape at column 73 likewise fits only
            // as the last.
            if (column + length > room) {
                out += "=\r\n";
                column = 0;
            }
            out.append(token, length);
            column += length;
        }
        if (hardBreak)
            out += "\r\n";
        start = hardBreak ? end + 2 : end;
    }
    return out;
}

// Line breaks are normalised first because both HasLongLine and QuotedPrintable look for CRLF.
// Blind-copy recipients do not appear in the header: Send puts them in the envelope alone.
std::string ComposeMessage(const OutgoingMail &mail, time_t when, const std::string &messageId) {
    std::string body = CrlfLines(mail.text);
    // Only line length decides the encoding; bytes above 0x7f in short lines go out unchanged as
    // 8bit.
    bool quoted = HasLongLine(body);
    if (quoted)
        body = QuotedPrintable(body);

    std::string subject = EncodeSubject(mail.subject, mail.charset);
    std::string header;
    header += "Date: " + FormatMailDate(when) + "\r\n";
    header += "From: " + mail.from + "\r\n";
    if (!mail.to.empty())
        header += "To: " + AddressList(mail.to) + "\r\n";
    if (!mail.cc.empty())
        header += "Cc: " + AddressList(mail.cc) + "\r\n";
    header += subject.empty() ? std::string("Subject:\r\n") : "Subject: " + subject + "\r\n";
    header += "Message-ID: " + messageId + "\r\n";
    header += "MIME-Version: 1.0\r\n";
    header += "Content-Type: text/plain; charset=" + mail.charset + "\r\n";
    header += quoted ? "Content-Transfer-Encoding: quoted-printable\r\n"
                     : "Content-Transfer-Encoding: 8bit\r\n";
    // The header's last line already ends in CRLF, so this one makes the empty line that separates
    // it from the body.
    return header + "\r\n" + body;
}
