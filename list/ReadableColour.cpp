// SPDX-License-Identifier: MIT
#include "ReadableColour.h"

#include <algorithm>
#include <cmath>

namespace wrenlow {

namespace {

// Measures how far apart two colours stand and moves one towards black or white until that is
// enough. linear() undoes the sRGB curve of a channel from 0 to 255, and luminance() weighs the
// three results into 0 to 1. readableOn() tests each candidate with contrast().
double linear(int channel)
{
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

double luminance(const QColor& colour)
{
    return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) + 0.0722 * linear(colour.blue());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& wanted, const QColor& background, double aimed)
{
    if (contrast(wanted, background) >= aimed)
        return wanted;
    const QColor extreme =
        contrast(Qt::black, background) >= contrast(Qt::white, background) ? QColor(Qt::black) : QColor(Qt::white);
    constexpr int kSteps = 20;
    // Smallest shift first, to stay near the wanted colour: a channel of 200 going to black tries
    // 190, then 180.
    for (int step = 1; step < kSteps; ++step) {
        const auto mix = [step](int from, int to) { return from + (to - from) * step / kSteps; };
        const QColor mixed(mix(wanted.red(), extreme.red()), mix(wanted.green(), extreme.green()),
                           mix(wanted.blue(), extreme.blue()));
        if (contrast(mixed, background) >= aimed)
            return mixed;
    }
    // Returned untested; the better of black and white reaches at least 4.5:1 on any background.
    return extreme;
}

} // namespace wrenlow
