// The bench's figures: what a median, a ratio of alternating rounds and a
// verdict come to for the round counts, ties, missing figures and failed
// rounds a run produces, and how the table shows them.

#include "stats.h"
#include "table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// An absent figure equals only another absent one, so a check against it fails on every number, 0
// included.
const Figure NONE = std::nullopt;

struct MedianCase {
    const char *name;
    std::vector<double> values;
    Figure expected;
};

// The values are sorted first and an even count takes the mean of the two in the middle: 4, 1, 3,
// 2 sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5. Every expected figure is one a double holds
// exactly, which is why plain equality will do.
TEST(BenchStats, Median) {
    const MedianCase cases[] = {
        {"no values", {}, NONE},
        {"one value", {7}, 7.0},
        {"odd count, unsorted", {3, 1, 2}, 2.0},
        {"even count: mean of the middle two", {4, 1, 3, 2}, 2.5},
        {"ties at the middle", {2, 5, 2}, 2.0},
        {"even count with tied middles", {1, 3, 3, 9}, 3.0},
        {"an outlier round does not move it", {10, 11, 1000}, 11.0},
    };
    for (const MedianCase &c : cases)
        EXPECT_EQ(Median(c.values), c.expected) << c.name;
}

// Absent figures are dropped, not counted as 0: 1 and 3 remain and give 2, where a 0 in the gap
// would give 1. Mean and median are told apart by 1, 2, 6, whose mean is 3 and median 2.
TEST(BenchStats, MedianOfPresentFigures) {
    EXPECT_EQ(MedianOf({1.0, NONE, 3.0}), 2.0);
    EXPECT_EQ(MedianOf({NONE, NONE}), NONE);
    EXPECT_EQ(Mean({}), NONE);
    EXPECT_EQ(Mean({1, 2, 6}), 3.0);
}

// One figure per round on each side, matched by position; the two lists may differ in length.
struct PairedCase {
    const char *name;
    std::vector<Figure> first, second;
    Figure expected;
};

// Each round is divided first and the median taken of the quotients. 100/50, 1/1 and 10/1 give 2,
// 1 and 10, so 2, while the medians 10 and 1 would give 10. A zero is left out only as the
// divisor: 10/5 and 9/3 remain of the failed-round case and give 2.5, but 0/5 counts as 0.
TEST(BenchStats, PairedRatio) {
    const PairedCase cases[] = {
        {"odd count of rounds", {10.0, 20.0, 30.0}, {5.0, 10.0, 10.0}, 2.0},
        {"even count: mean of the middle two ratios",
         {10.0, 30.0, 40.0, 10.0},
         {10.0, 10.0, 10.0, 5.0},
         2.5},
        {"the ratio of each round, not the ratio of medians",
         {100.0, 1.0, 10.0},
         {50.0, 1.0, 1.0},
         2.0},
        {"a failed round (nothing served) is left out", {10.0, 20.0, 9.0}, {5.0, 0.0, 3.0}, 2.5},
        {"a missing figure of either side is left out", {10.0, NONE, 9.0}, {5.0, 4.0, NONE}, 2.0},
        {"every round failed", {1.0, 2.0}, {0.0, NONE}, NONE},
        {"no rounds", {}, {}, NONE},
        {"rounds without a partner are left out", {4.0, 6.0, 1000.0}, {2.0, 3.0}, 2.0},
        {"a numerator of nothing is a ratio of 0", {0.0}, {5.0}, 0.0},
    };
    for (const PairedCase &c : cases)
        EXPECT_EQ(PairedRatio(c.first, c.second), c.expected) << c.name;
}

struct VerdictCase {
    const char *name;
    Figure value;
    Target target;
    const char *expected;
};

// The value is judged as shown, with two decimals, while the limit keeps its own: 0.8951 becomes
// 0.90 and meets 0.9, but 0.769 becomes 0.77 and misses a limit of 0.769. An absent value and a
// NaN are reported as not available, so neither can pass for a miss.
TEST(BenchStats, Verdict) {
    const VerdictCase cases[] = {
        {"above an at-least target", 1.5, {Target::AtLeast, 1.3}, ">= 1.3 met"},
        {"exactly at an at-least target", 0.9, {Target::AtLeast, 0.9}, ">= 0.9 met"},
        {"below an at-least target", 0.89, {Target::AtLeast, 0.9}, ">= 0.9 MISSED"},
        {"below, but shown at the limit", 0.8951, {Target::AtLeast, 0.9}, ">= 0.9 met"},
        {"below, shown below the limit", 0.8949, {Target::AtLeast, 0.9}, ">= 0.9 MISSED"},
        {"exactly at an at-most target", 1.2, {Target::AtMost, 1.2}, "<= 1.2 met"},
        {"above an at-most target", 1.21, {Target::AtMost, 1.2}, "<= 1.2 MISSED"},
        {"at most 1/1.3: 0.769 is shown as 0.77",
         0.769,
         {Target::AtMost, 0.769},
         "<= 0.769 MISSED"},
        {"at most 1/1.3: shown as 0.76", 0.764, {Target::AtMost, 0.769}, "<= 0.769 met"},
        {"whole-number limits", 4.0, {Target::AtLeast, 4}, ">= 4 met"},
        {"a missing figure", NONE, {Target::AtLeast, 10}, ">= 10 not available"},
        {"a figure that is no number", std::nan(""), {Target::AtMost, 1}, "<= 1 not available"},
    };
    for (const VerdictCase &c : cases)
        EXPECT_EQ(Verdict(c.value, c.target), c.expected) << c.name;
}

TEST(BenchStats, Figures) {
    EXPECT_EQ(Fixed(2.345, 1), "2.3");
    EXPECT_EQ(Fixed(17478.4, 0), "17478");
    EXPECT_EQ(Fixed(0.0301, 3), "0.030");
    // A small negative that rounds to zero loses its sign, which printf alone would keep as -0.00.
    EXPECT_EQ(Fixed(-0.001, 2), "0.00");
    EXPECT_EQ(Fixed(NONE, 2), "-");
    EXPECT_EQ(Ratio(3.0, 2.0), 1.5);
    // A divisor of 0 gives an absent figure, not infinity.
    EXPECT_EQ(Ratio(3.0, 0.0), NONE);
    EXPECT_EQ(Ratio(NONE, 2.0), NONE);
    // These sit at the edges of grouping: 999 takes no comma, 1000 the first one, 100000 none in
    // front, and the minus sign of -1234 does not count as a digit.
    const std::pair<long long, const char *> grouped[] = {{0, "0"},
                                                          {999, "999"},
                                                          {1000, "1,000"},
                                                          {100000, "100,000"},
                                                          {1000000, "1,000,000"},
                                                          {-1234, "-1,234"}};
    for (const auto &g : grouped)
        EXPECT_EQ(Grouped(g.first), g.second) << g.first;
}

// Each column is as wide as its widest cell, header or not: "1,000" makes the first one 5 wide, so
// its rule has 7 dashes with the blanks at both sides. A row with too few cells is filled up with
// "-".
TEST(BenchStats, TableAsMarkdown) {
    Table table({"Rows", "Program"});
    table.Add({"100", "orvak3 persistent"});
    table.Add({"1,000"});
    EXPECT_EQ(table.Markdown(), "| Rows  | Program           |\n"
                                "|-------|-------------------|\n"
                                "| 100   | orvak3 persistent |\n"
                                "| 1,000 | -                 |\n");
}

} // namespace
