// The request input, run as a CGI program: each request source, the URL
// decoding, the lookups and every error page of the input stage, checked by
// the whole response and the exit status.

#include "failure_log.h"
#include "process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The classic frame with the default charset and no footer. It holds for a probe whose environment
// sets none of the page style, charset and footer variables.
const std::string PAGE_HEAD = "Content-type: text/html; charset=utf-8\n\n<HTML>\n<BODY>\n";
const std::string PAGE_TAIL = "</BODY></HTML>";

// The response to a request that was read: the probe's dump of its fields stands between the two
// halves of the frame.
std::string Page(const std::string &dump) {
    return PAGE_HEAD + dump + PAGE_TAIL;
}

// The message is placed as it is, so a caller passes text that should appear escaped in its
// escaped form.
std::string ErrorPage(const std::string &heading, const std::string &message) {
    return "Content-type: text/html; charset=utf-8\n\n<HTML><BODY>\n<H1><CENTER>" + heading +
           "<HR></CENTER></H1>" + message + "</BODY></HTML>\n";
}

ProcessResult Probe(Environment env, const std::string &input = std::string(),
                    std::vector<std::string> args = {}) {
    // The program to run comes first in the argument list; the options a test passes follow it. A
    // case that leaves a variable out of env counts on the probe not finding it.
    args.insert(args.begin(), REQUEST_PROBE);
    return RunProcess(args, env, input);
}

Environment Get(const std::string &query, const std::string &lookup = "") {
    Environment env{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}};
    // Without this variable the probe prints no lookup lines, so it is set only when there are
    // names to look up.
    if (!lookup.empty())
        env["PROBE_LOOKUP"] = lookup;
    return env;
}

struct DecodeCase {
    const char *name;
    std::string query;
    std::string lookup; // names to look up, comma-separated
    // Each entry stands in brackets, a line feed ends them, and a "name=>value" line follows for
    // each name looked up, with "(null)" if nothing was found. Unprintable bytes show as a
    // backslash, an x and two hex digits, so "\\x01" here is four characters of text.
    std::string dump;   // the entries of the block, then the lookups
    // Variables beyond those of Get(), used to show that a name missing from the fields is
    // answered from the environment.
    Environment extra = {};
};

TEST(RequestDecoding, QueryStringsDecodeIntoTheFieldBlock) {
    // The block behaves like a row of NUL-ended strings closed by an empty one. Splitting happens
    // at the raw '&', so "%26" stays in its value, while a decoded NUL does divide: "x=1%00y"
    // gives two entries. An empty entry hides what follows it, so in "a=1&&b=2" the lookup of b
    // reaches the environment. The '=' is looked for after decoding, which is why "k%3Dv" is found
    // as k.
    const std::vector<DecodeCase> cases = {
        {"plus and escape", "A+B%21", "", "[A B!]\n"},
        {"escaped separators stay in the value", "x=%26%2B%3d+y", "x", "[x=&+= y]\nx=>&+= y\n"},
        {"empty entry ends the block",
         "a=1&&b=2",
         "a,b",
         "[a=1]\na=>1\nb=>from-env\n",
         {{"b", "from-env"}}},
        {"leading separator leaves no fields", "&a=1", "a", "\na=>(null)\n"},
        {"first of repeated names wins, any case", "state=CA&State=NY", "STATE",
         "[state=CA][State=NY]\nSTATE=>CA\n"},
        {"entry without equals is never found", "flag&x=1", "flag,x",
         "[flag][x=1]\nflag=>(null)\nx=>1\n"},
        {"digits are not checked", "a=%zz&b=%G1", "a,b", "[a=S][b=\\x01]\na=>S\nb=>\\x01\n"},
        {"percent and one digit at the end", "a=%4", "a", "[a=\\x10]\na=>\\x10\n"},
        {"percent as the last byte yields nothing", "a=1%", "a", "[a=1]\na=>1\n"},
        {"percent before the last byte", "a=%", "a", "[a=]\na=>\n"},
        {"escaped NUL inside a value ends the entry there", "x=1%00y&z=2", "x,z",
         "[x=1][y][z=2]\nx=>1\nz=>2\n"},
        {"escaped NUL at the start of an entry ends the block", "a=1&%00b=2", "a,b",
         "[a=1]\na=>1\nb=>(null)\n"},
        {"escaped equals after the name separates", "k%3Dv", "k", "[k=v]\nk=>v\n"},
        {"empty value", "e=", "e", "[e=]\ne=>\n"},
        {"high bytes pass unchanged", "n=%E9t%C3%A9", "n",
         "[n=\\xE9t\\xC3\\xA9]\nn=>\\xE9t\\xC3\\xA9\n"},
        {"no query string means no fields",
         "",
         "PATH_ONLY",
         "\nPATH_ONLY=>env\n",
         {{"PATH_ONLY", "env"}}},
    };
    // The odd bytes follow from arithmetic without a digit check. Counting on past F makes z 35,
    // and 35 * 16 + 35 = 595, whose low byte is 83, 'S'. G is 16, so "%G1" is 257 and leaves 1.
    // For "%4" at the end, the closing NUL serves as the second digit with 0 - 48: 64 - 48 = 16,
    // shown as \x10.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Environment env = Get(c.query, c.lookup);
        // insert() skips names already present, so a case can add variables but can't replace what
        // Get() has set.
        env.insert(c.extra.begin(), c.extra.end());
        ProcessResult r = Probe(env);
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, Page(c.dump));
        // A request that succeeds writes nothing to standard error; a failing one leaves a log
        // line there.
        EXPECT_EQ(r.err, "");
    }
}

