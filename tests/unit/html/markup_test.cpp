// Text markup, links, rules and file inclusion, byte for byte.

#include "cgi_internal.h"
#include "page_output.h"

#include <cstdlib>

namespace {

using Markup = PageOutput;

// One function writes both tags: a nonzero argument opens, -1 included, and 0 closes.
TEST_F(Markup, OpeningAndClosingWriters) {
    HtmlCenter(5);
    HtmlCenter(0);
    HtmlBold(1);
    HtmlBold(0);
    HtmlItalic(-1);
    HtmlItalic(0);
    EXPECT_EQ(Written(), "<CENTER></CENTER><B></B><I></I>");
}

// The caller supplies finished markup, so "&" and tags pass through. The "%s" and "50%" show that
// the text is not taken as a format.
TEST_F(Markup, TextWritersWriteTheirTextUnchanged) {
    HtmlCenterText("<i>50%</i>");
    HtmlBoldText("a&b");
    HtmlItalicText("%s");
    EXPECT_EQ(Written(), "<CENTER><i>50%</i></CENTER>\n<B>a&b</B><I>%s</I>");
}

// In the address, "&" stays as given while a double quote becomes an entity.
TEST_F(Markup, LinkEscapesItsTextOnly) {
    EXPECT_EQ(HtmlLink("list.html?a=1&b=2", "A&B"), 0);
    EXPECT_EQ(Written(), "<A HREF=\"list.html?a=1&b=2\">A&amp;B</A>");
    // A double quote cannot end the attribute early.
    EXPECT_EQ(HtmlLink("x\" onclick=\"y", "t"), 0);
    EXPECT_EQ(Written(), "<A HREF=\"x&quot; onclick=&quot;y\">t</A>");
}

// Replacing malloc alone is enough, since without a first buffer there is nothing to grow.
void *NoMemory(size_t) {
    return nullptr;
}

TEST_F(Markup, LinkWritesNothingWithoutMemory) {
    HtmlEscapeMalloc = NoMemory;
    EXPECT_EQ(HtmlLink("a", "b"), 1);
    // Restored before the last check, since the hook is global and would reach later tests.
    HtmlEscapeMalloc = std::malloc;
    EXPECT_EQ(Written(), "");
}

// Codes outside 1 to 3 fall back to the plain rule.
TEST_F(Markup, RuleAlignment) {
    struct Case {
        int code;
        const char *expected;
    };
    for (Case c : {Case{0, "<HR>\n"}, Case{1, "<HR ALIGN=LEFT>\n"}, Case{2, "<HR ALIGN=CENTER>\n"},
                   Case{3, "<HR ALIGN=RIGHT>\n"}, Case{4, "<HR>\n"}, Case{-1, "<HR>\n"}}) {
        SCOPED_TRACE(c.code);
        HtmlRule(c.code);
        EXPECT_EQ(Written(), c.expected);
    }
}

TEST_F(Markup, IncludeFileCopiesBytesUnchanged) {
    std::string big;
    // The bytes run from 1 to 251 and start over, so index 251 gives 1 again. Because 251 does not
    // divide the usual power-of-two block sizes, a lost or repeated block would shift the pattern
    // and show.
    for (int i = 0; i < 1300; ++i)
        big += static_cast<char>(i % 251 + 1);
    WriteFileBytes(dir + "/big.txt", big);
    WriteFileBytes(dir + "/empty.txt", "");
    WriteFileBytes(dir + "/frag.html", "<b>%s &amp;</b>\n");
    HtmlIncludeFile((dir + "/big.txt").c_str());
    EXPECT_EQ(Written(), big);
    HtmlIncludeFile((dir + "/empty.txt").c_str());
    EXPECT_EQ(Written(), "");
    HtmlIncludeFile((dir + "/frag.html").c_str());
    EXPECT_EQ(Written(), "<b>%s &amp;</b>\n");
}

TEST_F(Markup, IncludeFileThatCannotBeOpenedLeavesANotice) {
    HtmlIncludeFile("missing.txt");
    EXPECT_EQ(Written(), "<P>[Unable to include file:missing.txt]</P>");
    HtmlIncludeFile("<missing>.txt");
    EXPECT_EQ(Written(), "<P>[Unable to include file:&lt;missing&gt;.txt]</P>");
    // The notice needs no memory for the escaped path.
    HtmlEscapeMalloc = NoMemory;
    HtmlIncludeFile("a&b.txt");
    HtmlEscapeMalloc = std::malloc;
    EXPECT_EQ(Written(), "<P>[Unable to include file:a&amp;b.txt]</P>");
}

} // namespace
