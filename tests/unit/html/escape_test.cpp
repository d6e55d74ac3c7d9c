// HTML escaping: the table, line breaks, the growing buffer and running out
// of memory.

#include "cgi/html.h"
#include "cgi_internal.h"
#include "page_output.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string Escaped(const char *text) {
    char *result = HtmlEscape(nullptr, text);
    EXPECT_NE(result, nullptr);
    std::string copy = result ? result : "";
    std::free(result);
    return copy;
}

TEST(HtmlEscape, ReplacesReservedCharactersAndLineBreaks) {
    struct Case {
        const char *text;
        const char *expected;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"plain 'text' \x01\xE9", "plain 'text' \x01\xE9"},
        {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
        {"<>", "&lt;&gt;"},
        {"&amp;", "&amp;amp;"},
        {"line1\r\nline2", "line1<BR>line2"},
        {"line1\n\rline2", "line1<BR>line2"},
        {"a\nb", "a<BR>b"},
        {"a\rb", "a<BR>b"},
        {"\r\n\r\n", "<BR><BR>"},
        {"\n\r\n", "<BR><BR>"},
        {"end\n", "end<BR>"},
        {"end\r\n", "end<BR>"},
        {"end\n\r", "end<BR>"},
        {"\r", "<BR>"},
        {"\r\r", "<BR><BR>"},
        {"\n\n\r\r", "<BR><BR><BR>"},
        {"<>&\"\n\r\r\n", "&lt;&gt;&amp;&quot;<BR><BR>"},
        {"ab<cd>ef&", "ab&lt;cd&gt;ef&amp;"},
        {"&x\ry\r\nz", "&amp;x<BR>y<BR>z"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Escaped(c.text), c.expected);
        std::vector<char> dest(HtmlEscapedSize(std::string(c.text).size()), 'x');
        EXPECT_EQ(HtmlEscape(dest.data(), c.text), dest.data());
        EXPECT_STREQ(dest.data(), c.expected);
    }
}

// Allocation that records the sizes asked for and can fail from a given call on.
std::vector<size_t> sizes;
int failFrom = -1;
int calls = 0;

void *CountingMalloc(size_t size) {
    sizes.push_back(size);
    return calls++ == failFrom || (failFrom >= 0 && calls > failFrom) ? nullptr : std::malloc(size);
}

void *CountingRealloc(void *block, size_t size) {
    sizes.push_back(size);
    return calls++ == failFrom || (failFrom >= 0 && calls > failFrom) ? nullptr
                                                                      : std::realloc(block, size);
}

class EscapeAllocation : public ::testing::Test {
  protected:
    void SetUp() override {
        sizes.clear();
        failFrom = -1;
        calls = 0;
        HtmlEscapeMalloc = CountingMalloc;
        HtmlEscapeRealloc = CountingRealloc;
    }
    void TearDown() override {
        HtmlEscapeMalloc = std::malloc;
        HtmlEscapeRealloc = std::realloc;
    }
};

TEST_F(EscapeAllocation, StartsAt64AndGrowsBy64) {
    std::string text62(62, 'a');
    EXPECT_EQ(Escaped(text62.c_str()), text62);
    EXPECT_EQ(sizes, std::vector<size_t>{64});

    sizes.clear();
    std::string text63(63, 'a');
    EXPECT_EQ(Escaped(text63.c_str()), text63);
    EXPECT_EQ(sizes, (std::vector<size_t>{64, 128}));

    // One stretch of plain text grows the buffer step by step as well.
    sizes.clear();
    std::string text200(200, 'a');
    EXPECT_EQ(Escaped(("<" + text200).c_str()), "&lt;" + text200);
    EXPECT_EQ(sizes, (std::vector<size_t>{64, 128, 192, 256}));

    // The result does not depend on how often the buffer grows.
    sizes.clear();
    std::string quotes(100, '"'), expected;
    for (int i = 0; i < 100; ++i)
        expected += "&quot;";
    EXPECT_EQ(Escaped(quotes.c_str()), expected);
    EXPECT_EQ(sizes.size(), 10u); // 601 bytes in steps of 64
}