TEST(RequestDecoding, UnsetQueryStringGivesNoFieldsAndEnvironmentAnswers) {
    // The method is in lower case and there is no QUERY_STRING: this is still a GET with an empty
    // block, not an error, and the lookup goes on to the environment.
    ProcessResult r = Probe({{"REQUEST_METHOD", "get"}, {"PROBE_LOOKUP", "HOME"}, {"HOME", "h"}});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, Page("\nHOME=>h\n"));
}

struct BodyCase {
    const char *name;
    Environment env;
    // What the probe finds on its standard input; it may be longer or shorter than CONTENT_LENGTH
    // says.
    std::string body;
    std::string expected; // the whole response
};

TEST(RequestBody, BodiesAreReadFromStandardInput) {
    const std::string form = "application/x-www-form-urlencoded";
    // HEAD, PUT and even an empty method read a body as POST does. The length is read like atoi: "
    // 12abc" is 12, which covers "a=1&b=2&c=34" and leaves "&d=5" alone. The strings with a raw
    // NUL give their size of 9, as a plain literal would end at the NUL. Such a NUL ends the
    // fields for good, whereas an escaped "%00" only ends one entry.
    const std::vector<BodyCase> cases = {
        {"post",
         {{"REQUEST_METHOD", "POST"},
          {"CONTENT_TYPE", form},
          {"CONTENT_LENGTH", "14"},
          {"PROBE_LOOKUP", "State"}},
         "State=WA&x=%21",
         Page("[State=WA][x=!]\nState=>WA\n")},
        {"type in upper case, no type at all, HEAD and PUT read a body too",
         {{"REQUEST_METHOD", "HEAD"},
          {"CONTENT_TYPE", "APPLICATION/X-WWW-FORM-URLENCODED"},
          {"CONTENT_LENGTH", "3"}},
         "a=1",
         Page("[a=1]\n")},
        {"no content type passes",
         {{"REQUEST_METHOD", "PUT"}, {"CONTENT_LENGTH", "3"}},
         "a=1",
         Page("[a=1]\n")},
        {"length read like atoi; bytes beyond it stay unread",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", " 12abc"}},
         "a=1&b=2&c=34&d=5",
         Page("[a=1][b=2][c=34]\n")},
        {"empty method reads a body",
         {{"REQUEST_METHOD", ""}, {"CONTENT_LENGTH", "+3"}},
         "a=1",
         Page("[a=1]\n")},
        // A raw NUL ends the text wherever it stands, behind a '%' too.
        {"raw NUL in a body ends the fields",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "9"}},
         std::string("a=1\0b&c=2", 9),
         Page("[a=1]\n")},
        {"raw NUL as the first digit of an escape yields nothing",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "9"}},
         std::string("a=%\0b&c=2", 9),
         Page("[a=]\n")},
        {"raw NUL as the second digit of an escape ends after it",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "9"}},
         std::string("a=%4\0&c=2", 9),
         Page("[a=\\x10]\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = Probe(c.env, c.body);
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, c.expected);
    }
}

