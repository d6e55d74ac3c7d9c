// The mail sender with the SMTP transport module against a real SMTP server
// (aiosmtpd, through smtp_recorder.py) on a loopback port picked at run time.

#include "cgi/mail.h"

#include "loopback.h"
#include "mail_test_support.h"
#include "process.h"
#include "server_process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using MailEnvironment = mailtest::Environment;
using mailtest::FileExists;
using mailtest::ReadFile;
using mailtest::ReadLines;
using mailtest::TempFolder;

// The Message-ID check in MessagesArriveUnchanged spells out this address's domain and relies on
// its length, so the two have to change together.
const char SENDER[] = "listing@orvak.test";

// Polls `done` about every 10 ms until it holds or the time is up. The condition is tested before
// the clock, so it runs at least once, even with a limit of zero. The steady clock keeps the limit
// independent of changes to the system time.
bool WaitUntil(const std::function<bool()> &done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// smtp_recorder.py in a folder of its own, stopped when this goes away.
class SmtpServer {
  public:
    // Nothing is thrown from here: a failure to start, to become ready or to read the port is kept
    // as text in problem_, and port_ stays 0. A constructor cannot use gtest's ASSERT macros, so
    // the test has to check with ASSERT_SERVER before it uses the server.
    explicit SmtpServer(const std::vector<std::string> &options = {}) {
        std::vector<std::string> args = {ORVAK_TEST_PYTHON, ORVAK_TEST_SMTP_RECORDER,
                                         folder_.path()};
        // The extra options follow the folder, which is the recorder's first argument.
        args.insert(args.end(), options.begin(), options.end());
        ServerOptions server;
        server.name = "smtp_recorder.py";
        server.argv = args;
        server.logPath = folder_.path("server.log");
        const std::string portFile = folder_.path("port");
        try {
            process_.Start(server);
            // The port file doubles as the ready signal: the recorder picks the port itself, so
            // the number can be read only once the file is there.
            process_.WaitReady([&portFile] { return FileExists(portFile); }, 30);
            port_ = std::stoi(ReadFile(portFile));
        } catch (const std::exception &e) {
            problem_ = e.what();
        }
    }
    SmtpServer(const SmtpServer &) = delete;
    SmtpServer &operator=(const SmtpServer &) = delete;

    bool started() const { return port_ > 0; }
    // Why it did not start.
    const std::string &problem() const { return problem_; }
    // Holds a usable port only after started() has returned true; before that it would name port
    // 0.
    std::string url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> events() const { return ReadLines(folder_.path("events")); }
    std::string file(const std::string &name) const { return ReadFile(folder_.path(name)); }
    bool has(const std::string &name) const { return FileExists(folder_.path(name)); }

    // The connection is closed after the reply to QUIT has gone out.
    bool WaitForClose(int connection) const {
        // The whole line is compared, so waiting for connection 1 is not satisfied by "11 CLOSE".
        // The events file is read anew on each poll, because the recorder adds to it from its own
        // process.
        std::string line = std::to_string(connection) + " CLOSE";
        return WaitUntil(
            [&] {
                for (const std::string &e : events())
                    if (e == line)
                        return true;
                return false;
            },
            10);
    }

  private:
    // Declared before process_ and therefore destroyed after it: the folder holding the log, port
    // and event files outlasts the process object that uses them.
    TempFolder folder_;
    ServerProcess process_;
    int port_ = 0;
    std::string problem_;
};

// A macro and not a function, because ASSERT_TRUE returns only from the function it stands in;
// from a helper the test would carry on without a server.
#define ASSERT_SERVER(server)                                                                      \
    ASSERT_TRUE((server).started()) << "smtp_recorder.py did not start: python3-aiosmtpd "         \
                                       "must be installed for "                                    \
                                    << ORVAK_TEST_PYTHON << ": " << (server).problem()

// The settings a web server's configuration would give the program.
class MailSettings {
  public:
    // Sets up a working delivery without login to the given server. Tests then spoil or add single
    // settings with Set, so a failure can be put down to that one change. A null value stands for
    // a setting that is absent, as opposed to an empty one.
    explicit MailSettings(const std::string &url) {
        env_.Set("ORVAK_MAIL_MODULE", ORVAK_TEST_SMTP_MODULE);
        env_.Set("ORVAK_SMTP_URL", url);
        env_.Set("ORVAK_SMTP_FROM", SENDER);
        env_.Set("ORVAK_SMTP_TIMEOUT", "10");
        env_.Set("ORVAK_SMTP_USER", nullptr);
        env_.Set("ORVAK_SMTP_PASSWORD", nullptr);
    }
    void Set(const std::string &name, const char *value) { env_.Set(name, value); }

  private:
    MailEnvironment env_;
};

// Everything the process writes to standard output and error meanwhile.
class CapturedOutput {
  public:
    // Redirects descriptors 1 and 2 themselves, not just the C streams, so output that a loaded
    // module writes directly to them is caught too. The flushes come first, or text buffered
    // earlier would end up in the file and count as captured.
    CapturedOutput() {
        std::fflush(stdout);
        std::fflush(stderr);
        savedOut_ = dup(1);
        savedErr_ = dup(2);
        // Opened once and duplicated twice, so both descriptors share one file position and the
        // two outputs follow each other instead of overwriting. Closing `file` afterwards is fine,
        // since 1 and 2 keep the file open.
        int file = open(folder_.path("output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 1);
        dup2(file, 2);
        close(file);
    }
    // Restores the output even when a failed ASSERT leaves the test before it calls Stop.
    ~CapturedOutput() { Stop(); }
    // Puts the old output back and returns what was captured. It may be called again: the saved
    // descriptors are then -1, the restoring is skipped and the file is just read once more. Call
    // it before checking results, or gtest's failure messages land in the file.
    std::string Stop() {
        if (savedOut_ >= 0) {
            // Flushed while 1 and 2 still point at the file; after the dup2 calls buffered text
            // would escape the capture and go to the real output.
            std::fflush(stdout);
            std::fflush(stderr);
            dup2(savedOut_, 1);
            dup2(savedErr_, 2);
            close(savedOut_);
            close(savedErr_);
            savedOut_ = savedErr_ = -1;
        }
        return ReadFile(folder_.path("output"));
    }

  private:
    TempFolder folder_;
    int savedOut_ = -1, savedErr_ = -1;
};

// The value of the first header field `name` of a message as received.
std::string HeaderField(const std::string &message, const std::string &name) {
    // Cuts off the body but keeps the CRLF of the last field, so that a value always has an end to
    // search for. A message without a blank line leaves a single character (npos + 2 wraps to 1),
    // and the field is then reported missing.
    std::string header = message.substr(0, message.find("\r\n\r\n") + 2);
    // The CRLF put in front lets the first field match like the others and keeps a name from
    // matching inside a value. It also shifts positions by two, so `at` is where the name starts
    // in `header` itself.
    size_t at = ("\r\n" + header).find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "(missing)";
    // For "From: a\r\nTo: b\r\n" and the name "To", `at` is 9 and `start` is 9 + 2 + 2 = 13, the
    // "b". Of a folded field only the first line is returned.
    size_t start = at + name.size() + 2;
    return header.substr(start, header.find("\r\n", start) - start);
}

// "Tue, 05 Mar 2024 14:03:07 +0100": names from the lists, '9' any digit.
bool IsMailDate(const std::string &date) {
    // Only the form is checked, not the ranges: a time of 99:99:99 would pass. The letters and the
    // plus sign in the shape are placeholders that the loop passes over, because the names and the
    // sign are checked before it.
    const std::string shape = "Www, 99 Mmm 9999 99:99:99 +9999";
    const std::string days = "Mon Tue Wed Thu Fri Sat Sun",
                      months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
    // The length is compared first, which keeps the fixed positions 8 and 26 in range. Names start
    // at multiples of four in the lists: "Tue" is found at 4 and passes, a straddling "e W" at 6
    // fails. A name not found gives npos, whose remainder is 3, so it fails as well.
    if (date.size() != shape.size() || days.find(date.substr(0, 3)) % 4 != 0 ||
        months.find(date.substr(8, 3)) % 4 != 0 || (date[26] != '+' && date[26] != '-'))
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        bool digit = date[i] >= '0' && date[i] <= '9';
        if (shape[i] == '9'
                ? !digit
                : (shape[i] == ' ' || shape[i] == ',' || shape[i] == ':') && date[i] != shape[i])
            return false;
    }
    return true;
}

// Every line of the data ends CRLF and stays within SMTP's 998 octets.
bool LinesEndCrlfWithinSmtpLimit(const std::string &data) {
    // Octets seen in the current line, line end not counted. 998 characters and CRLF pass; the
    // 999th character fails, as does a bare CR or a bare LF.
    size_t column = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\r') {
            if (i + 1 >= data.size() || data[i + 1] != '\n')
                return false;
            ++i;
            column = 0;
        } else if (data[i] == '\n' || ++column > 998) {
            return false;
        }
    }
    // Not zero when the data stops in the middle of a line, so the last line needs its CRLF too.
    // Empty data passes.
    return column == 0;
}

