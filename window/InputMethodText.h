// SPDX-License-Identifier: MIT
#pragma once

#include "StretchView.h"

#include <QString>
#include <QVariant>

#include <optional>

class QInputMethodEvent;

namespace wrenlow {

// What an input method is shown of a long text: a window around the cursor, where QLineEdit
// hands over all of it on every query. Plenty of context for any input method, and a query
// that costs nothing.
struct InputMethodText {
    static constexpr qsizetype kReach = 1024;

    qsizetype first = 0;
    qsizetype end = 0;

    // The window around `cursor`, never splitting a surrogate pair.
    static InputMethodText around(const QString& whole, qsizetype cursor);
    // Where `offset` lies in what the input method is shown.
    int positionOf(qsizetype offset) const;

    struct Selection {
        qsizetype start;
        qsizetype end;
    };
    // QLineEdit's answer to a query about the text, from the window; none for a query about
    // anything else.
    std::optional<QVariant> answer(Qt::InputMethodQuery query, const QString& whole, qsizetype cursor, qsizetype anchor,
                                   std::optional<Selection> selection) const;

    // What the event composes, as the stretch view draws it.
    static StretchView::Preedit preeditOf(const QInputMethodEvent* event);
};

} // namespace wrenlow