TEST(RequestErrors, EachFailureOfTheInputStageIsAnErrorPageWithStatusZero) {
    const std::string form = "application/x-www-form-urlencoded";
    // A missing variable is a "Critical Error", a value that is present but unusable an "Error".
    // An empty CONTENT_LENGTH is present and reads as 0, as "abc" does, so both report zero. The
    // media type is compared as a whole, so parameters after it are enough to refuse it, and it is
    // shown escaped because the client supplies it.
    const std::vector<BodyCase> cases = {
        {"no method",
         {},
         "",
         ErrorPage("Critical Error", "Can't locate information for 'REQUEST_METHOD'")},
        {"media type with parameters",
         {{"REQUEST_METHOD", "POST"},
          {"CONTENT_TYPE", form + "; charset=UTF-8"},
          {"CONTENT_LENGTH", "3"}},
         "a=1",
         ErrorPage("Error", "Unsupported page type: " + form + "; charset=UTF-8")},
        {"multipart",
         {{"REQUEST_METHOD", "POST"},
          {"CONTENT_TYPE", "multipart/form-data"},
          {"CONTENT_LENGTH", "3"}},
         "a=1",
         ErrorPage("Error", "Unsupported page type: multipart/form-data")},
        {"markup in the content type shows escaped",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "<b>\"x\"&"}, {"CONTENT_LENGTH", "3"}},
         "a=1",
         ErrorPage("Error", "Unsupported page type: &lt;b&gt;&quot;x&quot;&amp;")},
        {"no length",
         {{"REQUEST_METHOD", "POST"}},
         "a=1",
         ErrorPage("Critical Error", "Can't locate information for 'CONTENT_LENGTH'")},
        {"zero length",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "0"}},
         "",
         ErrorPage("Error", "Content Length is zero")},
        {"length without digits",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "abc"}},
         "a=1",
         ErrorPage("Error", "Content Length is zero")},
        {"empty length",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", ""}},
         "a=1",
         ErrorPage("Error", "Content Length is zero")},
        {"body shorter than announced",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "10"}},
         "a=1",
         ErrorPage("Error", "Error reading input stream")},
        {"no body at all",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "5"}},
         "",
         ErrorPage("Error", "Error reading input stream")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = Probe(c.env, c.body);
        // Failures exit with 0 too: the page is the report, and a caller can't tell success from
        // failure by the status.
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, c.expected);
    }
}

