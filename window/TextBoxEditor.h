// SPDX-License-Identifier: MIT
#pragma once

#include "EditStep.h"

#include <QClipboard>
#include <QString>

#include <memory>

namespace wrenlow {

class TextBox;
class TextBoxGeometry;

// Edits a TextBox's text, through QLineEdit in an ordinary box, and keeps the one undo step
// of edits past the limit.
class TextBoxEditor {
public:
    using Edit = EditStep::Kind;

    TextBoxEditor(TextBox& box, TextBoxGeometry& geometry);
    ~TextBoxEditor();

    // Whether the text changes by an edit made here, rather than set from outside.
    bool editing() const { return m_editing; }
    // The text was set from outside: QLineEdit forgets its history too.
    void forgetStep();
    void cursorMoved();

    void replace(qsizetype at, qsizetype length, const QString& inserted, Edit kind);
    void replaceSelection(const QString& inserted, Edit kind);

    bool hasStep() const { return m_step != nullptr; }
    // Whether the next edit may join the step: nothing has moved the cursor or undone it since.
    bool stepContinues() const { return m_step && m_stepOpen && !m_step->undone; }
    bool canUndo() const;
    bool canRedo() const;
    void undoStep();
    void redoStep();
    // The step if there is one, else QLineEdit's history.
    void undo();
    void redo();

    void paste(QClipboard::Mode mode);
    void copySelection(QClipboard::Mode mode) const;
    // Puts the cursor at `position`, or with `mark` moves the selection's free end there.
    void moveTo(int position, bool mark);

private:
    void apply(qsizetype at, qsizetype length, const QString& inserted);
    void editAsLineEdit(qsizetype at, qsizetype length, const QString& inserted);

    TextBox& m_box;
    TextBoxGeometry& m_geometry;
    std::unique_ptr<EditStep> m_step;
    // Whether the next edit may join m_step: nothing has moved the cursor since.
    bool m_stepOpen = false;
    bool m_editing = false;
};

} // namespace wrenlow
