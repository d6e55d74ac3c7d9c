// What an operator sees of a failure: the log line hides every secret of a
// connect string, whatever its spelling, and shows outside bytes escaped;
// the error page and its log line are written when no memory is left.

#include "cgi/request.h"
#include "cgi_internal.h"
#include "failure_log.h"
#include "process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The log line CgiLogFailure writes for `text` in a request of `query`.
std::string LoggedFor(const std::string &text, const std::string &query = "") {
    std::string queryVariable = "QUERY_STRING=" + query;
    char method[] = "REQUEST_METHOD=GET";
    char script[] = "SCRIPT_NAME=/cgi-bin/orvak3";
    char *environment[] = {method, script, queryVariable.data(), nullptr};
    FILE *log = std::tmpfile();
    CgiBeginRequest(environment, nullptr, nullptr, log);
    CgiLogFailure("%s", text.c_str());
    CgiEndRequest();
    std::rewind(log);
    std::string line;
    for (int c; (c = std::fgetc(log)) != EOF;)
        line += static_cast<char>(c);
    std::fclose(log);
    return line;
}

TEST(FailureLog, SecretsOfAConnectStringNeverShow) {
    struct Case {
        const char *name;
        std::string text;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"plain", "DSN=x;PWD=s3cret;UID=u", "DSN=x;PWD=***;UID=u"},
        {"spaces around '='", "UID=u;PWD = s3cret;X=1", "UID=u;PWD = ***;X=1"},
        {"space before '='", "PWD =s3cret", "PWD =***"},
        {"tab before '='", "PWD\t=s3cret", "PWD\\x09=***"},
        {"any case", "pwd=a;Password=b;PASSWD=c", "pwd=***;Password=***;PASSWD=***"},
        {"braces holding ';'", "PWD={s3;cret};UID=u", "PWD=***;UID=u"},
        {"braces holding a brace", "PWD={a}}b;c};UID=u", "PWD=***;UID=u"},
        {"unclosed braces hide the rest", "PWD={s3;cret", "PWD=***"},
        {"single quotes holding a space", "password='hunter 2' dbname=orvak",
         "password=*** dbname=orvak"},
        {"quotes with a blank around '='", "password = 'hunter2' host=h", "password = *** host=h"},
        {"quoted quote", "password='it\\'s' user=u", "password=*** user=u"},
        {"double quotes", "Password=\"a b;c\";x=1", "Password=***;x=1"},
        {"a blank inside a plain value", "PWD=my secret;UID=u", "PWD=***;UID=u"},
        {"a blank list of settings", "password=abc dbname=orvak", "password=*** dbname=orvak"},
        {"a setting named after a program", "ORVAK_SMTP_PASSWORD=x", "ORVAK_SMTP_PASSWORD=***"},
        {"a longer word is no key", "PWDX=1;MYPWD=2;PASSWORDS=3", "PWDX=1;MYPWD=2;PASSWORDS=3"},
        {"a key without '=' is no setting", "password: none", "password: none"},
        {"a key at the very end", "PWD", "PWD"},
        {"an empty value", "PWD=;UID=u", "PWD=***;UID=u"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoggedFor(c.text),
                  FailureLogLine("failures_test", c.logged, "GET /cgi-bin/orvak3"));
    }
    // The request's query string is read the same way.
    EXPECT_EQ(LoggedFor("x", "a=1;PWD=s3cret"),
              FailureLogLine("failures_test", "x", "GET /cgi-bin/orvak3?a=1;PWD=***"));
}

TEST(FailureLog, ControlBytesAndBytesAbove127ShowEscaped) {
    struct Case {
        const char *name;
        std::string text;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"line breaks", "a\r\nb", "a\\x0D\\x0Ab"},
        {"escape and delete", "\x1B[2J\x7F", "\\x1B[2J\\x7F"},
        {"8-bit CSI",
         "\x9B"
         "31m",
         "\\x9B31m"},
        {"U+0085 next line",
         "a\xC2\x85"
         "b",
         "a\\xC2\\x85b"},
        {"U+2028 line separator", "\xE2\x80\xA8", "\\xE2\\x80\\xA8"},
        {"UTF-8 letters", "caf\xC3\xA9", "caf\\xC3\\xA9"},
        {"printable ASCII stays", "a ~ b \\ c", "a ~ b \\ c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoggedFor(c.text),
                  FailureLogLine("failures_test", c.logged, "GET /cgi-bin/orvak3"));
    }
    EXPECT_EQ(LoggedFor("x", "a=%0A\xE9"),
              FailureLogLine("failures_test", "x", "GET /cgi-bin/orvak3?a=%0A\\xE9"));
}