TEST(MailSmtpDelivery, MessagesArriveUnchanged) {
    struct Case {
        const char *name;
        std::string address;
        std::string subject;
        std::string text;
        std::string body; // as received, line ends LF
        const char *encoding;
    };
    // Well over 998 octets, so it cannot go out as one plain line. The equals sign and the
    // trailing blanks are characters that quoted-printable has to escape to bring them through
    // unchanged.
    const std::string longLine = std::string(1500, 'x') + " = tail  ";
    // Some plain letters are written as escapes, such as \x65 for "e", because a hex escape takes
    // in any hex digit after it: "\x9fe" would be read as one number. In the longest address,
    // "@example.org" supplies 12 characters, so the whole comes to exactly CGI_MAIL_ADDRESS_MAX.
    const std::vector<Case> cases = {
        {"plain", "reader@example.org", "Customer list", "Hello,\nthe list is ready.\n",
         "Hello,\nthe list is ready.\n", "8bit"},
        {"lines starting with dots", "reader@example.org", "Dots", ".\n..\n.hidden\nend\n",
         ".\n..\n.hidden\nend\n", "8bit"},
        {"CRLF and CR line ends", "reader@example.org", "Line ends", "one\r\ntwo\rthree\n",
         "one\ntwo\nthree\n", "8bit"},
        {"no final line end", "reader@example.org", "Last line", "last line", "last line\n",
         "8bit"},
        {"empty text", "reader@example.org", "Empty", "", "", "8bit"},
        {"UTF-8 subject and text", "reader@example.org",
         "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x80\x93 \xc3\x9c\x62\x65rblick", "Zo\xc3\xab \xe2\x9c\x93\n",
         "Zo\xc3\xab \xe2\x9c\x93\n", "8bit"},
        {"long subject", "reader@example.org",
         "A subject that is much longer than one header line can hold comfortably, so it "
         "has to be folded over several lines by the sender",
         "Text\n", "Text\n", "8bit"},
        {"subject that looks encoded", "reader@example.org", "=?UTF-8?B?SGk=?= is not Hi", "Text\n",
         "Text\n", "8bit"},
        {"subject with outer blanks", "reader@example.org", "  spaced  ", "Text\n", "Text\n",
         "8bit"},
        {"line longer than SMTP allows", "reader@example.org", "Long line",
         "short\n" + longLine + "\n", "short\n" + longLine + "\n", "quoted-printable"},
        {"longest address", std::string(CGI_MAIL_ADDRESS_MAX - 12, 'a') + "@example.org", "Longest",
         "Text\n", "Text\n", "8bit"},
    };
    SmtpServer server;
    ASSERT_SERVER(server);
    MailSettings settings(server.url());

    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string message = "message-" + std::to_string(++n);

        // A failed send ends the test, because `n` must stay in step with the recorder's message
        // numbers; later cases would otherwise be compared with the wrong files.
        ASSERT_EQ(CgiSendMail(c.address.c_str(), c.subject.c_str(), c.text.c_str()), CGI_MAIL_SENT);

        ASSERT_TRUE(server.has(message + ".eml"));
        EXPECT_EQ(server.file(message + ".envelope"),
                  std::string(SENDER) + "\n" + c.address + "\n");
        // The recorder stores subject and body decoded, so folding, encoded words and
        // quoted-printable must all undo to the text that was given. The raw message is checked
        // separately below.
        EXPECT_EQ(server.file(message + ".subject"), c.subject);
        EXPECT_EQ(server.file(message + ".body"), c.body);

        std::string raw = server.file(message + ".eml");
        EXPECT_EQ(HeaderField(raw, "From"), SENDER);
        EXPECT_EQ(HeaderField(raw, "To"), c.address);
        EXPECT_EQ(HeaderField(raw, "MIME-Version"), "1.0");
        EXPECT_EQ(HeaderField(raw, "Content-Type"), "text/plain; charset=UTF-8");
        EXPECT_EQ(HeaderField(raw, "Content-Transfer-Encoding"), c.encoding);
        EXPECT_TRUE(IsMailDate(HeaderField(raw, "Date"))) << HeaderField(raw, "Date");
        std::string id = HeaderField(raw, "Message-ID");
        // The tail "@orvak.test>" has 12 characters, so more than 13 in all means at least one
        // between "<" and "@". The search from position 1 must stop at the tail's own "@", which
        // rules out blanks, brackets or another "@" in the left part.
        EXPECT_TRUE(id.size() > 13 && id.front() == '<' &&
                    id.substr(id.size() - 12) == "@orvak.test>" &&
                    id.find_first_of("<>@ ", 1) == id.size() - 12)
            << id;
        EXPECT_TRUE(LinesEndCrlfWithinSmtpLimit(raw));
    }
}

