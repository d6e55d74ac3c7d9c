// Table markup, byte for byte.

#include "page_output.h"

#include <climits>
#include <string>

namespace {

using Tables = PageOutput;

TEST_F(Tables, BeginTableWidthsAndValues) {
    struct Case {
        // The sign of the width picks the unit: from 0 up it is a percentage, below 0 a count of
        // pixels written without the minus.
        int width, border, spacing, padding;
        const char *expected;
    };
    // 90 gives "90%" and -400 gives "400". INT_MIN has no positive counterpart in a 32-bit int, so
    // its 2147483648 needs a wider or unsigned type. The other three numbers are written as they
    // come, negative ones included.
    const Case cases[] = {
        {90, 2, 2, 2, "<TABLE WIDTH=\"90%\" BORDER=\"2\" CELLSPACING=\"2\" CELLPADDING=\"2\">\n"},
        {-400, 0, 1, 3, "<TABLE WIDTH=\"400\" BORDER=\"0\" CELLSPACING=\"1\" CELLPADDING=\"3\">\n"},
        {0, -1, -2, -3,
         "<TABLE WIDTH=\"0%\" BORDER=\"-1\" CELLSPACING=\"-2\" CELLPADDING=\"-3\">\n"},
        {INT_MIN, 0, 0, 0,
         "<TABLE WIDTH=\"2147483648\" BORDER=\"0\" CELLSPACING=\"0\" CELLPADDING=\"0\">\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        HtmlBeginTable(c.width, c.border, c.spacing, c.padding);
        EXPECT_EQ(Written(), c.expected);
    }
}

TEST_F(Tables, BeginCellAttributes) {
    struct Case {
        // Here a width of 0 drops the attribute, unlike in HtmlBeginTable(). The align codes run
        // from 1 to 3 and the valign codes from 1 to 4; for nowrap and header a value other than 0
        // counts as set, as 7 and -3 show.
        int width, align, valign, nowrap, header;
        const char *expected;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, "<TD>\n"},
        {35, 1, 2, 0, 1, "<TH WIDTH=\"35%\" ALIGN=\"LEFT\" VALIGN=\"CENTER\">\n"},
        {-120, 3, 4, 1, 0, "<TD WIDTH=\"120\" ALIGN=\"RIGHT\" VALIGN=\"BASELINE\" NOWRAP>\n"},
        {0, 2, 1, 7, -3, "<TH ALIGN=\"CENTER\" VALIGN=\"TOP\" NOWRAP>\n"},
        {0, 0, 3, 0, 0, "<TD VALIGN=\"BOTTOM\">\n"},
        {0, 4, 5, 0, 0, "<TD>\n"}, // codes outside the tables leave the attribute out
        {0, -1, -1, 0, 0, "<TD>\n"},
        // Each of these differs from the one before in one argument only.
        {0, 0, 0, 0, 1, "<TH>\n"},
        {0, 0, 0, 1, 1, "<TH NOWRAP>\n"},
        {0, 0, 1, 1, 1, "<TH VALIGN=\"TOP\" NOWRAP>\n"},
        {0, 1, 1, 1, 1, "<TH ALIGN=\"LEFT\" VALIGN=\"TOP\" NOWRAP>\n"},
        {25, 1, 1, 1, 1, "<TH WIDTH=\"25%\" ALIGN=\"LEFT\" VALIGN=\"TOP\" NOWRAP>\n"},
        {25, 1, 1, 1, 0, "<TD WIDTH=\"25%\" ALIGN=\"LEFT\" VALIGN=\"TOP\" NOWRAP>\n"},
    };
    // Each cell twice, as a table's rows repeat their cells.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        // If markup were kept from the call before and reused after comparing too few arguments, a
        // row that differs in just one of them would come out wrong.
        HtmlBeginCell(c.width, c.align, c.valign, c.nowrap, c.header);
        HtmlBeginCell(c.width, c.align, c.valign, c.nowrap, c.header);
        EXPECT_EQ(Written(), std::string(c.expected) + c.expected);
    }
}

TEST_F(Tables, RowsCellEndsAndTableEnd) {
    // The opening tags bring their own line feed but the cell's text doesn't, so "h" runs straight
    // into the end tag.
    HtmlBeginRow();
    HtmlBeginCell(0, 0, 0, 0, 1);
    HtmlPrintf("h");
    HtmlEndCell();
    HtmlEndRow();
    HtmlEndTable();
    EXPECT_EQ(Written(), "<TR>\n<TH>\nh</TD>\n</TR>\n</TABLE>\n");
}

TEST(TableNames, AlignmentNameTables) {
    // The tables count from 0 and the codes of HtmlBeginCell() from 1: align code 1 is entry 0,
    // "LEFT", and valign code 4 is entry 3, "BASELINE".
    EXPECT_STREQ(HtmlAlignNames[0], "LEFT");
    EXPECT_STREQ(HtmlAlignNames[1], "CENTER");
    EXPECT_STREQ(HtmlAlignNames[2], "RIGHT");
    EXPECT_STREQ(HtmlVAlignNames[0], "TOP");
    EXPECT_STREQ(HtmlVAlignNames[1], "CENTER");
    EXPECT_STREQ(HtmlVAlignNames[2], "BOTTOM");
    EXPECT_STREQ(HtmlVAlignNames[3], "BASELINE");
}

} // namespace
