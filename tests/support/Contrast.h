// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QRgb>

#include <algorithm>
#include <cmath>

namespace wrenlow::test {

// The contrast ratio of two colours as the accessibility guidelines define it, from 1 (none)
// to 21 (black on white), written out here apart from anything the program computes so that
// the tests that judge its colours do not take its word for them.
inline double relativeLuminance(QRgb colour)
{
    auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) + 0.0722 * linear(qBlue(colour));
}

inline double contrastRatio(QRgb a, QRgb b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline double contrastRatio(const QColor& a, const QColor& b)
{
    return contrastRatio(a.rgb(), b.rgb());
}

// Text needs this much against its background to be readable.
constexpr double kReadableContrast = 4.5;
// The parts of a control that show where it can be taken hold of, such as a scroll bar's thumb,
// need this much against what lies around them.
constexpr double kControlPartContrast = 3.0;

} // namespace wrenlow::test
