// SPDX-License-Identifier: MIT
#include "TextBoxEditor.h"

#include "TextBox.h"
#include "TextBoxGeometry.h"

#include <QGuiApplication>
#include <QScopedValueRollback>

#include <algorithm>

namespace wrenlow {

namespace {

// Edits of a long text up to this many characters each way are done in place by QLineEdit,
// which moves the tail instead of copying the text and tells assistive technology only what
// changed; its few undo commands are never used.
constexpr qsizetype kInPlaceEdit = 64;

} // namespace

TextBoxEditor::TextBoxEditor(TextBox& box, TextBoxGeometry& geometry) : m_box(box), m_geometry(geometry) {}

TextBoxEditor::~TextBoxEditor() = default;

void TextBoxEditor::forgetStep()
{
    m_step.reset();
    m_stepOpen = false;
}

void TextBoxEditor::cursorMoved()
{
    if (!m_editing)
        m_stepOpen = false;
}

void TextBoxEditor::replaceSelection(const QString& inserted, Edit kind)
{
    if (m_box.hasSelectedText())
        replace(m_box.selectionStart(), m_box.selectionLength(), inserted, kind);
    else
        replace(m_box.cursorPosition(), 0, inserted, kind);
}

void TextBoxEditor::replace(qsizetype at, qsizetype length, const QString& inserted, Edit kind)
{
    qsizetype size = m_box.text().size();
    at = std::clamp<qsizetype>(at, 0, size);
    length = std::clamp<qsizetype>(length, 0, size - at);
    if (length == 0 && inserted.isEmpty())
        return;

    EditStep* last = m_step && m_stepOpen ? m_step.get() : nullptr;
    const bool joins = last != nullptr && last->joins(at, length, inserted, kind);
    if (!joins && !m_box.drawsItself() && size - length + inserted.size() <= TextBox::kLaidOutLimit) {
        editAsLineEdit(at, length, inserted);
        return;
    }

    // A partial copy, so the text itself stays unshared for an edit in place.
    QString removed = m_box.text().mid(at, length);
    if (joins) {
        last->join(at, removed, inserted, kind);
    } else {
        auto step = std::make_unique<EditStep>();
        step->at = at;
        step->removed = std::move(removed);
        step->inserted = inserted;
        step->kind = kind;
        step->cursor = m_box.cursorPosition();
        if (m_box.hasSelectedText()) {
            step->selectionStart = m_box.selectionStart();
            step->selectionEnd = m_box.selectionEnd();
        }
        m_step = std::move(step);
    }
    removed = QString();
    apply(at, length, inserted);
    m_stepOpen = true;
}

// Selects the range, or puts the cursor at it, and deletes or inserts there as a key would.
void TextBoxEditor::editAsLineEdit(qsizetype at, qsizetype length, const QString& inserted)
{
    if (length > 0)
        m_box.setSelection(static_cast<int>(at), static_cast<int>(length));
    else {
        m_box.deselect();
        m_box.setCursorPosition(static_cast<int>(at));
    }
    if (inserted.isEmpty())
        m_box.del();
    else
        m_box.insert(inserted);
}

// Makes the change itself, without recording it.
void TextBoxEditor::apply(qsizetype at, qsizetype length, const QString& inserted)
{
    const QScopedValueRollback<bool> editing(m_editing, true);
    const qsizetype after = m_box.text().size() - length + inserted.size();
    m_geometry.view().changedFrom(at);
    if (m_box.drawsItself() && after > TextBox::kLaidOutLimit && length <= kInPlaceEdit
        && inserted.size() <= kInPlaceEdit) {
        editAsLineEdit(at, length, inserted);
    } else {
        // One change instead of one undo command and one relayout per character; the box is
        // switched before a long text arrives, so QLineEdit never lays it out.
        const QString current = m_box.text();
        QString next;
        if (at == 0 && length == current.size()) {
            // The whole text replaced: shared, not copied, as undoing a delete of all of it is.
            next = inserted;
        } else {
            next.reserve(after);
            next.append(QStringView(current).left(at));
            next.append(inserted);
            next.append(QStringView(current).mid(at + length));
        }
        if (after > TextBox::kLaidOutLimit)
            m_box.setDrawsItself(true);
        m_box.setText(next);
        m_box.setCursorPosition(static_cast<int>(at + inserted.size()));
    }
    m_box.update();
}

bool TextBoxEditor::canUndo() const
{
    if (m_box.isReadOnly())
        return false;
    if (m_step)
        return !m_step->undone;
    return !m_box.drawsItself() && m_box.isUndoAvailable();
}

bool TextBoxEditor::canRedo() const
{
    if (m_box.isReadOnly())
        return false;
    if (m_step)
        return m_step->undone;
    return !m_box.drawsItself() && m_box.isRedoAvailable();
}

void TextBoxEditor::undoStep()
{
    EditStep& step = *m_step;
    apply(step.at, step.inserted.size(), step.removed);
    if (step.selectionStart >= 0) {
        if (step.cursor == step.selectionStart)
            m_box.setSelection(step.selectionEnd, step.selectionStart - step.selectionEnd);
        else
            m_box.setSelection(step.selectionStart, step.selectionEnd - step.selectionStart);
    } else {
        m_box.setCursorPosition(step.cursor);
    }
    step.undone = true;
    m_stepOpen = false;
}

void TextBoxEditor::redoStep()
{
    EditStep& step = *m_step;
    apply(step.at, step.removed.size(), step.inserted);
    step.undone = false;
    m_stepOpen = false;
}

void TextBoxEditor::undo()
{
    if (m_step)
        undoStep();
    else
        m_box.undo();
}

void TextBoxEditor::redo()
{
    if (m_step)
        redoStep();
    else
        m_box.redo();
}

void TextBoxEditor::paste(QClipboard::Mode mode)
{
    if (m_box.isReadOnly())
        return;
    const QString pasted = QGuiApplication::clipboard()->text(mode);
    if (!pasted.isEmpty() || m_box.hasSelectedText())
        replaceSelection(pasted, Edit::Other);
}

// QLineEdit copies nothing out of a box that shows no text.
void TextBoxEditor::copySelection(QClipboard::Mode mode) const
{
    if (m_box.hasSelectedText())
        QGuiApplication::clipboard()->setText(m_box.selectedText(), mode);
}

void TextBoxEditor::moveTo(int position, bool mark)
{
    if (!mark) {
        m_box.deselect();
        m_box.setCursorPosition(position);
        return;
    }
    const int anchor = m_box.hasSelectedText()
        ? (m_box.cursorPosition() == m_box.selectionStart() ? m_box.selectionEnd() : m_box.selectionStart())
        : m_box.cursorPosition();
    m_box.setSelection(anchor, position - anchor);
}

} // namespace wrenlow
