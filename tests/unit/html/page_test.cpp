// The page frame, the footer and the error page, byte for byte.

#include "page_output.h"

#include <string>

namespace {

using PageFrame = PageOutput;

TEST_F(PageFrame, BeginPageWritesHeaderAndOpening) {
    // Null leaves a part out: no title means no HEAD at all, no colour means no BGCOLOR.
    HtmlBeginPage(nullptr, nullptr);
    EXPECT_EQ(Written(), "Content-type: text/html; charset=utf-8\n\n<HTML>\n<BODY>\n");

    HtmlBeginPage("white", "Report %d", 7);
    EXPECT_EQ(
        Written(),
        "Content-type: text/html; charset=utf-8\n\n<HTML>\n<HEAD><TITLE>Report 7</TITLE></HEAD>\n"
        "<BODY BGCOLOR=\"white\">\n");

    // Empty is not null: the TITLE element and the BGCOLOR attribute are both written, with
    // nothing in them.
    HtmlBeginPage("", "%s", "");
    EXPECT_EQ(Written(),
              "Content-type: text/html; charset=utf-8\n\n<HTML>\n<HEAD><TITLE></TITLE></HEAD>\n"
              "<BODY BGCOLOR=\"\">\n");

    // The colour is text, the title a format.
    HtmlBeginPage("50%", "100%% %s", "done");
    // "100%% %s" with "done" becomes "100% done", while "50%" comes out as given; a colour used as
    // a format would lose or misread its '%'.
    EXPECT_EQ(
        Written(),
        "Content-type: text/html; charset=utf-8\n\n<HTML>\n<HEAD><TITLE>100% done</TITLE></HEAD>\n"
        "<BODY BGCOLOR=\"50%\">\n");
}

TEST_F(PageFrame, PrintfAddsNothing) {
    // "-" and 3 turn the format into "a-b3%", with no line feed or escaping added.
    HtmlPrintf("a%sb%d%%", "-", 3);
    EXPECT_EQ(Written(), "a-b3%");
}

TEST_F(PageFrame, EndPageWritesFooterBlockWithoutFinalLineFeed) {
    // SetUp() has emptied the footer, so the rule and the centred block are left out altogether.
    HtmlEndPage();
    EXPECT_EQ(Written(), "</BODY></HTML>");
    // The "%s" must survive: a footer used as a format would read an argument that nobody passed.
    HtmlSetFooter("F %s");
    HtmlEndPage();
    EXPECT_EQ(Written(), "<HR><CENTER><FONT SIZE=-1>F %s</FONT></CENTER></BODY></HTML>");
}

TEST_F(PageFrame, FooterIsCutAt127Characters) {
    struct Case {
        size_t length;
        // How many leading characters of the footer must appear on the page.
        size_t kept;
    };
    // The lengths stand on both sides of the limit: 127 still fits whole, 128 loses exactly one
    // character, and 200 lies well beyond it.
    for (Case c : {Case{126, 126}, Case{127, 127}, Case{128, 127}, Case{200, 127}}) {
        SCOPED_TRACE(c.length);
        std::string text;
        // Running through the alphabet makes a shifted or wrongly placed cut visible, which one
        // repeated letter would hide.
        for (size_t i = 0; i < c.length; ++i)
            text += static_cast<char>('a' + i % 26);
        HtmlSetFooter(text.c_str());
        HtmlEndPage();
        EXPECT_EQ(Written(), "<HR><CENTER><FONT SIZE=-1>" + text.substr(0, c.kept) +
                                 "</FONT></CENTER></BODY></HTML>");
    }
}

TEST_F(PageFrame, SecondOutputFileReceivesTheResponseAndTheFirstIsClosed) {
    std::string second = dir + "/second.html";
    HtmlPrintf("first");
    // Switching must close the first file, since its bytes are read below without any further call
    // for it.
    HtmlSetOutputFile(second.c_str());
    HtmlPrintf("second");
    // Closes the second file, so that its buffered text is on disk before it is read.
    HtmlSetOutputFile(nullptr);
    EXPECT_EQ(ReadFileBytes(path), "first");
    EXPECT_EQ(ReadFileBytes(second), "second");
}

struct ErrorCase {
    const char *name;
    const char *footer;
    const char *heading;
    // The whole response, from the header to the last line feed.
    std::string expected;
};

using ErrorPage = PageOutput;

TEST_F(ErrorPage, WritesACompleteResponseAndEndsTheProcessWithStatusZero) {
    // The error page has an opening of its own, with both tags on one line and no title, so
    // PageFrame's expectations don't apply. It also ends in a line feed, which HtmlEndPage()
    // doesn't write.
    const std::string head = "Content-type: text/html; charset=utf-8\n\n<HTML><BODY>\n";
    // An empty heading still gives the heading block with its rule; only a null one removes it.
    const std::vector<ErrorCase> cases = {
        {"no footer", "", "Error",
         head + "<H1><CENTER>Error<HR></CENTER></H1>Content Length is zero</BODY></HTML>\n"},
        {"footer", "F", "Error",
         head + "<H1><CENTER>Error<HR></CENTER></H1>Content Length is zero"
                "<HR><CENTER><FONT SIZE=-1>F</FONT></CENTER></BODY></HTML>\n"},
        {"empty heading", "", "",
         head + "<H1><CENTER><HR></CENTER></H1>Content Length is zero</BODY></HTML>\n"},
        {"no heading", "", nullptr, head + "Content Length is zero</BODY></HTML>\n"},
        {"percent in the heading is text", "", "100%s",
         head + "<H1><CENTER>100%s<HR></CENTER></H1>Content Length is zero</BODY></HTML>\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The footer set here dies with the child, so the next case starts again from the empty
        // one.
        EXPECT_EXIT(
            {
                HtmlSetFooter(c.footer);
                HtmlErrorPage(c.heading, "Content Length is zero");
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(Written(), c.expected);
    }
}

TEST_F(ErrorPage, MessageIsAFormatAndFollowsAPageAlreadyBegun) {
    EXPECT_EXIT(
        {
            HtmlBeginPage(nullptr, nullptr);
            HtmlErrorPage("Error", "%d%% of %s", 50, "<b>");
        },
        ::testing::ExitedWithCode(0), "");
    // The page already begun is neither closed nor taken back: a second header and opening follow
    // it. The message is a format, "50% of <b>", and its argument isn't escaped.
    EXPECT_EQ(Written(), "Content-type: text/html; charset=utf-8\n\n<HTML>\n<BODY>\n"
                         "Content-type: text/html; charset=utf-8\n\n<HTML><BODY>\n"
                         "<H1><CENTER>Error<HR></CENTER></H1>50% of <b></BODY></HTML>\n");
}

TEST(CgiExit, EndsWithStatusZeroBeforeAnyRequest) {
    // Runs without the fixture, so the exit has to work with no output file chosen and no request
    // read.
    EXPECT_EXIT(CgiExit(), ::testing::ExitedWithCode(0), "");
}

} // namespace
