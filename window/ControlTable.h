// SPDX-License-Identifier: MIT
#pragma once

#include <QRect>
#include <QStringView>

#include <span>
#include <vector>

class QFont;
class QWidget;

namespace wrenlow {

// The window's design as data: every control with its place in twips, its text, enabled flag
// and tab index, and the one routine that makes a form from it.
class ControlTable {
public:
    enum class Kind { ListBox, Frame, Label, TextBox, PushButton };

    struct Control {
        QStringView name;
        Kind kind;
        QStringView parent; // empty: the window itself
        int left;
        int top;
        int width;
        int height;
        QStringView text;
        bool enabled;
        int tabIndex;
    };

    // A label that names a text box, for the keyboard and for screen readers.
    struct Caption {
        QStringView label;
        QStringView control;
    };

    // 15 twips make one pixel at 96 dots per inch, which Qt's logical pixels stand for.
    static constexpr int kTwipsPerPixel = 15;
    static constexpr int kClientWidth = 5460;
    static constexpr int kClientHeight = 3705;
    static constexpr QStringView kCaption = u"Wrenlow";

    static std::span<const Control> controls();
    // The controls by tab index: the order the keyboard visits them in.
    static std::vector<const Control*> inTabOrder();
    // A control's place in logical pixels, at `scale` times the design's size.
    static QRect pixels(const Control& control, qreal scale = 1.0);
    // 1 for the design's font or a smaller one; for a larger desktop font, how much larger.
    static qreal scaleFor(const QFont& desktop);

    // Makes every control of the table on `form`, sets the form's caption and client size, the
    // tab order and the accessible names, and picks a font in which every fixed text fits.
    static void build(QWidget* form);
};

} // namespace wrenlow