TEST(RequestErrors, ContentLengthOutsideTheIntRangeIsRefused) {
    // 2147483648 is one more than a 32-bit int holds, and the twenty nines exceed 64 bits as well,
    // so the check can't rest on a plain conversion. -2147483648 fits an int and is refused all
    // the same. "  -7abc" shows that blanks and trailing text don't hide the sign.
    const char *lengths[] = {"-1", "-2147483648", "2147483648", "99999999999999999999", "  -7abc"};
    for (const char *length : lengths) {
        SCOPED_TRACE(length);
        ProcessResult r = Probe({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", length}}, "a=1");
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, ErrorPage("Error", "Content Length is out of range"));
    }
}

// An error page written before the body is read first reads and drops the
// announced body, so that the server can deliver the page; nothing past the
// announced length is taken. A shell runs the probe and then hands what is
// left of the shared standard input to standard error.
TEST(RequestErrors, UnreadBodyIsDiscardedUpToItsLengthBeforeTheErrorPage) {
    struct Case {
        const char *name;
        Environment env;
        std::string input;
        std::string message; // of the error page
        // Comes back through standard error, behind the log line.
        std::string left;    // what the probe leaves of its input
    };
    // More than the 64 KiB a Linux pipe holds by default, so discarding the body takes more than
    // one read.
    const std::string body(100000, 'x');
    // The type is refused before the body is read, which leaves the body waiting when the error
    // page is due.
    const Environment unsupported = {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "text/plain"}};
    // Takes the environment by value, so the shared one stays without a length for the case that
    // needs that.
    auto with = [](Environment env, const std::string &length) {
        env["CONTENT_LENGTH"] = length;
        return env;
    };
    const std::string typeRefused = "Unsupported page type: text/plain";
    // With no length, or one out of range, there is no count to discard by, so the input stays
    // whole. Both of these cases expect the type's message, so the type is judged before the
    // length. A body that ends early, 3 bytes instead of 100000, must not hold up the page or
    // change its message.
    const std::vector<Case> cases = {
        {"announced body, then more", with(unsupported, "100000"), body + "TAIL", typeRefused,
         "TAIL"},
        {"small body", with(unsupported, "3"), "a=1TAIL", typeRefused, "TAIL"},
        {"body shorter than announced", with(unsupported, "100000"), "a=1", typeRefused, ""},
        {"length read like atoi", with(unsupported, " 5abc"), "a=1&bTAIL", typeRefused, "TAIL"},
        {"no length: nothing is read", unsupported, "a=1", typeRefused, "a=1"},
        {"length out of range: nothing is read", with(unsupported, "-3"), "a=1", typeRefused,
         "a=1"},
        {"length refused before the type",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "0"}},
         "a=1",
         "Content Length is zero",
         "a=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // After "-c" and the script, the next argument becomes $0, here the probe. The shell, the
        // probe and cat share one standard input, so cat gets exactly what the probe didn't take.
        ProcessResult r = RunProcess({"/bin/sh", "-c", "\"$0\"; exec /bin/cat >&2", REQUEST_PROBE},
                                     c.env, c.input);
        // exec puts cat in the shell's place, so this is cat's status and not the probe's.
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, ErrorPage("Error", c.message));
        // The failure's log line, then what is left of the input.
        EXPECT_EQ(r.err, FailureLogLine("request_probe", "Error: " + c.message,
                                        c.env.at("REQUEST_METHOD") + " -") +
                             c.left);
    }
}

// A body is read to its announced length and not one byte further, from a
// pipe and from a file alike: the rest of the shared standard input is still
// there for the next reader (a shell hands it to standard error).
TEST(RequestBody, ExactlyTheAnnouncedBytesAreTakenFromAPipeOrAFile) {
    struct Case {
        const char *name;
        std::string length;
        std::string input;
        std::string fields; // the dump of the field block
        std::string left;   // what the probe leaves of its input
    };
    // 200000 bytes plus the two of "v=" make the announced 200002.
    const std::string big(200000, 'x');
    // The text behind the body is the actual check: a reader that fills a buffer would swallow
    // "TAIL" along with "a=1", and cat would have nothing to show.
    const std::vector<Case> cases = {
        {"short body, then more", "3", "a=1TAIL", "[a=1]\n", "TAIL"},
        {"exactly the body", "7", "a=1&b=2", "[a=1][b=2]\n", ""},
        {"a body larger than any stdio buffer, then more", "200002", "v=" + big + "REST",
         "[v=" + big + "]\n", "REST"},
    };
    const std::string dir = MakeTempDir();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Environment env = {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", c.length}};
        ProcessResult piped =
            RunProcess({"/bin/sh", "-c", "\"$0\"; exec /bin/cat >&2", REQUEST_PROBE}, env, c.input);
        EXPECT_EQ(piped.out, Page(c.fields));
        // Exact equality also shows that no failure was logged.
        EXPECT_EQ(piped.err, c.left);
        const std::string file = dir + "/body";
        // Written anew for each case, since the same name is used throughout.
        WriteFileBytes(file, c.input);
        // $0 is the probe and $1 the file. Redirecting the shell's own input first lets the probe
        // and cat share one file position; had cat opened the file itself, it would start at the
        // beginning whatever the probe had read.
        ProcessResult fromFile = RunProcess(
            {"/bin/sh", "-c", "exec 0<\"$1\"; \"$0\"; exec /bin/cat >&2", REQUEST_PROBE, file}, env,
            "");
        EXPECT_EQ(fromFile.out, Page(c.fields));
        EXPECT_EQ(fromFile.err, c.left);
    }
    // EXPECT failures don't leave the test, so the folder is removed after a failed case too.
    RemoveTree(dir);
}