// A message is labelled with the charset its texts are in, the subject's
// encoded words too, and arrives with its bytes as they were given.
TEST(MailSmtpDelivery, TextsArriveLabelledWithTheirCharset) {
    struct Case {
        const char *charset;
        std::string subject, text;
        // The charset name expected in the message, which can differ in case from the one passed
        // in: "us-ascii" goes in and "US-ASCII" comes out.
        std::string label;
        std::string subjectAsUtf8; // as the recorder decodes it
    };
    const std::vector<Case> cases = {
        {"iso-8859-1", "Caf\xE9", "Chlo\xE9 \xE0 la caf\xE9t\xE9ria\n", "ISO-8859-1",
         "Caf\xC3\xA9"},
        {"windows-1252", "\x80 5", "Price: \x80 5\n", "windows-1252", "\xE2\x82\xAC 5"},
        {"us-ascii", "Plain", "Plain text\n", "US-ASCII", "Plain"},
        {"UTF-8", "Caf\xC3\xA9", "Chlo\xC3\xA9\n", "UTF-8", "Caf\xC3\xA9"},
    };
    SmtpServer server;
    ASSERT_SERVER(server);
    MailSettings settings(server.url());
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.charset);
        std::string message = "message-" + std::to_string(++n);
        ASSERT_EQ(
            CgiSendMailCharset("reader@example.org", c.subject.c_str(), c.text.c_str(), c.charset),
            CGI_MAIL_SENT);
        ASSERT_TRUE(server.has(message + ".eml"));
        std::string raw = server.file(message + ".eml");
        EXPECT_EQ(HeaderField(raw, "Content-Type"), "text/plain; charset=" + c.label);
        // The ASCII subject is left out, as it has no characters that call for an encoded word.
        // For the others rfind with position 0 is a starts-with test: the field must open with an
        // encoded word in the label's charset, base64 form.
        if (c.subject != "Plain") {
            EXPECT_EQ(HeaderField(raw, "Subject").rfind("=?" + c.label + "?B?", 0), 0u)
                << HeaderField(raw, "Subject");
        }
        EXPECT_EQ(server.file(message + ".subject"), c.subjectAsUtf8);
        // Compared byte for byte in the message's own charset, unlike the subject, which the
        // recorder turns into UTF-8.
        EXPECT_EQ(server.file(message + ".body"), c.text);
    }
}

