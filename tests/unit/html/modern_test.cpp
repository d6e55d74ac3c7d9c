// The modern page style: the frame it writes, byte for byte, and that the
// classic frame stays as it is whatever the setting holds but "modern".

#include "page_output.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The header for a run where ORVAK_CHARSET names no other charset. The fixture leaves that
// variable alone, so the environment the tests run in must not set it.
const std::string HEADER = "Content-type: text/html; charset=utf-8\n\n";

// The document's opening up to its title.
std::string Head() {
    // Stops right behind the opening title tag, so that a test appends the title it expects and
    // then AfterTitle().
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
}

std::string AfterTitle() {
    // The sheet comes from HtmlStyleSheet() and not from a copy, so a change of the sheet needs no
    // edit here; these tests check where it stands, not what it holds.
    return std::string("</title>\n<style>") + HtmlStyleSheet() + "</style>\n</head>\n";
}

// Each test starts from the setting unset and the request's choice cleared.
class ModernFrame : public PageOutput {
  protected:
    void SetUp() override {
        // Cleared before the base fixture runs, so that a style set in the caller's shell can't
        // reach a test. HTML_STYLE_SETTING then leaves the choice to the variable.
        unsetenv("ORVAK_PAGE_STYLE");
        HtmlSetPageStyle(HTML_STYLE_SETTING);
        PageOutput::SetUp();
    }
    void TearDown() override {
        // The variable and the chosen style belong to the process and would otherwise outlive this
        // fixture into the tests that run after it.
        unsetenv("ORVAK_PAGE_STYLE");
        HtmlSetPageStyle(HTML_STYLE_SETTING);
        PageOutput::TearDown();
    }
};

TEST_F(ModernFrame, TheSettingChoosesTheStyleAndTheRequestsChoiceComesFirst) {
    struct Case {
        const char *setting; // null: unset
        int chosen;          // HtmlSetPageStyle's argument
        // What HtmlPageStyle() must then return.
        int style;
    };
    // A choice of classic or modern beats the variable; HTML_STYLE_SETTING and an unknown code
    // fall back to it. So "modern" with HTML_STYLE_CLASSIC gives classic, and "modern" with 7
    // gives modern.
    const Case cases[] = {
        {nullptr, HTML_STYLE_SETTING, HTML_STYLE_CLASSIC},
        {"modern", HTML_STYLE_SETTING, HTML_STYLE_MODERN},
        {"", HTML_STYLE_SETTING, HTML_STYLE_CLASSIC},
        {"Modern", HTML_STYLE_SETTING, HTML_STYLE_MODERN}, // a choice in any case
        // Refused (a run stops before its first page); read as the default.
        {"modern ", HTML_STYLE_SETTING, HTML_STYLE_CLASSIC},
        {"classic", HTML_STYLE_SETTING, HTML_STYLE_CLASSIC},
        {"modern", HTML_STYLE_CLASSIC, HTML_STYLE_CLASSIC},
        {nullptr, HTML_STYLE_MODERN, HTML_STYLE_MODERN},
        {"modern", 7, HTML_STYLE_MODERN}, // an unknown code: the setting
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "(unset)") + " / " +
                     std::to_string(c.chosen));
        // The 1 lets setenv() replace the value of the case before. An unset variable and an empty
        // one are separate cases, so null has to remove it.
        if (c.setting)
            setenv("ORVAK_PAGE_STYLE", c.setting, 1);
        else
            unsetenv("ORVAK_PAGE_STYLE");
        // The variable has changed since the last case in this same process, so a style remembered
        // from the first page would fail here.
        HtmlSetPageStyle(c.chosen);
        EXPECT_EQ(HtmlPageStyle(), c.style);
        // The classic frame whenever the style is not modern.
        HtmlSetFooter("F");
        HtmlBeginPage(nullptr, "T");
        HtmlEndPage();
        const std::string page = Written();
        // The modern page is compared only as far as its doctype, which is 15 characters long; the
        // next test checks the rest.
        if (c.style == HTML_STYLE_CLASSIC)
            EXPECT_EQ(page, HEADER + "<HTML>\n<HEAD><TITLE>T</TITLE></HEAD>\n<BODY>\n"
                                     "<HR><CENTER><FONT SIZE=-1>F</FONT></CENTER></BODY></HTML>");
        else
            EXPECT_EQ(page.substr(0, HEADER.size() + 15), HEADER + "<!DOCTYPE html>");
    }
}

