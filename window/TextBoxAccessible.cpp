// SPDX-License-Identifier: MIT
#include "TextBoxAccessible.h"

#include "TextBox.h"

#include <algorithm>

namespace wrenlow {

// Answers assistive technology's questions about a TextBox and carries out its edits, keeping no
// state of its own: each call reads or changes the live widget through box(). factory() makes the
// object when Qt asks for one, and interface_cast() then hands out its text and editing sides.
// Offsets count UTF-16 units of the whole text, however little of it is laid out. Edits select a
// range first and then go through TextBox::insertText(), so they follow the same path as a paste
// and can be undone.
TextBoxAccessible::TextBoxAccessible(TextBox* box) : QAccessibleWidget(box, QAccessible::EditableText) {}

QAccessibleInterface* TextBoxAccessible::factory(const QString& key, QObject* object)
{
    // A null answer lets Qt go on to its other factories.
    if (key != QLatin1String(TextBox::staticMetaObject.className()))
        return nullptr;
    auto* box = qobject_cast<TextBox*>(object);
    return box != nullptr ? new TextBoxAccessible(box) : nullptr;
}

TextBox* TextBoxAccessible::box() const
{
    return static_cast<TextBox*>(widget());
}

void* TextBoxAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Each base sits at its own address inside the object, so the cast to it must come before the
    // pointer turns into void*.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TextBoxAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    // A disabled box takes neither text nor the focus, whatever its policy says.
    const bool takesText = box()->isEnabled() && !box()->isReadOnly();
    state.editable = takesText;
    state.readOnly = !takesText;
    state.focusable = state.focusable && box()->isEnabled();
    state.selectableText = true;
    return state;
}

QString TextBoxAccessible::text(QAccessible::Text which) const
{
    // text() gives the stored text even under NoEcho, where the displayed text is empty.
    if (which == QAccessible::Value)
        return box()->text();
    return QAccessibleWidget::text(which);
}

void TextBoxAccessible::setText(QAccessible::Text which, const QString& text)
{
    if (which != QAccessible::Value || box()->isReadOnly()) {
        QAccessibleWidget::setText(which, text);
        return;
    }
    // QLineEdit::setText() would drop the undo history; replacing a full selection keeps the
    // change undoable.
    box()->selectAll();
    box()->insertText(text);
}

void TextBoxAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex == 0 && box()->hasSelectedText()) {
        *startOffset = box()->selectionStart();
        *endOffset = box()->selectionEnd();
    }
}

int TextBoxAccessible::selectionCount() const
{
    return box()->hasSelectedText() ? 1 : 0;
}

void TextBoxAccessible::addSelection(int startOffset, int endOffset)
{
    // The box holds a single selection, so a new one replaces it.
    setSelection(0, startOffset, endOffset);
}

void TextBoxAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        box()->deselect();
}

void TextBoxAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    const int size = static_cast<int>(box()->text().size());
    startOffset = std::clamp(startOffset, 0, size);
    endOffset = std::clamp(endOffset, 0, size);
    // A reversed range gives a negative length, which leaves the cursor at the lower end: 5 to 2
    // selects three characters with the cursor at 2.
    box()->setSelection(startOffset, endOffset - startOffset);
}

int TextBoxAccessible::cursorPosition() const
{
    return box()->cursorPosition();
}

void TextBoxAccessible::setCursorPosition(int position)
{
    box()->setCursorPosition(position);
}

QString TextBoxAccessible::text(int startOffset, int endOffset) const
{
    const QString& whole = box()->text();
    const qsizetype size = whole.size();
    const qsizetype start = std::clamp<qsizetype>(startOffset, 0, size);
    // A negative end means the end of the text: 4 to -1 of ten characters gives the last six. An
    // end before the start gives an empty string.
    const qsizetype end = endOffset < 0 ? size : std::clamp<qsizetype>(endOffset, start, size);
    return whole.mid(start, end - start);
}

int TextBoxAccessible::characterCount() const
{
    return static_cast<int>(box()->text().size());
}

QRect TextBoxAccessible::characterRect(int offset) const
{
    const QRect local = box()->characterRect(offset);
    // An invalid rectangle stays null, since mapping its corner would report a place on screen for
    // a character out of view.
    return local.isValid() ? QRect(box()->mapToGlobal(local.topLeft()), local.size()) : QRect();
}

int TextBoxAccessible::offsetAtPoint(const QPoint& point) const
{
    return box()->offsetAt(box()->mapFromGlobal(point));
}

void TextBoxAccessible::scrollToSubstring(int startIndex, int /*endIndex*/)
{
    // The view follows the cursor, so scrolling moves it and drops the selection.
    box()->setCursorPosition(startIndex);
}

QString TextBoxAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    // One run of plain text without attributes of its own.
    *startOffset = offset < 0 ? -1 : 0;
    *endOffset = offset < 0 ? -1 : characterCount();
    return QString();
}

void TextBoxAccessible::deleteText(int startOffset, int endOffset)
{
    replaceText(startOffset, endOffset, QString());
}

void TextBoxAccessible::insertText(int offset, const QString& text)
{
    replaceText(offset, offset, text);
}

void TextBoxAccessible::replaceText(int startOffset, int endOffset, const QString& text)
{
    // insertText() does not look at the read-only flag itself.
    if (box()->isReadOnly())
        return;
    setSelection(0, startOffset, endOffset);
    // An empty range selects nothing, and insertText() then inserts at the cursor, so the cursor
    // has to be there first.
    if (startOffset == endOffset)
        box()->setCursorPosition(std::clamp(startOffset, 0, characterCount()));
    box()->insertText(text);
}

} // namespace wrenlow