TEST(MailSmtpDelivery, OneSessionGreetsOnceSendsAndQuits) {
    SmtpServer server;
    ASSERT_SERVER(server);
    MailSettings settings(server.url());

    ASSERT_EQ(CgiSendMail("reader@example.org", "Subject", "Text\n"), CGI_MAIL_SENT);
    // CLOSE is the last event of a session. Reading the events before it is there could miss the
    // end of the list.
    ASSERT_TRUE(server.WaitForClose(1));

    std::vector<std::string> events = server.events();
    // Fatal on a mismatch, since the lines below index up to 7. The exact count also rules out a
    // second connection or repeated commands.
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0], "1 CONNECT");
    // Only the start is compared; the name the client gives after EHLO is not fixed by the test.
    EXPECT_EQ(events[1].rfind("1 EHLO ", 0), 0u) << events[1];
    EXPECT_EQ(events[2], "1 NOOP");
    EXPECT_EQ(events[3], std::string("1 MAIL <") + SENDER + ">");
    EXPECT_EQ(events[4], "1 RCPT <reader@example.org>");
    EXPECT_EQ(events[5], "1 DATA 1");
    EXPECT_EQ(events[6], "1 QUIT");
    EXPECT_EQ(events[7], "1 CLOSE");
}

TEST(MailSmtpDelivery, WithoutSettingTheBuiltModuleIsUsed) {
    SmtpServer server;
    ASSERT_SERVER(server);
    MailSettings settings(server.url());
    // The cast gives both list elements the same type; from a bare nullptr and "" the compiler
    // could not deduce one for the loop.
    for (const char *setting : {static_cast<const char *>(nullptr), ""}) {
        SCOPED_TRACE(setting ? "empty setting" : "no setting");
        settings.Set("ORVAK_MAIL_MODULE", setting);
        EXPECT_EQ(CgiSendMail("reader@example.org", "Subject", "Text\n"), CGI_MAIL_SENT);
    }
    // A second stored message shows that both sends reached the recorder, not just that they
    // reported success.
    EXPECT_TRUE(server.has("message-2.eml"));
}

