// SPDX-License-Identifier: MIT
#include "Figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace wrenlow::bench {

// Boils samples down to a median and turns figures into table text. NaN carries "no figure"
// through: an empty sample yields it, and fmt(), and with it us() and ms(), and count() print it
// as a dash.
double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string fmt(const char* format, double value)
{
    if (std::isnan(value))
        return "–";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string count(double value)
{
    if (std::isnan(value))
        return "–";
    const long long whole = std::llround(value);
    const std::string digits = std::to_string(whole < 0 ? -whole : whole);
    std::string out = whole < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where a multiple of three digits remains: 1234567 gets one before the 2 and
        // one before the 5.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string us(double ns)
{
    return fmt("%.0f µs", ns / 1e3);
}
std::string ms(double ns)
{
    return fmt("%.1f ms", ns / 1e6);
}

} // namespace wrenlow::bench
