// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace wrenlow {

// One undoable edit of a long text. QLineEdit records a command per character; a long text
// keeps only its last step, and the next edit joins it where QLineEdit's would: typing runs,
// Backspace runs and Delete runs are each one step, and so is typing over a selection.
struct EditStep {
    enum class Kind { Typing, Backspace, Delete, Selection, Other };

    qsizetype at = 0;
    QString removed;
    QString inserted;
    Kind kind = Kind::Other;
    // The cursor and selection before the step, restored by undoing it.
    int cursor = 0;
    int selectionStart = -1;
    int selectionEnd = -1;
    bool undone = false;

    // Whether an edit that removes `length` characters at `from` and inserts `text` continues
    // this step.
    bool joins(qsizetype from, qsizetype length, const QString& text, Kind edit) const;
    // Takes in such an edit; `gone` is what it removes.
    void join(qsizetype from, const QString& gone, const QString& text, Kind edit);
};

} // namespace wrenlow