TEST(MailSmtpFailures, RefusedRecipientGivesSendFailureAndStillQuits) {
    SmtpServer server({"--refuse", "nobody@example.org"});
    ASSERT_SERVER(server);
    MailSettings settings(server.url());

    EXPECT_EQ(CgiSendMail("nobody@example.org", "Subject", "Text\n"), CGI_MAIL_SEND_FAILED);
    ASSERT_TRUE(server.WaitForClose(1));

    std::vector<std::string> events = server.events();
    // Looks for single events, not the full sequence: the refusal must be recorded and the session
    // still closed with QUIT, with no message data in between.
    EXPECT_NE(std::find(events.begin(), events.end(), "1 RCPT-REFUSED <nobody@example.org>"),
              events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "1 QUIT"), events.end());
    EXPECT_EQ(std::find(events.begin(), events.end(), "1 DATA 1"), events.end());
    EXPECT_FALSE(server.has("message-1.eml"));
}

// An address that is no single mailbox is refused before anything is
// loaded: the server never sees a connection.
TEST(MailSmtpFailures, AddressesTheTransportCannotUseAreRefusedBeforeConnecting) {
    struct Case {
        const char *name;
        const char *address;
    };
    // The second address would close the bracket of "RCPT TO:<...>" early and append a parameter
    // of its own to the command; the list would name two recipients where one is allowed.
    const std::vector<Case> cases = {
        {"blank in the address", "a b@example.org"},
        {"angle bracket adding a parameter", "a@example.org> NOTIFY=NEVER"},
        {"a list", "a@example.org, c@example.org"},
        {"angle brackets", "<a@example.org>"},
    };
    SmtpServer server;
    ASSERT_SERVER(server);
    MailSettings settings(server.url());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CgiSendMail(c.address, "Subject", "Text\n"), CGI_MAIL_REFUSED);
    }
    EXPECT_EQ(server.events(), std::vector<std::string>{});
}

TEST(MailSmtpFailures, UnreachableServerGivesLogonFailure) {
    struct Case {
        const char *name;
        bool listening; // listening but never answering: the greeting times out
    };
    for (const Case &c :
         std::vector<Case>{{"nothing listening", false}, {"server that never greets", true}}) {
        SCOPED_TRACE(c.name);
        // Lives until the end of the iteration, so the port is still held by this test while the
        // send tries to use it.
        LoopbackSocket socket(c.listening);
        ASSERT_NE(socket.Port(), 0);
        MailSettings settings("smtp://127.0.0.1:" + std::to_string(socket.Port()));
        // The silent server is given up on only when the timeout runs out, so a short one keeps
        // the test quick.
        settings.Set("ORVAK_SMTP_TIMEOUT", "1");

        EXPECT_EQ(CgiSendMail("reader@example.org", "Subject", "Text\n"), CGI_MAIL_LOGON_FAILED);
    }
}