// A text longer than the line's limit is cut, never in the middle of an
// escape or of the mark of a secret.
TEST(FailureLog, LongTextsAreCutAtTheLimitWhole) {
    const std::string line = LoggedFor(std::string(1022, 'a') + "\x01");
    EXPECT_EQ(line, FailureLogLine("failures_test", std::string(1022, 'a'), "GET /cgi-bin/orvak3"));
    const std::string secret = LoggedFor(std::string(1018, 'a') + ";PWD=x");
    EXPECT_EQ(secret, FailureLogLine("failures_test",
                                     std::string(1018, 'a') + ";PWD=", "GET /cgi-bin/orvak3"));
}

// 503 only where another try may succeed: a source that could not be
// reached or did not answer in time; a data error is the request's.
TEST(ErrorStatus, SqlStatesSayWhoFailed) {
    struct Case {
        const char *state;
        int status;
    };
    const std::vector<Case> cases = {
        {"08001", 503}, // could not connect (psqlODBC: any failed login too)
        {"08S01", 503}, // communication link failure
        {"08006", 503}, // connection failure
        {"08004", 503}, // the server refused the connection
        {"HYT00", 503}, // timeout expired
        {"HYT01", 503}, // connection timeout expired
        {"57P01", 503}, // admin shutdown
        {"57P02", 503}, // crash shutdown
        {"57P03", 503}, // cannot connect now
        {"53300", 503}, // too many connections
        {"40003", 503}, // statement completion unknown
        {"22021", 400}, // a character not in the encoding
        {"22001", 400}, // string data, right truncated
        {"22P02", 400}, // invalid text representation
        {"HY000", 500}, // general error: nothing says the source was unreachable
        {"42S02", 500}, // no such table
        {"28000", 500}, // invalid authorization (the configuration's)
        {"57014", 500}, // query cancelled
        {"53100", 500}, // disk full
        {"01000", 500},  {"", 500}, {"08", 500}, // not a state
        {"080010", 500},                         // not a state
        {nullptr, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state ? c.state : "null");
        EXPECT_EQ(HtmlStatusOfSqlState(c.state), c.status);
    }
}

// With no memory left at all, every kind of error page is still written
// whole, its log line included.
TEST(ErrorPageWithoutMemory, IsWrittenWholeWithItsLogLine) {
    struct Case {
        const char *name;
        std::string which;
        std::string query;
        std::string page;
        std::string logged;
    };
    const std::string head = "Content-type: text/html; charset=utf-8\n\n<HTML><BODY>\n";
    const std::string tail = "<HR><CENTER><FONT SIZE=-1>F</FONT></CENTER></BODY></HTML>\n";
    const std::vector<Case> cases = {
        {"formatted message", "error page", "text=PWD%3Ds3cret",
         head + "<H1><CENTER>Error<HR></CENTER></H1>Failed: PWD=s3cret (7)" + tail,
         "Error: Failed: PWD=***"},
        {"message showing an outside text", "showing", "text=%3Cf%3E%0A",
         head + "<H1><CENTER>Error<HR></CENTER></H1>Can't open &lt;f&gt;<BR>" + tail,
         "Error: Can't open <f>\\x0A"},
        {"a required variable", "required", "",
         head +
             "<H1><CENTER>Critical Error<HR></CENTER></H1>Can't locate information for "
             "'PROBE_UNSET'" +
             tail,
         "Critical Error: Can't locate information for 'PROBE_UNSET'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = RunProcess(
            {NO_MEMORY_PROBE},
            {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", c.query}, {"PROBE_CASE", c.which}}, "");
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, c.page);
        EXPECT_EQ(r.err, FailureLogLine("no_memory_probe", c.logged,
                                        "GET -" + (c.query.empty() ? "" : "?" + c.query)));
    }
}

} // namespace
