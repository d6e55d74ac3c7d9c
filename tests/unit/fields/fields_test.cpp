// Field iteration, repeated fields and required-field checks, run as a CGI
// program over real requests and checked by the whole response and the exit
// status.

#include "failure_log.h"
#include "process.h"

#include <gtest/gtest.h>

namespace {

// Wraps a body in the exact bytes of a successful response. The body must bring its own final
// newline, because the footer or the closing tags follow it directly. An empty footer leaves the
// whole footer block out, and nothing comes after the closing HTML tag.
std::string Page(const std::string &body, const std::string &footer = "") {
    std::string footerBlock =
        footer.empty() ? "" : "<HR><CENTER><FONT SIZE=-1>" + footer + "</FONT></CENTER>";
    return "Content-type: text/html; charset=utf-8\n\n<HTML>\n<BODY>\n" + body + footerBlock +
           "</BODY></HTML>";
}

// Differs from Page in its bytes, and the comparisons are exact: HTML and BODY share one line, the
// heading comes before the message, and a newline ends the output. The message goes in unescaped,
// so a label's markup is expected as it stands.
std::string ErrorPage(const std::string &message, const std::string &footer = "") {
    std::string footerBlock =
        footer.empty() ? "" : "<HR><CENTER><FONT SIZE=-1>" + footer + "</FONT></CENTER>";
    return "Content-type: text/html; "
           "charset=utf-8\n\n<HTML><BODY>\n<H1><CENTER>Error<HR></CENTER></H1>" +
           message + footerBlock + "</BODY></HTML>\n";
}

// The query string `query` as a GET request, or no request read at all when
// `query` is null; `probe` holds the probe's settings.
ProcessResult Probe(const char *query, Environment probe) {
    // Null and "" are different cases: "" still sends a GET request with an empty query, while
    // null makes the probe skip CgiReadInput. The settings are written into a by-value copy, so a
    // case's own environment stays unchanged.
    if (query) {
        probe["REQUEST_METHOD"] = "GET";
        probe["QUERY_STRING"] = query;
    } else {
        probe["PROBE_SKIP_INPUT"] = "1";
    }
    return RunProcess({FIELD_PROBE}, probe);
}

struct ProbeCase {
    const char *name;
    const char *query;  // null: the request is never read
    Environment probe;  // probe settings and further environment
    std::string output; // the whole response
};

// Every case must exit with 0, including those that end in an error page, so only the output tells
// a failed check from a passed one. The expectations are non-fatal, so one failing case does not
// stop those after it.
void RunCases(const std::vector<ProbeCase> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = Probe(c.query, c.probe);
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, c.output);
        EXPECT_EQ(CheckFailureLog("field_probe", r.out, r.err), "");
    }
}

TEST(FieldIteration, EntriesComeWholeInBlockOrderThenNullForever) {
    const Environment iterate{{"PROBE_ITERATE", "1"}};
    // The probe calls CgiNextField once before any CgiFirstField, which gives the "before" line.
    // The same text is expected for both rounds, which shows that CgiFirstField starts again from
    // the first entry.
    auto twoRounds = [](const std::string &round) {
        return Page("before: (null)\nround: " + round + "\nround: " + round + "\n");
    };
    // With entries, a round ends in two nulls: one stops the loop and one comes from a further
    // call. An empty or null first entry skips the loop, so only the further call adds a null.
    // Decoding does not disturb the entry: "%3D=1" is shown as "==1".
    RunCases({
        {"repeated names in any case", "a=1&b=2&A=3", iterate,
         twoRounds("[a=1] [b=2] [A=3] (null) (null)")},
        {"bare name comes whole", "x=1&y", iterate, twoRounds("[x=1] [y] (null) (null)")},
        {"decoded bytes as stored", "%3D=1&a=%26+b", iterate,
         twoRounds("[==1] [a=& b] (null) (null)")},
        {"an empty entry ends the iteration", "a=1&&b=2", iterate,
         twoRounds("[a=1] (null) (null)")},
        {"no fields gives an empty first entry", "", iterate, twoRounds("[] (null)")},
        {"no block gives null throughout", nullptr, iterate, twoRounds("(null) (null)")},
    });
}

