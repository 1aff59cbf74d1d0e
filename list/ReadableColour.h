// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>

namespace wrenlow {

// Relative luminance and contrast ratio as the accessibility guidelines define them: text needs
// 4.5:1 against its background, the parts of a control that show its state 3:1.
double luminance(const QColor& colour);
double contrast(const QColor& a, const QColor& b);

// The colour itself where it stands `aimed`:1 apart from the background, else the nearest mix
// of it with black or white (whichever stands out more there) that does: a palette of the
// user's own may pair any two colours.
QColor readableOn(const QColor& wanted, const QColor& background, double aimed);

} // namespace wrenlow
