// SPDX-License-Identifier: MIT
#include "TextBoxKeys.h"

#include "TextBox.h"
#include "TextBoxEditor.h"
#include "TextBoxGeometry.h"
#include "TextBoxInputMethod.h"
#include "TextBoxPainter.h"
#include "TextSteps.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace wrenlow {

using Edit = TextBoxEditor::Edit;

TextBoxKeys::TextBoxKeys(TextBox& box, const TextBoxGeometry& geometry, TextBoxEditor& editor,
                         TextBoxInputMethod& inputMethod, TextBoxPainter& painter)
    : m_box(box), m_geometry(geometry), m_editor(editor), m_inputMethod(inputMethod), m_painter(painter)
{
}

void TextBoxKeys::press(QKeyEvent* event, const std::function<void()>& lineEdit)
{
    if (event == QKeySequence::Paste) {
        m_editor.paste(QClipboard::Clipboard);
        event->accept();
        return;
    }
    // The step of an edit past the limit is undone here in an ordinary box too.
    if (m_editor.hasStep() && !m_box.isReadOnly() && (event == QKeySequence::Undo || event == QKeySequence::Redo)) {
        if (event == QKeySequence::Undo && m_editor.canUndo())
            m_editor.undoStep();
        else if (event == QKeySequence::Redo && m_editor.canRedo())
            m_editor.redoStep();
        event->accept();
        return;
    }
    if (!m_box.drawsItself()) {
        // Typing past the limit is one step, and so is the rest of a run of typing or deleting
        // that an edit of a long text started here.
        const bool continues = m_editor.stepContinues() && !m_box.hasSelectedText()
            && (TextSteps::typesText(event) || event == QKeySequence::Delete
                || (event->key() == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier));
        if (!m_box.isReadOnly() && TextSteps::typesText(event)
            && m_box.text().size() - m_box.selectionLength() + event->text().size() > TextBox::kLaidOutLimit) {
            m_editor.replaceSelection(event->text(), Edit::Typing);
            event->accept();
            return;
        }
        if (!m_box.isReadOnly() && continues && editsLongText(event)) {
            event->accept();
            return;
        }
        lineEdit();
        return;
    }
    if (!editsLongText(event)) {
        lineEdit();
        // QLineEdit offers a selection made by keys as the X selection, but not from a box
        // that shows no text.
        if (event->isAccepted() && QGuiApplication::clipboard()->supportsSelection())
            m_editor.copySelection(QClipboard::Selection);
        return;
    }
    event->accept();
    if (QGuiApplication::clipboard()->supportsSelection())
        m_editor.copySelection(QClipboard::Selection);
    // As QLineEdit: the box takes the direction of its text after each key it handles.
    const Qt::LayoutDirection direction = m_geometry.rightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    if (m_box.layoutDirection() != direction)
        m_box.setLayoutDirection(direction);
    m_painter.restartBlink();
    m_box.update();
}

void TextBoxKeys::moveTo(int position, bool mark)
{
    m_inputMethod.commitPreedit();
    m_editor.moveTo(position, mark);
}

// QLineEdit moves and deletes by its layout, which is empty past the limit, and copies nothing
// from a box that shows no text: these keys are done on the text itself. False for keys left
// to QLineEdit, which handles Home, End, Select All and the rest without a layout.
bool TextBoxKeys::editsLongText(QKeyEvent* event)
{
    const int cursor = m_box.cursorPosition();
    const bool writable = !m_box.isReadOnly();
    // Forward in the text is to the left in right-to-left text, as in QLineEdit.
    const int right = m_geometry.rightToLeft() ? -1 : 1;
    auto selectOrStep = [&](int to) {
        if (!m_box.hasSelectedText())
            m_box.setSelection(cursor, to - cursor);
    };
    auto deleteSelection = [&] { m_editor.replaceSelection(QString(), Edit::Selection); };
    if (event == QKeySequence::Undo || event == QKeySequence::Redo) {
        // Nothing to undo: QLineEdit would clear a box that shows no text.
    } else if (event == QKeySequence::Copy) {
        m_editor.copySelection(QClipboard::Clipboard);
    } else if (event == QKeySequence::Cut) {
        if (writable && m_box.hasSelectedText()) {
            m_editor.copySelection(QClipboard::Clipboard);
            deleteSelection();
        }
    } else if (event == QKeySequence::DeleteEndOfLine || event == QKeySequence::DeleteCompleteLine) {
        if (writable) {
            if (event == QKeySequence::DeleteEndOfLine)
                m_box.setSelection(cursor, static_cast<int>(m_box.text().size()) - cursor);
            else
                m_box.selectAll();
            m_editor.copySelection(QClipboard::Clipboard);
            deleteSelection();
        }
    } else if (event == QKeySequence::MoveToNextChar || event == QKeySequence::MoveToPreviousChar) {
        const int step = event == QKeySequence::MoveToNextChar ? right : -right;
        if (m_box.hasSelectedText() && TextSteps::arrowsCollapseSelection())
            moveTo(step > 0 ? m_box.selectionEnd() : m_box.selectionStart(), false);
        else
            moveTo(TextSteps::grapheme(m_box.text(), cursor, step), false);
    } else if (event == QKeySequence::SelectNextChar || event == QKeySequence::SelectPreviousChar) {
        moveTo(TextSteps::grapheme(m_box.text(), cursor, event == QKeySequence::SelectNextChar ? right : -right), true);
    } else if (event == QKeySequence::MoveToNextWord || event == QKeySequence::SelectNextWord) {
        moveTo(TextSteps::word(m_box.text(), cursor, right), event == QKeySequence::SelectNextWord);
    } else if (event == QKeySequence::MoveToPreviousWord || event == QKeySequence::SelectPreviousWord) {
        moveTo(TextSteps::word(m_box.text(), cursor, -right), event == QKeySequence::SelectPreviousWord);
    } else if (event == QKeySequence::Delete) {
        if (writable && m_box.hasSelectedText())
            deleteSelection();
        else if (writable)
            m_editor.replace(cursor, TextSteps::grapheme(m_box.text(), cursor, 1) - cursor, QString(), Edit::Delete);
    } else if (event == QKeySequence::DeleteEndOfWord || event == QKeySequence::DeleteStartOfWord) {
        if (writable) {
            selectOrStep(TextSteps::word(m_box.text(), cursor, event == QKeySequence::DeleteEndOfWord ? 1 : -1));
            deleteSelection();
        }
    } else if (event->key() == Qt::Key_Backspace) {
        if (!writable) {
        } else if (event->modifiers().testFlag(Qt::ControlModifier)) {
            selectOrStep(TextSteps::word(m_box.text(), cursor, -1));
            deleteSelection();
        } else if (m_box.hasSelectedText()) {
            deleteSelection();
        } else if (cursor > 0) {
            // One code point, as QLineEdit: a letter's marks go one by one.
            const QString near = m_box.text().mid(cursor - 2, 2);
            const bool pair = cursor > 1 && near.at(1).isLowSurrogate() && near.at(0).isHighSurrogate();
            m_editor.replace(cursor - (pair ? 2 : 1), pair ? 2 : 1, QString(), Edit::Backspace);
        }
    } else if (writable && TextSteps::typesText(event)) {
        m_editor.replaceSelection(event->text(), Edit::Typing);
    } else {
        return false;
    }
    return true;
}

} // namespace wrenlow