// Occurrences count from 0 and names match in any case: in "a=1&b=2&A=3", a#0 is 1 and a#1 is 3.
// CgiGetField falls back to the environment but CgiGetFieldN does not, so some cases set a
// variable of the same name to prove it is ignored.
TEST(RepeatedFields, OccurrencesCountInBlockOrderWithoutEnvironment) {
    RunCases({
        {"occurrences in any case",
         "a=1&b=2&A=3",
         {{"PROBE_GETN", "a#0,a#1,a#2,A#0,b#0,b#1,c#0"}},
         Page("a#0=>[1]\na#1=>[3]\na#2=>(null)\nA#0=>[1]\nb#0=>[2]\nb#1=>(null)\nc#0=>(null)\n")},
        {"environment is no occurrence",
         "a=1",
         {{"PROBE_GETN", "ONLY_ENV#0"}, {"PROBE_LOOKUP", "ONLY_ENV"}, {"ONLY_ENV", "e"}},
         Page("ONLY_ENV#0=>(null)\nONLY_ENV=>[e]\n")},
        {"bare names and longer names do not match",
         "flag&flags=1&flag=2&fla=3",
         {{"PROBE_GETN", "flag#0,flag#1"}},
         Page("flag#0=>[2]\nflag#1=>(null)\n")},
        {"empty values count as occurrences",
         "e=&e=x",
         {{"PROBE_GETN", "e#0,e#1"}},
         Page("e#0=>[]\ne#1=>[x]\n")},
        {"value holding an equals sign", "k=a=b", {{"PROBE_GETN", "k#0"}}, Page("k#0=>[a=b]\n")},
        {"entries behind an empty entry are not seen",
         "a=1&&a=2",
         {{"PROBE_GETN", "a#0,a#1"}},
         Page("a#0=>[1]\na#1=>(null)\n")},
        {"negative occurrence", "a=1", {{"PROBE_GETN", "a#-1"}}, Page("a#-1=>(null)\n")},
        {"no fields", "", {{"PROBE_GETN", "a#0"}, {"a", "env"}}, Page("a#0=>(null)\n")},
        {"no block", nullptr, {{"PROBE_GETN", "a#0"}, {"a", "env"}}, Page("a#0=>(null)\n")},
    });
}

TEST(RequiredFields, FilledFieldsLetTheRunGoOn) {
    // The probe prints this line only after CgiCheckRequired has returned, so its presence shows
    // that the run went on.
    const std::string passed = Page("required=>passed\n");
    RunCases({
        {"all in the request", "a=1&B=2", {{"PROBE_REQUIRED", "a:A|b:B"}}, passed},
        {"environment counts",
         "a=1",
         {{"PROBE_REQUIRED", "a:A|SERVER_NAME:Server"}, {"SERVER_NAME", "h"}},
         passed},
        {"environment alone without a block",
         nullptr,
         {{"PROBE_REQUIRED", "SERVER_NAME:Server"}, {"SERVER_NAME", "h"}},
         passed},
        {"an empty list", "", {{"PROBE_REQUIRED", ""}}, passed},
    });
}

TEST(RequiredFields, FirstBlankFieldInListOrderEndsTheRunWithAnErrorPage) {
    // The check runs before HtmlBeginPage, so the error page is the entire response. In the first
    // case c is filled while a and b are blank, and only Alpha is named because it comes first in
    // the list.
    RunCases({
        {"default format names the first blank",
         "c=3",
         {{"PROBE_REQUIRED", "c:Gamma|a:Alpha|b:Beta"}},
         ErrorPage("Alpha may not be blank")},
        {"list order, not block order",
         "",
         {{"PROBE_REQUIRED", "b:Beta|a:Alpha"}},
         ErrorPage("Beta may not be blank")},
        {"an empty value is blank",
         "name=&x=1",
         {{"PROBE_REQUIRED", "x:X|name:Your name"}},
         ErrorPage("Your name may not be blank")},
        {"a bare name is blank",
         "name",
         {{"PROBE_REQUIRED", "name:Name"}},
         ErrorPage("Name may not be blank")},
        {"an empty environment variable is blank",
         "a=1",
         {{"PROBE_REQUIRED", "a:A|EMPTY_ENV:Empty"}, {"EMPTY_ENV", ""}},
         ErrorPage("Empty may not be blank")},
        {"no block: the environment decides",
         nullptr,
         {{"PROBE_REQUIRED", "SERVER_NAME:Server|a:Alpha"}, {"SERVER_NAME", "h"}},
         ErrorPage("Alpha may not be blank")},
        {"label markup is the page's own",
         "",
         {{"PROBE_REQUIRED", "a:<B>Alpha</B>"}},
         ErrorPage("<B>Alpha</B> may not be blank")},
        {"footer follows the message",
         "",
         {{"PROBE_REQUIRED", "a:Alpha"}, {"PROBE_FOOTER", "F"}},
         ErrorPage("Alpha may not be blank", "F")},
    });
}