TEST_F(EscapeAllocation, NoMemoryGivesNullAndReleasesTheBuffer) {
    failFrom = 0;
    EXPECT_EQ(HtmlEscape(nullptr, "x"), nullptr);
    // The reallocation fails: the first buffer is freed (a leak check sees it).
    calls = 0;
    failFrom = 1;
    std::string long_text(200, '<');
    EXPECT_EQ(HtmlEscape(nullptr, long_text.c_str()), nullptr);
    // The same in the middle of a stretch of plain text.
    calls = 0;
    std::string long_plain(200, 'a');
    EXPECT_EQ(HtmlEscape(nullptr, long_plain.c_str()), nullptr);
    // A caller's buffer needs no memory at all.
    char dest[16];
    EXPECT_STREQ(HtmlEscape(dest, "a&b"), "a&amp;b");
}

// Written straight to the page, the text comes out as HtmlEscape makes it,
// also where a two-byte line break or a replacement meets the end of a run.
using WriteEscaped = PageOutput;

TEST_F(WriteEscaped, WritesWhatHtmlEscapeReturns) {
    const std::vector<std::string> texts = {
        "",
        "plain",
        "<",
        "\"\"",
        "a<b & \"c\" >d",
        "\r\n\r\n",
        "\n\r\n",
        "\r\r\n\n",
        "end\n",
        "end\r\n",
        "end\n\r",
        "\rstart",
        "<>&\"\n\r\r\n",
        "ab<cd>ef&",
        std::string(5000, 'x') + "\r\n" + std::string(300, '&'),
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        HtmlWriteEscaped(text.c_str());
        EXPECT_EQ(Written(), Escaped(text.c_str()));
    }
}