TEST(MailSmtpFailures, UnusableSettingsGiveLogonFailureWithoutConnecting) {
    struct Case {
        const char *name;
        const char *setting;
        const char *value;
    };
    // Both malformed senders aim at the command the address is placed in: the line break would
    // start a second SMTP command, the bracket would end the address and add a parameter.
    const std::vector<Case> cases = {
        {"no sender", "ORVAK_SMTP_FROM", nullptr},
        {"empty sender", "ORVAK_SMTP_FROM", ""},
        {"sender with a line break", "ORVAK_SMTP_FROM", "a@orvak.test\r\nRCPT TO:<b@c.d>"},
        {"sender with angle brackets", "ORVAK_SMTP_FROM", "a@orvak.test> SIZE=1"},
        {"not an SMTP URL", "ORVAK_SMTP_URL", "http://127.0.0.1/"},
        {"timeout zero", "ORVAK_SMTP_TIMEOUT", "0"},
        {"timeout not a number", "ORVAK_SMTP_TIMEOUT", "soon"},
        {"timeout too long", "ORVAK_SMTP_TIMEOUT", "601"},
        {"login name with a line break", "ORVAK_SMTP_USER", "mailer\r\n"},
    };
    SmtpServer server;
    ASSERT_SERVER(server);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so the one bad value is set over working ones and the bad value
        // of the case before is replaced.
        MailSettings settings(server.url());
        settings.Set(c.setting, c.value);

        EXPECT_EQ(CgiSendMail("reader@example.org", "Subject", "Text\n"), CGI_MAIL_LOGON_FAILED);
    }
    // One server serves the whole table, and a connection from any case would have left at least a
    // CONNECT event.
    EXPECT_TRUE(server.events().empty()) << "a connection was made";
}