// Pages name their charset: utf-8 unless ORVAK_CHARSET names another (or
// none); a page may set its own Content-type, which an error page takes
// when it is HTML. A value that is no name is refused (settings_test).
TEST(PageCharset, HeaderNamesTheCharsetOfTheSettingOrOfThePage) {
    struct Case {
        const char *name;
        Environment extra;
        // Includes the probe's "[type refused]" mark where the type wasn't accepted, as that is
        // printed ahead of the header.
        std::string page;  // the Content-type line of a page
        std::string error; // and of an error page
    };
    const std::string utf8 = "Content-type: text/html; charset=utf-8\n\n";
    // An error page is HTML, so it keeps the page's type only if that is HTML too; after
    // "text/plain" it returns to the default header. A line break in the type would let its second
    // line pass as a header of its own, so the type is refused and the default used.
    const std::vector<Case> cases = {
        {"unset", {}, utf8, utf8},
        {"another charset",
         {{"ORVAK_CHARSET", "iso-8859-1"}},
         "Content-type: text/html; charset=iso-8859-1\n\n",
         "Content-type: text/html; charset=iso-8859-1\n\n"},
        {"set empty: the default", {{"ORVAK_CHARSET", ""}}, utf8, utf8},
        {"none: no charset",
         {{"ORVAK_CHARSET", "None"}},
         "Content-type: text/html\n\n",
         "Content-type: text/html\n\n"},
        {"the page's own HTML type",
         {{"PROBE_CONTENT_TYPE", "text/html; charset=windows-1252"}},
         "Content-type: text/html; charset=windows-1252\n\n",
         "Content-type: text/html; charset=windows-1252\n\n"},
        {"the page's own type of another kind",
         {{"PROBE_CONTENT_TYPE", "text/plain; charset=utf-8"}},
         "Content-type: text/plain; charset=utf-8\n\n",
         utf8},
        {"a type with a line break is refused",
         {{"PROBE_CONTENT_TYPE", "text/plain\nX-Forged: 1"}},
         "[type refused]" + utf8,
         utf8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Environment env = Get("a=1");
        env.insert(c.extra.begin(), c.extra.end());
        ProcessResult page = Probe(env);
        EXPECT_EQ(page.out.substr(0, c.page.size()), c.page) << page.out;
        EXPECT_EQ(page.out.substr(c.page.size()), "<HTML>\n<BODY>\n[a=1]\n</BODY></HTML>");
        // The second run keeps the extra variables but becomes a POST without a length, which
        // fails in the input stage and so yields an error page under the same charset settings.
        env.erase("QUERY_STRING");
        env["REQUEST_METHOD"] = "POST";
        ProcessResult error = Probe(env);
        // The probe sets its type before it reads the request, so the mark precedes the error page
        // as well. It is taken from the page's expectation, because c.error holds the header
        // alone.
        const std::string refused =
            c.page.find("[type refused]") != std::string::npos ? "[type refused]" : "";
        EXPECT_EQ(error.out, refused + c.error +
                                 "<HTML><BODY>\n<H1><CENTER>Critical Error<HR></CENTER></H1>"
                                 "Can't locate information for 'CONTENT_LENGTH'</BODY></HTML>\n");
    }
}

// A modern page's head names the charset its header names, and none when
// the header names none.
TEST(PageCharset, ModernPagesDeclareTheCharsetTheirHeaderNames) {
    struct Case {
        const char *charset; // ORVAK_CHARSET; null: unset
        std::string header;
        std::string meta; // the head's charset declaration; empty: none
    };
    // Header and meta element go together: with "none" neither names a charset, and the browser
    // isn't told two different things.
    const std::vector<Case> cases = {
        {nullptr, "Content-type: text/html; charset=utf-8\n\n", "<meta charset=\"utf-8\">\n"},
        {"iso-8859-1", "Content-type: text/html; charset=iso-8859-1\n\n",
         "<meta charset=\"iso-8859-1\">\n"},
        {"none", "Content-type: text/html\n\n", ""},
    };
    for (const Case &c : cases) {
        // The trace needs a string, and a null charset has none.
        SCOPED_TRACE(c.charset ? c.charset : "(unset)");
        Environment env = Get("a=1");
        env["ORVAK_PAGE_STYLE"] = "modern";
        if (c.charset)
            env["ORVAK_CHARSET"] = c.charset;
        const std::string out = Probe(env).out;
        // Runs on to the viewport element, so that with "none" a leftover charset declaration
        // between the two would be noticed.
        const std::string head = c.header + "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n" +
                                 c.meta + "<meta name=\"viewport\"";
        EXPECT_EQ(out.substr(0, head.size()), head) << out;
    }
}

// For the options that replace the request and the response by files: -I names the input, -O the
// output.
class DebugInput : public ::testing::Test {
  protected:
    void SetUp() override { dir = MakeTempDir(); }
    void TearDown() override { RemoveTree(dir); }
    // Replaces a file of the same name and returns its full path, ready to be put behind an
    // option.
    std::string File(const std::string &name, const std::string &bytes) {
        std::string path = dir + "/" + name;
        WriteFileBytes(path, bytes);
        return path;
    }
    std::string dir;
};

TEST_F(DebugInput, FileGivesTheSameBlockAsTheQueryStringAndIgnoresTheEnvironment) {
    struct Case {
        const char *name;
        std::string bytes;
        std::string dump;
    };
    // The end of the file is trimmed before decoding, of the byte 0xE9 as well as blanks and line
    // ends. The order matters: in "a=1%\n" the '%' becomes the last byte and yields nothing, while
    // decoding first would take the line feed for a digit. "a=%4\r\n" gives \x10, just as the
    // query string "a=%4" does.
    const std::vector<Case> cases = {
        {"query and line end", "State=WA&OrderBy=City\n", "[State=WA][OrderBy=City]\n"},
        {"trailing blanks, CR LF and 0xE9", "a=1 \r\n\t \xE9", "[a=1]\n"},
        {"empty file", "", "\n"},
        {"all blank", " \n\n\t", "\n"},
        {"percent at the very end", "a=%", "[a=]\n"},
        {"percent before the trimmed line end", "a=1%\n", "[a=1]\n"},
        {"percent and one digit before the line end", "a=%4\r\n", "[a=\\x10]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one name, as File() overwrites what the last one left.
        std::string path = File("q.txt", c.bytes);
        // The CGI environment is not read at all: no method, a hostile query.
        ProcessResult r = Probe({{"QUERY_STRING", "bad=1"}}, "", {"-I" + path});
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, Page(c.dump));
    }
}

TEST_F(DebugInput, OptionLetterIgnoresCaseAndTheLastOneWins) {
    std::string first = File("first.txt", "n=1");
    std::string second = File("second.txt", "n=2");
    // Both spellings set the same option, so the second file replaces the first, and an argument
    // that is no option is passed over.
    ProcessResult r = Probe({}, "", {"-i" + first, "ignored", "-I" + second});
    EXPECT_EQ(r.out, Page("[n=2]\n"));
}

TEST_F(DebugInput, UnopenableFileIsAnErrorPageWithThePathEscaped) {
    struct Case {
        const char *name;
        std::string path;
        std::string shown;
    };
    // "-I" with nothing behind it still counts as the option and fails on an empty path. A folder
    // can be opened for reading on Linux and fails only afterwards, yet must give the same
    // message.
    const std::vector<Case> cases = {
        {"empty path", "", ""},
        {"missing file", dir + "/missing.txt", dir + "/missing.txt"},
        {"markup in the path", dir + "/<i>&.txt", dir + "/&lt;i&gt;&amp;.txt"},
        {"a folder", dir, dir},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = Probe({}, "", {"-I" + c.path});
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, ErrorPage("Error", "Can't open debug input file " + c.shown));
    }
}

