// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QKeyEvent;

namespace wrenlow {

// Where the cursor goes in a text too long to lay out, and QLineEdit's rules for the keys that
// move it or type.
struct TextSteps {
    // The next grapheme boundary after (direction 1) or before (-1) `from`, found in a short
    // stretch around it.
    static int grapheme(const QString& whole, int from, int direction);
    // The next word start the same way; a "word" longer than the stretch ends with it.
    static int word(const QString& whole, int from, int direction);

    // QLineEdit's test for a key that types its text.
    static bool typesText(const QKeyEvent* event);
    // Whether an arrow key ends a selection at its edge rather than moving from the cursor.
    static bool arrowsCollapseSelection();
};

} // namespace wrenlow