TEST(MailSmtpLogin, ConfiguredLoginIsUsedAndThePasswordNeverShown) {
    struct Case {
        const char *name;
        const char *password;
        int outcome;
        const char *authEvent;
    };
    const std::vector<Case> cases = {
        {"right password", "s3cret-Pa55", CGI_MAIL_SENT, "1 AUTH PLAIN accepted"},
        {"wrong password", "wr0ng-Pa55", CGI_MAIL_LOGON_FAILED, "1 AUTH PLAIN refused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case, so that connection and message numbers start at 1 again and the
        // expected events can be fixed strings.
        SmtpServer server({"--login", "mailer", "s3cret-Pa55"});
        ASSERT_SERVER(server);
        MailSettings settings(server.url());
        settings.Set("ORVAK_SMTP_USER", "mailer");
        settings.Set("ORVAK_SMTP_PASSWORD", c.password);

        // Starts right before the send and is stopped before the first check, so gtest's own
        // output stays out of it. Any output at all fails the case, which covers the password
        // without searching for it.
        CapturedOutput output;
        int outcome = CgiSendMail("reader@example.org", "Subject", "Text\n");
        std::string shown = output.Stop();

        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(shown, "") << "the transport wrote to standard output or error";
        // Events 0 to 2 are the connection, the greeting and the login, so three must be present
        // before events[2] is read. The recorder writes them from another process and may lag
        // behind.
        ASSERT_TRUE(WaitUntil([&] { return server.events().size() >= 3; }, 10));
        std::vector<std::string> events = server.events();
        EXPECT_EQ(events[2], c.authEvent);
        EXPECT_EQ(server.has("message-1.eml"), c.outcome == CGI_MAIL_SENT);
    }
}

// A certificate authority of the test's own, a server certificate it signed
// for mail.orvak.test only, and a second authority that signed nothing the
// server shows; made with openssl in a folder of their own.
class TestCertificates {
  public:
    // Prepares the openssl commands first and then runs them in order, stopping at the first
    // failure. The order matters: signing the server certificate needs the request as well as the
    // first authority's certificate and key. Check ok() before using any path.
    TestCertificates() {
        // The name goes in through an extension file, because `openssl x509 -req` does not by
        // default carry extensions over from the request.
        WriteFileBytes(folder_.path("server.ext"),
                       "subjectAltName=DNS:" + std::string(SERVER_NAME) +
                           "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        // -nodes leaves the keys unencrypted; otherwise openssl would ask for a passphrase and the
        // run could not go on unattended.
        const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt",
                                              "ec_paramgen_curve:prime256v1", "-nodes"};
        std::vector<std::vector<std::string>> steps;
        for (const char *ca : {"ca", "other-ca"}) {
            std::vector<std::string> step = {"req", "-x509"};
            step.insert(step.end(), key.begin(), key.end());
            step.insert(step.end(), {"-keyout", path(std::string(ca) + ".key"), "-out",
                                     path(std::string(ca) + ".pem"), "-days", "2", "-subj",
                                     std::string("/CN=Orvak test ") + ca, "-addext",
                                     "basicConstraints=critical,CA:TRUE", "-addext",
                                     "keyUsage=critical,keyCertSign,cRLSign"});
            steps.push_back(step);
        }
        std::vector<std::string> request = {"req"};
        request.insert(request.end(), key.begin(), key.end());
        request.insert(request.end(), {"-keyout", path("server.key"), "-out", path("server.csr"),
                                       "-subj", std::string("/CN=") + SERVER_NAME});
        steps.push_back(request);
        steps.push_back({"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey",
                         path("ca.key"), "-set_serial", "2", "-days", "2", "-out",
                         path("server.pem"), "-extfile", path("server.ext")});
        for (std::vector<std::string> &step : steps) {
            // With the program put in front, step[1] is the subcommand, "req" or "x509", which the
            // failure text names.
            step.insert(step.begin(), ORVAK_TEST_OPENSSL);
            ProcessResult made = RunProcess(step, {});
            if (made.exitStatus != 0) {
                problem_ = "openssl " + step[1] + " failed: " + made.err;
                return;
            }
        }
        ok_ = true;
    }

    // Used both for the certificate and for the name the client is told to expect, so the two
    // cannot drift apart.
    static constexpr const char *SERVER_NAME = "mail.orvak.test";
    bool ok() const { return ok_; }
    const std::string &problem() const { return problem_; }
    std::string path(const std::string &name) const { return folder_.path(name); }
    // Returns a fresh list that callers can extend with login options before they start the
    // recorder. Within this class the name hides the ServerOptions type.
    std::vector<std::string> ServerOptions() const {
        return {"--starttls", path("server.pem"), path("server.key")};
    }

  private:
    TempFolder folder_;
    bool ok_ = false;
    std::string problem_;
};

// True if the word follows a blank in some event. It matches as a prefix, so "AUTH" finds accepted
// and refused logins alike, on any connection.
bool HasEvent(const std::vector<std::string> &events, const std::string &word) {
    return std::any_of(events.begin(), events.end(), [&](const std::string &e) {
        return e.find(" " + word) != std::string::npos;
    });
}

TEST(MailSmtpStartTls, MessageArrivesOverTlsWithTheServersCertificateChecked) {
    struct Case {
        const char *name;
        const char *user; // null: no login
        const char *authEvent;
    };
    const std::vector<Case> cases = {
        {"with the login", "mailer", "1 AUTH PLAIN accepted"},
        {"without a login", nullptr, nullptr},
    };
    TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.problem();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = certificates.ServerOptions();
        options.insert(options.end(), {"--login", "mailer", "s3cret-Pa55"});
        SmtpServer server(options);
        ASSERT_SERVER(server);
        MailSettings settings(server.url());
        settings.Set("ORVAK_SMTP_CA_FILE", certificates.path("ca.pem").c_str());
        settings.Set("ORVAK_SMTP_TLS_NAME", TestCertificates::SERVER_NAME);
        settings.Set("ORVAK_SMTP_USER", c.user);
        settings.Set("ORVAK_SMTP_PASSWORD", c.user ? "s3cret-Pa55" : nullptr);

        CapturedOutput output;
        int outcome = CgiSendMail("reader@example.org", "Over TLS", "Text\n");
        EXPECT_EQ(output.Stop(), "");

        ASSERT_EQ(outcome, CGI_MAIL_SENT);
        EXPECT_EQ(server.file("message-1.body"), "Text\n");
        ASSERT_TRUE(server.WaitForClose(1));
        std::vector<std::string> events = server.events();
        // Takes at most three events; the min keeps the end iterator in range if fewer were
        // recorded, and the ASSERT on the size then reports it. STARTTLS in third place means no
        // login or message command went ahead of it in the clear.
        std::vector<std::string> start(events.begin(),
                                       events.begin() + std::min<size_t>(3, events.size()));
        ASSERT_EQ(start.size(), 3u);
        EXPECT_EQ(start[0], "1 CONNECT");
        EXPECT_EQ(start[1].rfind("1 EHLO ", 0), 0u) << start[1];
        EXPECT_EQ(start[2], "1 STARTTLS");
        if (c.authEvent)
            EXPECT_NE(std::find(events.begin(), events.end(), c.authEvent), events.end());
        else
            EXPECT_FALSE(HasEvent(events, "AUTH"));
        EXPECT_NE(std::find(events.begin(), events.end(), "1 DATA 1"), events.end());
    }
}