// Every string argument goes where its "%s" stands, escaped, with the
// flags, width and precision applied to the text as given; every other
// conversion is written as printf writes it; no memory is asked for.
TEST_F(WriteEscaped, FormatEscapesEveryTextAndFormatsTheRestAsPrintf) {
    struct Case {
        const char *name;
        std::function<void()> write;
        std::string expected;
    };
    char buffer[256];
    auto printf = [&buffer](const char *format, auto... args) {
        std::snprintf(buffer, sizeof buffer, format, args...);
        return std::string(buffer);
    };
    const std::vector<Case> cases = {
        {"text between markup", [] { HtmlPrintfEscaped("<P>[%s]</P>\n", "a<b>&\"c\""); },
         "<P>[a&lt;b&gt;&amp;&quot;c&quot;]</P>\n"},
        {"text alone", [] { HtmlPrintfEscaped("%s", "x\r\ny"); }, "x<BR>y"},
        {"empty text", [] { HtmlPrintfEscaped("<%s>", ""); }, "<>"},
        {"null text is empty",
         [] { HtmlPrintfEscaped("<%s>", std::getenv("ORVAK_TEST_UNSET_VARIABLE")); }, "<>"},
        {"percent signs around it", [] { HtmlPrintfEscaped("100%% %s%%", "&"); }, "100% &amp;%"},
        {"a percent sign in the text stays", [] { HtmlPrintfEscaped("(%s)", "%s %d %%"); },
         "(%s %d %%)"},
        {"every text, not just the first", [] { HtmlPrintfEscaped("[%s|%s]", "<a>", "&b"); },
         "[&lt;a&gt;|&amp;b]"},
        {"width pads the text as given", [] { HtmlPrintfEscaped("[%6s]", "<a"); }, "[    &lt;a]"},
        {"left-justified", [] { HtmlPrintfEscaped("[%-4s]", "&"); }, "[&amp;   ]"},
        {"precision cuts the text before escaping", [] { HtmlPrintfEscaped("[%.2s]", "<<<"); },
         "[&lt;&lt;]"},
        {"precision cuts a line break pair", [] { HtmlPrintfEscaped("[%.2s]", "a\r\nb"); },
         "[a<BR>]"},
        {"width and precision from arguments", [] { HtmlPrintfEscaped("[%*.*s]", 5, 1, "\"x"); },
         "[    &quot;]"},
        {"negative width from an argument left-justifies",
         [] { HtmlPrintfEscaped("[%*s]", -3, "<"); }, "[&lt;  ]"},
        {"negative precision is none", [] { HtmlPrintfEscaped("[%.*s]", -1, "a&b"); }, "[a&amp;b]"},
        {"a character is escaped", [] { HtmlPrintfEscaped("[%c%3c]", '<', '"'); },
         "[&lt;  &quot;]"},
        {"a wide text is escaped", [] { HtmlPrintfEscaped("[%ls]", L"a<b"); }, "[a&lt;b]"},
        {"integers", [] { HtmlPrintfEscaped("%d %05i %+d %x %#o %u", -7, 42, 3, 255u, 8u, 9u); },
         printf("%d %05i %+d %x %#o %u", -7, 42, 3, 255u, 8u, 9u)},
        {"length modifiers",
         [] {
             HtmlPrintfEscaped("%ld %lld %hd %hhu %zu %jd %td", -1L, 1LL << 40,
                               static_cast<short>(-7000), static_cast<unsigned char>(250),
                               static_cast<size_t>(12), static_cast<intmax_t>(-5),
                               static_cast<ptrdiff_t>(6));
         },
         printf("%ld %lld %hd %hhu %zu %jd %td", -1L, 1LL << 40, static_cast<short>(-7000),
                static_cast<unsigned char>(250), static_cast<size_t>(12), static_cast<intmax_t>(-5),
                static_cast<ptrdiff_t>(6))},
        {"floating point", [] { HtmlPrintfEscaped("%.2f %e %g %8.3Lf", 3.14159, 1e10, 0.5, 2.5L); },
         printf("%.2f %e %g %8.3Lf", 3.14159, 1e10, 0.5, 2.5L)},
        {"widths from arguments for a number", [] { HtmlPrintfEscaped("[%*.*d]", 6, 3, 7); },
         printf("[%*.*d]", 6, 3, 7)},
        {"a pointer", [] { HtmlPrintfEscaped("%p", reinterpret_cast<void *>(0x1234)); },
         printf("%p", reinterpret_cast<void *>(0x1234))},
        {"texts and numbers mixed",
         [] { HtmlPrintfEscaped("%s=%d (%s) %5.1f%%", "<k>", 12, "&", 99.5); },
         "&lt;k&gt;=12 (&amp;)  99.5%"},
        {"a long width", [] { HtmlPrintfEscaped("[%40d]", 1); }, printf("[%40d]", 1)},
        {"no conversion: the format alone", [] { HtmlPrintfEscaped("plain"); }, "plain"},
    };
    HtmlEscapeMalloc = [](size_t) -> void * { return nullptr; };
    HtmlEscapeRealloc = [](void *, size_t) -> void * { return nullptr; };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        EXPECT_EQ(Written(), c.expected);
    }
    HtmlEscapeMalloc = std::malloc;
    HtmlEscapeRealloc = std::realloc;
}

// What printf leaves undefined or dangerous: nothing is stored through "%n",
// a format that numbers its arguments is not written, and a '%' that starts
// no conversion stays as it is.
TEST_F(WriteEscaped, FormatRefusesWhatPrintfWouldDoUnsafely) {
    int stored = -1;
    HtmlPrintfEscaped("ab%ncd", &stored);
    EXPECT_EQ(Written(), "abcd");
    EXPECT_EQ(stored, -1);
    HtmlPrintfEscaped("[%2$s %1$s]", "a", "<b>");
    EXPECT_EQ(Written(), "");
    // Built at run time, so that the format check does not see them.
    std::string unfinished = "50%, and %";
    HtmlPrintfEscaped(unfinished.c_str(), "unused");
    EXPECT_EQ(Written(), "50%, and %");
}

} // namespace
