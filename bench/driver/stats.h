/*
 * The bench's figures: medians over rounds, the median of per-round ratios
 * of two programs that ran back to back, verdicts against targets, and the
 * figures as the results table shows them. A figure that could not be had
 * (a program that did not run, a round whose denominator is nothing) is
 * missing, never zero.
 */
#ifndef ORVAK_BENCH_STATS_H
#define ORVAK_BENCH_STATS_H

#include <optional>
#include <string>
#include <vector>

using Figure = std::optional<double>;

// The median of the values: the middle one, or the mean of the two middle
// ones of an even count; missing when there are none.
Figure Median(std::vector<double> values);

// The median of the present values; missing when none is.
Figure MedianOf(const std::vector<Figure> &values);

// The mean of the values; missing when there are none.
Figure Mean(const std::vector<double> &values);

// Round i of `first` and `second` ran back to back: the median over the
// rounds of first[i] / second[i]. A round where either figure is missing
// or the second is not above zero (a failed round) is left out; rounds
// beyond the shorter list have no partner and are left out too.
Figure PairedRatio(const std::vector<Figure> &first, const std::vector<Figure> &second);

// a / b, missing when either is or b is not above zero.
Figure Ratio(Figure a, Figure b);

struct Target {
    enum Bound { AtLeast, AtMost } bound;
    double limit;
};

// ">= 0.9 met", "<= 1.2 MISSED", or ">= 4 not available" for a missing
// figure. The figure as the table shows it (rounded to `digits` decimals)
// decides, so that a verdict never contradicts the figure beside it; a
// figure exactly at the limit meets it.
std::string Verdict(Figure value, Target target, int digits = 2);

// The figure with `digits` decimals, or "-" when it is missing.
std::string Fixed(Figure value, int digits);

// A count with thousands separated by commas: 1000000 as "1,000,000".
std::string Grouped(long long count);

#endif