TEST(MailSmtpStartTls, CertificateThatFailsTheCheckGivesLogonFailureWithNothingSent) {
    struct Case {
        const char *name;
        const char *caFile; // in the certificates' folder; null: the system's store
        const char *tlsName;
    };
    // The first four cases point at a mismatch in either the authority or the name while the rest
    // is right. With a null TLS name the address from the URL is what counts, and the certificate
    // does not list it.
    const std::vector<Case> cases = {
        {"signed by another authority", "other-ca.pem", TestCertificates::SERVER_NAME},
        {"made for another name", "ca.pem", "other.orvak.test"},
        {"address the certificate does not name", "ca.pem", nullptr},
        {"authority not in the system's store", nullptr, TestCertificates::SERVER_NAME},
        {"CA file missing", "missing.pem", TestCertificates::SERVER_NAME},
    };
    TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.problem();
    std::vector<std::string> options = certificates.ServerOptions();
    options.insert(options.end(), {"--login", "mailer", "s3cret-Pa55"});
    SmtpServer server(options);
    ASSERT_SERVER(server);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MailSettings settings(server.url());
        // The temporary path string lasts until the end of this full expression, so the pointer is
        // valid throughout the call to Set.
        settings.Set("ORVAK_SMTP_CA_FILE",
                     c.caFile ? certificates.path(c.caFile).c_str() : nullptr);
        settings.Set("ORVAK_SMTP_TLS_NAME", c.tlsName);
        // A login is configured although none may happen: without it, the missing AUTH event below
        // would prove nothing.
        settings.Set("ORVAK_SMTP_USER", "mailer");
        settings.Set("ORVAK_SMTP_PASSWORD", "s3cret-Pa55");
        EXPECT_EQ(CgiSendMail("reader@example.org", "Subject", "Text\n"), CGI_MAIL_LOGON_FAILED);
    }
    // The server is shared by the cases, so these checks cover the connections of all of them at
    // once.
    std::vector<std::string> events = server.events();
    EXPECT_FALSE(HasEvent(events, "AUTH"));
    EXPECT_FALSE(HasEvent(events, "MAIL"));
    EXPECT_FALSE(server.has("message-1.eml"));
}

TEST(MailSmtpStartTls, ServerThatOffersNoStartTlsGetsNoPassword) {
    struct Case {
        const char *name;
        const char *setting;
        const char *value;
    };
    TestCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.problem();
    // Kept in a named string because the table below stores only its pointer, which must stay
    // valid through the loop.
    const std::string caFile = certificates.path("ca.pem");
    // Either setting alone must be enough to insist on TLS, so each case sets just one of them.
    const std::vector<Case> cases = {
        {"CA file configured", "ORVAK_SMTP_CA_FILE", caFile.c_str()},
        {"TLS name configured", "ORVAK_SMTP_TLS_NAME", TestCertificates::SERVER_NAME},
    };
    // AUTH offered in the clear, no STARTTLS.
    SmtpServer server({"--login", "mailer", "s3cret-Pa55"});
    ASSERT_SERVER(server);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MailSettings settings(server.url());
        settings.Set(c.setting, c.value);
        settings.Set("ORVAK_SMTP_USER", "mailer");
        settings.Set("ORVAK_SMTP_PASSWORD", "s3cret-Pa55");
        EXPECT_EQ(CgiSendMail("reader@example.org", "Subject", "Text\n"), CGI_MAIL_LOGON_FAILED);
    }
    // Connections are numbered in order, so the second one belongs to the last case. Waiting for
    // its end makes the absence of AUTH and MAIL below mean something.
    ASSERT_TRUE(server.WaitForClose(2));
    std::vector<std::string> events = server.events();
    EXPECT_FALSE(HasEvent(events, "AUTH"));
    EXPECT_FALSE(HasEvent(events, "MAIL"));
}

} // namespace
