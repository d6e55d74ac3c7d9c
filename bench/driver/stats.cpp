#include "stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

Figure Median(std::vector<double> values) {
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Figure MedianOf(const std::vector<Figure> &values) {
    std::vector<double> present;
    for (const Figure &value : values) {
        if (value)
            present.push_back(*value);
    }
    return Median(present);
}

Figure Mean(const std::vector<double> &values) {
    if (values.empty())
        return std::nullopt;
    double sum = 0;
    for (double value : values)
        sum += value;
    return sum / static_cast<double>(values.size());
}

Figure Ratio(Figure a, Figure b) {
    if (!a || !b || !(*b > 0))
        return std::nullopt;
    return *a / *b;
}

Figure PairedRatio(const std::vector<Figure> &first, const std::vector<Figure> &second) {
    std::vector<Figure> ratios;
    for (size_t i = 0; i < first.size() && i < second.size(); ++i)
        ratios.push_back(Ratio(first[i], second[i]));
    return MedianOf(ratios);
}

std::string Fixed(Figure value, int digits) {
    if (!value || !std::isfinite(*value))
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, *value);
    // No "-0.00".
    if (text[0] == '-' && std::strtod(text, nullptr) == 0)
        return text + 1;
    return text;
}

std::string Verdict(Figure value, Target target, int digits) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", target.limit);
    std::string head = std::string(target.bound == Target::AtLeast ? ">= " : "<= ") + limit;
    std::string shown = Fixed(value, digits);
    if (shown == "-")
        return head + " not available";
    double figure = std::strtod(shown.c_str(), nullptr);
    bool met = target.bound == Target::AtLeast ? figure >= target.limit : figure <= target.limit;
    return head + (met ? " met" : " MISSED");
}

std::string Grouped(long long count) {
    std::string digits = std::to_string(count < 0 ? -count : count);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return count < 0 ? "-" + out : out;
}
