// SPDX-License-Identifier: MIT
#pragma once

#include "StretchView.h"

#include <QRect>

#include <memory>
#include <optional>

class QTextLayout;

namespace wrenlow {

class TextBox;

// Where a TextBox's text is drawn, as QLineEdit would draw it: the rectangles the text sits in,
// the stretch in view past the limit, the rectangles of characters, and the hit test back.
class TextBoxGeometry {
public:
    struct Rects {
        QRect contents;
        QRect line;
    };

    explicit TextBoxGeometry(const TextBox& box);
    ~TextBoxGeometry();

    // The stretch in view and the text composed at the cursor; kept for an ordinary box too.
    StretchView& view() const { return m_view; }
    bool composing() const { return !m_view.preedit().text.isEmpty(); }

    // The text, or the composed text's place in it, changed: what was laid out whole is stale.
    void textChanged();
    void wholeChanged() { m_wholeLayout.reset(); }
    void setFont(const QFont& font);

    bool rightToLeft() const;
    bool laidOutRightToLeft() const;

    // Lays out the stretch around the cursor, for what follows to read.
    void place() const;
    Rects rects() const;
    QRect characterRect(int offset) const;
    int offsetAt(const QPoint& point) const;
    // Past the limit: the cursor position nearest to `x`.
    int positionAt(int x) const;
    // QLineEdit's cursor rectangle at a position in the stretch's layout.
    QRect imRect(int layoutPosition) const;

private:
    QRect contentsOfText() const;
    // Past the limit, of the stretch as last placed.
    int lineHeight() const;
    const QTextLayout& wholeLayout() const;

    const TextBox& m_box;
    mutable StretchView m_view;
    // The whole text laid out as QLineEdit lays it out, for the rectangles of its characters.
    mutable std::unique_ptr<QTextLayout> m_wholeLayout;
    mutable std::optional<bool> m_rightToLeft;
    // What lineHeight() measured last, and its ink's height.
    mutable QString m_measured;
    mutable int m_measuredHeight = 0;
};

} // namespace wrenlow