TEST_F(ModernFrame, PageIsAnHtml5DocumentWithTheTextsWrittenAsTheClassicFrameWritesThem) {
    HtmlSetPageStyle(HTML_STYLE_MODERN);
    struct Case {
        const char *name;
        const char *footer;
        const char *bgcolor;
        const char *title; // a format of one "%s"
        const char *value;
        std::string expected;
    };
    // Title and footer pass through as markup: "<b>" and "&" come out unchanged. Only the colour
    // is escaped, because it lands inside a quoted attribute that a raw quote would end. An empty
    // footer drops the footer element, and a null title is replaced by the program's name, where
    // the classic frame leaves the title out.
    const Case cases[] = {
        {"title and footer", "Notice & more", nullptr, "Listing %s", "<b>",
         HEADER + Head() + "Listing <b>" + AfterTitle() +
             "<body>\n<main>\nrows</main>\n<footer>Notice & more</footer>\n</body>\n</html>\n"},
        {"no footer", "", nullptr, "%s", "T",
         HEADER + Head() + "T" + AfterTitle() + "<body>\n<main>\nrows</main>\n</body>\n</html>\n"},
        {"no title: the program's name", "", nullptr, nullptr, nullptr,
         HEADER + Head() + program_invocation_short_name + AfterTitle() +
             "<body>\n<main>\nrows</main>\n</body>\n</html>\n"},
        {"background colour as an attribute value", "", "red\" onload=\"x", "%s", "T",
         HEADER + Head() + "T" + AfterTitle() +
             "<body style=\"background-color:red&quot; onload=&quot;x\">\n<main>\nrows</main>\n"
             "</body>\n</html>\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HtmlSetFooter(c.footer);
        // The row without a title has no value either, so it takes the call that passes no format
        // argument.
        if (c.title)
            HtmlBeginPage(c.bgcolor, c.title, c.value);
        else
            HtmlBeginPage(c.bgcolor, nullptr);
        // Shows that the content starts directly after "<main>" and its line feed, and that
        // HtmlEndPage() adds no line feed before the closing tag.
        HtmlPrintf("rows");
        HtmlEndPage();
        EXPECT_EQ(Written(), c.expected);
    }
}

TEST_F(ModernFrame, ErrorPageHasTheFrameTheHeadingAsTitleAndTheMessageAsGiven) {
    HtmlSetPageStyle(HTML_STYLE_MODERN);
    // The message's div has to close before main does, and the footer stands outside main.
    const std::string end = "</div>\n</main>\n<footer>F</footer>\n</body>\n</html>\n";
    struct Case {
        const char *name;
        const char *heading;
        std::string expected;
    };
    // A null and an empty heading give the same page here, while the classic error page still
    // writes an empty heading block for "".
    const Case cases[] = {
        {"heading", "Query results",
         HEADER + Head() + "Query results" + AfterTitle() +
             "<body>\n<main>\n<h1>Query results</h1>\n<div class=\"message\">No records "
             "found<BR>" +
             end},
        {"no heading: titled Error, no empty heading", nullptr,
         HEADER + Head() + "Error" + AfterTitle() +
             "<body>\n<main>\n<div class=\"message\">No records found<BR>" + end},
        {"empty heading", "",
         HEADER + Head() + "Error" + AfterTitle() +
             "<body>\n<main>\n<div class=\"message\">No records found<BR>" + end},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // HtmlErrorPage() ends the process, so it runs in a child. The footer is set inside the
        // child and therefore doesn't carry over to the parent.
        EXPECT_EXIT(
            {
                HtmlSetFooter("F");
                HtmlErrorPage(c.heading, "No records %s<BR>", "found");
            },
            ::testing::ExitedWithCode(0), "");
        // The child wrote to the fixture's file, so the parent can read the page from there once
        // the child has exited.
        EXPECT_EQ(Written(), c.expected);
    }

    // Outside text shown in an error page stays escaped.
    EXPECT_EXIT(
        {
            HtmlSetFooter("");
            HtmlErrorPageShowing("Error", "Bad value: %s", "<script>&\"");
        },
        ::testing::ExitedWithCode(0), "");
    // The value is escaped because it goes through HtmlErrorPageShowing(); the "<BR>" given to
    // HtmlErrorPage() above stays markup.
    EXPECT_EQ(Written(), HEADER + Head() + "Error" + AfterTitle() +
                             "<body>\n<main>\n<h1>Error</h1>\n<div class=\"message\">Bad value: "
                             "&lt;script&gt;&amp;&quot;</div>\n</main>\n</body>\n</html>\n");
}

TEST_F(ModernFrame, OpenFailureLineStandsInAParagraphWithThePathEscaped) {
    HtmlSetPageStyle(HTML_STYLE_MODERN);
    // The parent folders don't exist, so the file can't be created, and the angle brackets make
    // the escaping visible.
    const std::string missing = dir + "/no/such/<folder>";
    HtmlSetOutputFile(missing.c_str()); // fails: the page goes to standard output
    // Capturing starts after the failed call, so the notice expected below has to come from
    // HtmlBeginPage(), behind the header and the opening tags.
    testing::internal::CaptureStdout();
    HtmlBeginPage(nullptr, "T");
    // Pushes the buffered page out to the descriptor that is being captured.
    std::fflush(stdout);
    const std::string page = testing::internal::GetCapturedStdout();
    HtmlSetOutputFile(path.c_str());
    std::string shown = missing;
    // Each replace changes the first match only, which is enough as long as the temporary folder's
    // own name has no angle bracket. "&lt;" contains no '>', so the second search still finds the
    // original one.
    shown.replace(shown.find('<'), 1, "&lt;");
    shown.replace(shown.find('>'), 1, "&gt;");
    EXPECT_EQ(page, HEADER + Head() + "T" + AfterTitle() + "<body>\n<main>\n<p>[Error creating " +
                        "debug output file '" + shown + "']</p>\n");
}

TEST(ModernStyleSheet, TheSearchFormPageCarriesTheFramesStyleSheet) {
    // A file that can't be opened leaves the text empty, and the search below then fails instead
    // of passing unnoticed.
    std::ifstream file(ORVAK_SOURCE_DIR "/web/search.html");
    std::stringstream text;
    text << file.rdbuf();
    // The match is exact, tags included: whoever edits the style sheet must paste the same bytes
    // into web/search.html.
    EXPECT_NE(text.str().find(std::string("<style>") + HtmlStyleSheet() + "</style>"),
              std::string::npos)
        << "web/search.html must carry HtmlStyleSheet() unchanged";
}

} // namespace