TEST_F(DebugInput, OutputFileReceivesTheWholeResponseErrorPagesIncluded) {
    std::string out = dir + "/out.html";
    // The output file has to be in place before the request is checked, or this error page would
    // go to standard output.
    ProcessResult r =
        Probe({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "0"}}, "", {"-O" + out});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFileBytes(out), ErrorPage("Error", "Content Length is zero"));

    // The same file again, now for a shorter page: an exact match shows that the longer error page
    // before it was cut off and not merely overwritten.
    r = Probe(Get("a=1"), "", {"-o" + out});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFileBytes(out), Page("[a=1]\n"));
}

TEST_F(DebugInput, UncreatableOutputFileFallsBackToStandardOutputWithANotice) {
    // The folders above the file are missing and aren't created for it.
    std::string bad = dir + "/no/such/folder/out.html";
    ProcessResult r = Probe(Get("a=1"), "", {"-O" + bad});
    EXPECT_EQ(r.exitStatus, 0);
    // The notice comes behind the opening tags, since text before the header would spoil the
    // response; the request itself is still answered.
    EXPECT_EQ(r.out,
              PAGE_HEAD + "[Error creating debug output file '" + bad + "']\n[a=1]\n" + PAGE_TAIL);

    // An option without a path fails the same way. The error page carries the notice too, between
    // its opening and the heading.
    r = Probe({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "x"}}, "", {"-O"});
    EXPECT_EQ(r.out, "Content-type: text/html; charset=utf-8\n\n<HTML><BODY>\n"
                     "[Error creating debug output file '']\n"
                     "<H1><CENTER>Error<HR></CENTER></H1>Content Length is zero</BODY></HTML>\n");
}