TEST(RequiredFields, BlankFormatTakesTheLabelOnlyAtItsFirstConversion) {
    // The label fills the first valid %s; later ones stay as text, though a doubled percent still
    // becomes one. Width and precision apply as in printf: "%-20.5s" cuts Alphabet to Alpha and
    // adds 15 spaces, and "%+ #07.3s" gives Alp behind four spaces, not zeros. A rejected
    // conversion such as "%*s" does not use up the label, so the next %s takes it. The inserted
    // label is not scanned again.
    RunCases({
        {"replaced format",
         "",
         {{"PROBE_REQUIRED", "company:Company"}, {"PROBE_BLANK_FORMAT", "Please fill in %s"}},
         ErrorPage("Please fill in Company")},
        {"doubled percent writes one",
         "",
         {{"PROBE_REQUIRED", "a:Alpha"}, {"PROBE_BLANK_FORMAT", "100%% of %s, 50%%s"}},
         ErrorPage("100% of Alpha, 50%s")},
        {"other conversions stay as text",
         "",
         {{"PROBE_REQUIRED", "a:Alpha"}, {"PROBE_BLANK_FORMAT", "%d%n %x %s then %s %"}},
         ErrorPage("%d%n %x Alpha then %s %")},
        {"a format without a conversion",
         "",
         {{"PROBE_REQUIRED", "a:Alpha"}, {"PROBE_BLANK_FORMAT", "Fill in every field"}},
         ErrorPage("Fill in every field")},
        {"an empty format",
         "",
         {{"PROBE_REQUIRED", "a:Alpha"}, {"PROBE_BLANK_FORMAT", ""}},
         ErrorPage("")},
        {"width and left alignment",
         "",
         {{"PROBE_REQUIRED", "a:Alpha"}, {"PROBE_BLANK_FORMAT", "[%10s] [%-8s]"}},
         ErrorPage("[     Alpha] [%-8s]")},
        {"left alignment, width and precision",
         "",
         {{"PROBE_REQUIRED", "a:Alphabet"}, {"PROBE_BLANK_FORMAT", "[%-20.5s] is empty"}},
         ErrorPage("[Alpha               ] is empty")},
        {"flags that mean nothing for a text",
         "",
         {{"PROBE_REQUIRED", "a:Alpha"}, {"PROBE_BLANK_FORMAT", "[%+ #07.3s]"}},
         ErrorPage("[    Alp]")},
        {"a precision alone",
         "",
         {{"PROBE_REQUIRED", "a:Alpha"}, {"PROBE_BLANK_FORMAT", "%.2s!"}},
         ErrorPage("Al!")},
        {"a width beyond the int range is no conversion",
         "",
         {{"PROBE_REQUIRED", "a:Alpha"}, {"PROBE_BLANK_FORMAT", "%99999999999s, %s"}},
         ErrorPage("%99999999999s, Alpha")},
        {"a star is no conversion",
         "",
         {{"PROBE_REQUIRED", "a:Alpha"}, {"PROBE_BLANK_FORMAT", "%*s %s"}},
         ErrorPage("%*s Alpha")},
        {"percent signs in the label stay",
         "",
         {{"PROBE_REQUIRED", "a:50%s off %n%%"}},
         ErrorPage("50%s off %n%% may not be blank")},
    });
}

TEST(FieldsPresent, FirstMissingOrEmptyNameComesBackAndNothingElseIsWritten) {
    // The number after # is the index at which the returned pointer equals the caller's own list
    // element, so a copy of the name would show as -1. With "a,b,c" and only a filled, b comes
    // back as #1 and c is not reported. When nothing is missing the result is null and the index
    // stays -1.
    RunCases({
        {"all filled", "a=1&b=2", {{"PROBE_PRESENT", "a,B"}}, Page("present=>(null) #-1\n")},
        {"missing", "a=1", {{"PROBE_PRESENT", "a,b,c"}}, Page("present=>[b] #1\n")},
        {"empty value", "a=&b=2", {{"PROBE_PRESENT", "b,a"}}, Page("present=>[a] #1\n")},
        {"environment counts",
         "a=1",
         {{"PROBE_PRESENT", "a,SERVER_NAME,EMPTY_ENV"}, {"SERVER_NAME", "h"}, {"EMPTY_ENV", ""}},
         Page("present=>[EMPTY_ENV] #2\n")},
        {"no block",
         nullptr,
         {{"PROBE_PRESENT", "SERVER_NAME,a"}, {"SERVER_NAME", "h"}},
         Page("present=>[a] #1\n")},
        {"an empty list", "", {{"PROBE_PRESENT", ""}}, Page("present=>(null) #-1\n")},
    });
}

} // namespace
