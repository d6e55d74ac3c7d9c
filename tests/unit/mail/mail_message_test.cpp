// Composition of the outgoing message and the SMTP transport's settings.

#include "message.h"
#include "settings.h"

#include "mail_test_support.h"

#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using mailtest::Environment;

std::string Base64Decode(const std::string &text) {
    static const std::string digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        size_t d = digits.find(c);
        if (d == std::string::npos)
            break;
        value = value << 6 | static_cast<unsigned>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(value >> bits & 0xff);
        }
    }
    return out;
}

bool IsValidUtf8(const std::string &text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

std::vector<std::string> SplitCrlf(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Quoted-printable back to bytes, soft breaks removed.
std::string QuotedPrintableDecode(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
        } else if (text.compare(i + 1, 2, "\r\n") == 0) {
            i += 2;
        } else {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
    }
    return out;
}

TEST(MailMessageDate, FollowsTheMailDateFormatInLocalTime) {
    struct Case {
        const char *name;
        const char *zone;
        time_t when;
        const char *date;
    };
    const std::vector<Case> cases = {
        {"epoch in UTC", "UTC0", 0, "Thu, 01 Jan 1970 00:00:00 +0000"},
        {"west of UTC", "EST5", 1709647387, "Tue, 05 Mar 2024 09:03:07 -0500"},
        {"half-hour zone", "IST-5:30", 1709647387, "Tue, 05 Mar 2024 19:33:07 +0530"},
        {"leap day", "UTC0", 1709164800, "Thu, 29 Feb 2024 00:00:00 +0000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Environment env;
        env.Set("TZ", c.zone);
        tzset();
        EXPECT_EQ(FormatMailDate(c.when), c.date);
    }
    tzset();
}

TEST(MailMessageSubject, PlainShortAsciiStaysAsItIs) {
    for (const char *subject : {"Customer list", "", "a", "Re: [orvak] 100% done!"}) {
        SCOPED_TRACE(subject);
        EXPECT_EQ(EncodeSubject(subject), subject);
    }
}

TEST(MailMessageSubject, OtherSubjectsBecomeEncodedWordsOfWholeCharacters) {
    struct Case {
        const char *name;
        std::string subject;
    };
    std::string mixed;
    for (int i = 0; i < 40; ++i)
        mixed += "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"; // 1, 2, 3 and 4 byte characters
    const std::vector<Case> cases = {
        {"UTF-8", "Gr\xc3\xbc\xc3\x9f\x65"}, {"long ASCII", std::string(200, 'w')},
        {"mixed character lengths", mixed},  {"looks encoded", "=?UTF-8?B?SGk=?="},
        {"outer blanks", " padded "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string encoded = EncodeSubject(c.subject);
        std::string decoded;
        size_t start = 0;
        for (const std::string &line : SplitCrlf(encoded)) {
            // Continuation lines are folded with one space; each holds one word.
            std::string word = start++ == 0 ? line : line.substr(1);
            EXPECT_TRUE(start == 1 || line[0] == ' ') << line;
            EXPECT_LE(word.size(), 75u) << word;
            ASSERT_EQ(word.rfind("=?UTF-8?B?", 0), 0u) << word;
            ASSERT_EQ(word.substr(word.size() - 2), "?=") << word;
            std::string part = Base64Decode(word.substr(10, word.size() - 12));
            EXPECT_TRUE(IsValidUtf8(part) || !IsValidUtf8(c.subject)) << "split character";
            decoded += part;
        }
        EXPECT_EQ(decoded, c.subject);
    }
    EXPECT_EQ(EncodeSubject("Gr\xc3\xbc\xc3\x9f\x65"), "=?UTF-8?B?R3LDvMOfZQ==?=");
}

TEST(MailMessageBody, LineEndsBecomeCrlf) {
    struct Case {
        const char *name;
        std::string text;
        std::string lines;
    };
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"LF", "a\nb\n", "a\r\nb\r\n"},
        {"CRLF", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"CR", "a\rb\r", "a\r\nb\r\n"},
        {"mixed", "a\r\rb\n\nc", "a\r\n\r\nb\r\n\r\nc\r\n"},
        {"no final line end", "last", "last\r\n"},
        {"only a line end", "\n", "\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CrlfLines(c.text), c.lines);
    }
}

TEST(MailMessageBody, QuotedPrintableKeepsLinesShortAndDecodesBack) {
    struct Case {
        const char *name;
        std::string text; // CRLF-ended
        std::string encoded;
    };
    const std::vector<Case> cases = {
        {"equals sign", "a=b\r\n", "a=3Db\r\n"},
        {"trailing blanks", "end \r\ntab\t\r\n", "end=20\r\ntab=09\r\n"},
        {"inner blanks", "a b\tc\r\n", "a b\tc\r\n"},
        {"8-bit", "\xc3\xa9\r\n", "=C3=A9\r\n"},
        {"76 characters fit", std::string(76, 'x') + "\r\n", std::string(76, 'x') + "\r\n"},
        {"77 characters break", std::string(77, 'x') + "\r\n",
         std::string(75, 'x') + "=\r\nxx\r\n"},
        {"long line of escapes", std::string(30, '=') + "\r\n", ""},
        {"long line with blanks at a break", std::string(2000, ' ') + "\r\n", ""},
        {"long 8-bit line", std::string(1200, '\xe9') + "x\r\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string encoded = QuotedPrintable(c.text);
        if (!c.encoded.empty()) {
            EXPECT_EQ(encoded, c.encoded);
        }
        for (const std::string &line : SplitCrlf(encoded)) {
            EXPECT_LE(line.size(), 76u) << line;
            EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << line;
        }
        EXPECT_EQ(QuotedPrintableDecode(encoded), c.text);
    }
}

TEST(MailMessageCompose, HeaderThenBodyWithTheEncodingTheLinesNeed) {
    OutgoingMail mail;
    mail.from = "listing@orvak.test";
    mail.to = {"reader@example.org"};
    mail.subject = "Customer list";
    mail.text = "Hello\n.\n";
    Environment env;
    env.Set("TZ", "UTC0");
    tzset();

    EXPECT_EQ(ComposeMessage(mail, 0, "<id@orvak.test>"),
              "Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n"
              "From: listing@orvak.test\r\n"
              "To: reader@example.org\r\n"
              "Subject: Customer list\r\n"
              "Message-ID: <id@orvak.test>\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=UTF-8\r\n"
              "Content-Transfer-Encoding: 8bit\r\n"
              "\r\n"
              "Hello\r\n.\r\n");

    struct Case {
        const char *name;
        size_t lineLength;
        const char *encoding;
    };
    for (const Case &c : std::vector<Case>{{"998 octets fit SMTP", 998, "8bit"},
                                           {"999 octets do not", 999, "quoted-printable"}}) {
        SCOPED_TRACE(c.name);
        mail.text = std::string(c.lineLength, 'y') + "\n";
        std::string message = ComposeMessage(mail, 0, "<id@orvak.test>");
        EXPECT_NE(
            message.find(std::string("\r\nContent-Transfer-Encoding: ") + c.encoding + "\r\n\r\n"),
            std::string::npos);
    }

    mail.to = {"a@example.org", "b@example.org"};
    mail.cc = {"c@example.org"};
    mail.subject = "";
    std::string message = ComposeMessage(mail, 0, "<id@orvak.test>");
    EXPECT_NE(message.find("\r\nTo: a@example.org,\r\n b@example.org\r\n"), std::string::npos);
    EXPECT_NE(message.find("\r\nCc: c@example.org\r\n"), std::string::npos);
    EXPECT_NE(message.find("\r\nSubject:\r\n"), std::string::npos);
    tzset();
}

TEST(MailMessageCompose, MessageIdsAreUniqueAndUseTheSendersDomain) {
    std::string first = MakeMessageId("listing@orvak.test");
    std::string second = MakeMessageId("listing@orvak.test");
    EXPECT_NE(first, second);
    EXPECT_EQ(first.front(), '<');
    EXPECT_EQ(first.substr(first.size() - 12), "@orvak.test>");
    std::string bare = MakeMessageId("listing");
    EXPECT_EQ(bare.substr(bare.size() - 11), "@localhost>");
}

TEST(MailSmtpSettings, AddressesThatFitAnSmtpCommand) {
    struct Case {
        const char *address;
        bool acceptable;
    };
    const std::vector<Case> cases = {
        {"reader@example.org", true},
        {"z\xc3\xb6\x65@example.org", true},
        {"", false},
        {"a b@example.org", false},
        {"a@example.org>", false},
        {"<a@example.org", false},
        {"a@example.org\r\n", false},
        {"a\t@example.org", false},
        {"a\x7f@example.org", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(SmtpAddressAcceptable(c.address), c.acceptable);
    }
}

TEST(MailSmtpSettings, LoopbackServersAreRecognised) {
    struct Case {
        const char *url;
        bool loopback;
    };
    const std::vector<Case> cases = {
        {"smtp://localhost", true},
        {"smtp://LOCALHOST:2525", true},
        {"smtp://127.0.0.1:25", true},
        {"smtp://127.1.2.3", true},
        {"smtp://[::1]:25/host", true},
        {"smtp://mail.example.org", false},
        {"smtp://128.0.0.1", false},
        {"smtp://[2001:db8::1]", false},
        {"smtp://localhost.example.org", false},
        {"smtp://user@127.0.0.1", true},
        {"not a url", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(SmtpUrlIsLoopback(c.url), c.loopback);
    }
}

TEST(MailSmtpSettings, ReadFromTheEnvironmentWithDefaults) {
    Environment env;
    env.Set("ORVAK_SMTP_URL", nullptr);
    env.Set("ORVAK_SMTP_FROM", "listing@orvak.test");
    env.Set("ORVAK_SMTP_USER", nullptr);
    env.Set("ORVAK_SMTP_PASSWORD", "unused without a user");
    env.Set("ORVAK_SMTP_TIMEOUT", nullptr);
    env.Set("ORVAK_SMTP_CA_FILE", nullptr);
    env.Set("ORVAK_SMTP_TLS_NAME", nullptr);
    SmtpSettings defaults;
    ASSERT_TRUE(ReadSmtpSettings(defaults));
    EXPECT_EQ(defaults.url, "smtp://localhost");
    EXPECT_EQ(defaults.from, "listing@orvak.test");
    EXPECT_EQ(defaults.user, "");
    EXPECT_EQ(defaults.password, "");
    EXPECT_EQ(defaults.timeoutSeconds, 30);
    EXPECT_EQ(defaults.caFile, "");
    EXPECT_EQ(defaults.tlsName, "");

    env.Set("ORVAK_SMTP_URL", "SMTPS://mail.example.org:465");
    env.Set("ORVAK_SMTP_USER", "mailer");
    env.Set("ORVAK_SMTP_PASSWORD", "s3cret");
    env.Set("ORVAK_SMTP_TIMEOUT", "600");
    env.Set("ORVAK_SMTP_CA_FILE", "certs/mail ca.pem");
    env.Set("ORVAK_SMTP_TLS_NAME", "Mail-1.Example.org");
    SmtpSettings given;
    ASSERT_TRUE(ReadSmtpSettings(given));
    EXPECT_EQ(given.url, "SMTPS://mail.example.org:465");
    EXPECT_EQ(given.user, "mailer");
    EXPECT_EQ(given.password, "s3cret");
    EXPECT_EQ(given.timeoutSeconds, 600);
    EXPECT_EQ(given.caFile, "certs/mail ca.pem");
    EXPECT_EQ(given.tlsName, "Mail-1.Example.org");

    struct Case {
        const char *name;
        const char *setting;
        const char *value;
    };
    const std::vector<Case> refused = {
        {"no sender", "ORVAK_SMTP_FROM", nullptr},
        {"sender with a blank", "ORVAK_SMTP_FROM", "a b@orvak.test"},
        {"other protocol", "ORVAK_SMTP_URL", "file:///etc/passwd"},
        {"URL with a blank", "ORVAK_SMTP_URL", "smtp://mail.example.org /x"},
        {"URL with a login", "ORVAK_SMTP_URL", "smtp://mailer:s3cret@mail.example.org"},
        {"URL with a login name", "ORVAK_SMTP_URL", "smtp://mailer@mail.example.org"},
        {"not a URL", "ORVAK_SMTP_URL", "smtp://"},
        {"timeout with a unit", "ORVAK_SMTP_TIMEOUT", "5s"},
        {"negative timeout", "ORVAK_SMTP_TIMEOUT", "-1"},
        {"login with a control byte", "ORVAK_SMTP_USER", "mail\x01"},
        {"CA file with a line break", "ORVAK_SMTP_CA_FILE", "ca.pem\n"},
        {"TLS name with a colon", "ORVAK_SMTP_TLS_NAME", "mail.example.org:25:evil"},
        {"TLS name with a blank", "ORVAK_SMTP_TLS_NAME", "mail example.org"},
        {"TLS name with an empty label", "ORVAK_SMTP_TLS_NAME", "mail..example.org"},
        {"TLS name ending in a hyphen", "ORVAK_SMTP_TLS_NAME", "mail-.example.org"},
        {"TLS name that is an IPv6 address", "ORVAK_SMTP_TLS_NAME", "[::1]"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        Environment changed;
        changed.Set(c.setting, c.value);
        SmtpSettings settings;
        EXPECT_FALSE(ReadSmtpSettings(settings));
    }
}

TEST(MailSmtpSettings, TlsIsRequiredForAForeignLoginAndForAConfiguredCheck) {
    struct Case {
        const char *name;
        const char *url;
        const char *user;
        const char *caFile;
        const char *tlsName;
        bool required;
    };
    const std::vector<Case> cases = {
        {"no login, no check", "smtp://mail.example.org", "", "", "", false},
        {"login to another host", "smtp://mail.example.org", "mailer", "", "", true},
        {"login on this machine", "smtp://127.0.0.1:2525", "mailer", "", "", false},
        {"CA file on this machine", "smtp://127.0.0.1:2525", "mailer", "ca.pem", "", true},
        {"CA file without a login", "smtp://127.0.0.1:2525", "", "ca.pem", "", true},
        {"TLS name on this machine", "smtp://[::1]:2525", "", "", "mail.orvak.test", true},
        {"TLS from the start", "smtps://127.0.0.1", "", "", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SmtpSettings settings;
        settings.url = c.url;
        settings.user = c.user;
        settings.caFile = c.caFile;
        settings.tlsName = c.tlsName;
        EXPECT_EQ(SmtpTlsRequired(settings), c.required);
    }
}

TEST(MailSmtpSettings, TlsNameStandsInTheUrlAndTheHostStaysTheDestination) {
    struct Case {
        const char *url;
        const char *namedUrl;
        const char *connectTo;
    };
    const std::vector<Case> cases = {
        {"smtp://127.0.0.1:2525", "smtp://mail.orvak.test:2525/",
         "mail.orvak.test:2525:127.0.0.1:2525"},
        {"smtp://127.0.0.1/client.orvak.test", "smtp://mail.orvak.test/client.orvak.test",
         "mail.orvak.test:25:127.0.0.1:25"},
        {"smtps://[::1]", "smtps://mail.orvak.test/", "mail.orvak.test:465:[::1]:465"},
        {"smtp://relay.example.org:587", "smtp://mail.orvak.test:587/",
         "mail.orvak.test:587:relay.example.org:587"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        std::string namedUrl, connectTo;
        ASSERT_TRUE(SmtpNamedTarget(c.url, "mail.orvak.test", namedUrl, connectTo));
        EXPECT_EQ(namedUrl, c.namedUrl);
        EXPECT_EQ(connectTo, c.connectTo);
    }
    std::string namedUrl, connectTo;
    EXPECT_FALSE(SmtpNamedTarget("smtp://127.0.0.1", "a:1:evil", namedUrl, connectTo));
}

} // namespace