TEST_F(DebugInput, OptionsAreIgnoredUnderAWebServer) {
    // A query string without '=' reaches the argument vector under some servers.
    std::string in = File("in.txt", "from=file");
    std::string out = dir + "/written.html";
    Environment env = Get("from=query");
    // The variable a web server sets for its CGI programs; with it present, text from a request
    // can't pick files to read or write.
    env["GATEWAY_INTERFACE"] = "CGI/1.1";
    ProcessResult r = Probe(env, "", {"-I" + in, "-O" + out});
    EXPECT_EQ(r.exitStatus, 0);
    // "query" and not "file" shows that -I had no effect, and a page on standard output that -O
    // had none.
    EXPECT_EQ(r.out, Page("[from=query]\n"));
    struct stat st;
    // stat() has to fail: even an empty file would mean that the option was acted on.
    EXPECT_NE(stat(out.c_str(), &st), 0) << "the option created a file";
}

TEST(RequestFooter, ErrorPagesOfTheInputStageCarryTheFooter) {
    // No method is given, so the request fails at the first check, with the footer already set by
    // then. Its "%s" comes out as text, and the block stands between the message and the closing
    // tags.
    ProcessResult r = Probe({{"PROBE_FOOTER", "F%s"}});
    EXPECT_EQ(r.out, "Content-type: text/html; charset=utf-8\n\n<HTML><BODY>\n<H1><CENTER>Critical "
                     "Error<HR></CENTER></H1>Can't locate information for 'REQUEST_METHOD'"
                     "<HR><CENTER><FONT SIZE=-1>F%s</FONT></CENTER></BODY></HTML>\n");
}

} // namespace
