// SPDX-License-Identifier: MIT
#include "TextBoxMouse.h"

#include "TextBox.h"
#include "TextBoxEditor.h"
#include "TextBoxGeometry.h"
#include "TextBoxInputMethod.h"
#include "TextSteps.h"

#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>

#include <algorithm>

namespace wrenlow {

// Turns mouse events into cursor moves, selections and insertions. A press places the cursor
// through the geometry's hit test and leaves an anchor, moves select from that anchor, and a
// release clears it and offers the selection to the X selection. Returning false leaves the event
// to the caller, mostly because the box does not draw itself; middle-button pastes and drops can
// be taken for an ordinary box too.
TextBoxMouse::TextBoxMouse(TextBox& box, const TextBoxGeometry& geometry, TextBoxEditor& editor,
                           TextBoxInputMethod& inputMethod)
    : m_box(box), m_geometry(geometry), m_editor(editor), m_inputMethod(inputMethod)
{
}

bool TextBoxMouse::press(QMouseEvent* event)
{
    if (!m_box.drawsItself() || event->button() != Qt::LeftButton)
        return false;
    m_box.setFocus(Qt::MouseFocusReason);
    // Composed text is dealt with first, so the click is turned into a position in the text as it
    // then stands.
    m_inputMethod.commitPreedit();
    const int at = m_geometry.positionAt(event->position().toPoint().x());
    const bool extend = event->modifiers().testFlag(Qt::ShiftModifier);
    m_editor.moveTo(at, extend);
    // After a Shift click the anchor is the end away from the click: with 5 to 12 selected, a
    // click at 5 anchors at 12 and a click at 12 anchors at 5.
    m_dragAnchor = extend && m_box.hasSelectedText()
        ? (at == m_box.selectionStart() ? m_box.selectionEnd() : m_box.selectionStart())
        : at;
    m_box.update();
    return true;
}

bool TextBoxMouse::move(QMouseEvent* event)
{
    if (!m_box.drawsItself())
        return false;
    // A double click sets no anchor, so moving before its release leaves the word selected.
    if (m_dragAnchor >= 0 && event->buttons().testFlag(Qt::LeftButton)) {
        const int at = m_geometry.positionAt(event->position().toPoint().x());
        // Dragging left gives a negative length: anchor 10 and position 4 make setSelection(10,
        // -6).
        m_box.setSelection(m_dragAnchor, at - m_dragAnchor);
        m_box.update();
    }
    return true;
}

bool TextBoxMouse::release(QMouseEvent* event)
{
    // The middle button pastes the X selection; QLineEdit would insert it character by character.
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        // At the cursor, not where the click was, as QLineEdit does.
        if (!m_box.isReadOnly()) {
            m_box.deselect();
            m_editor.paste(QClipboard::Selection);
        }
        event->accept();
        return true;
    }
    if (!m_box.drawsItself())
        return false;
    m_dragAnchor = -1;
    if (event->button() == Qt::LeftButton && QGuiApplication::clipboard()->supportsSelection())
        m_editor.copySelection(QClipboard::Selection);
    return true;
}

bool TextBoxMouse::doubleClick(QMouseEvent* event)
{
    if (!m_box.drawsItself() || event->button() != Qt::LeftButton)
        return false;
    m_inputMethod.commitPreedit();
    const QString whole = m_box.text();
    const int at = m_geometry.positionAt(event->position().toPoint().x());
    // Stepping back from one past the click keeps a click on a word's first letter in that word:
    // in "one two", position 4 searches from 5 and finds 4, where searching from 4 would find 0.
    const int start = TextSteps::word(whole, std::min<int>(at + 1, static_cast<int>(whole.size())), -1);
    int end = TextSteps::word(whole, start, 1);
    // When no later word position is found, one grapheme is taken; in an empty box that is still
    // 0, so nothing is selected.
    if (end <= start)
        end = TextSteps::grapheme(whole, start, 1);
    m_box.setSelection(start, end - start);
    m_box.update();
    return true;
}

// An ordinary box takes a drop that keeps it within the limit as QLineEdit does.
bool TextBoxMouse::drop(QDropEvent* event)
{
    const QMimeData* dropped = event->mimeData();
    if (dropped == nullptr || !dropped->hasText() || m_box.isReadOnly()
        || (!m_box.drawsItself() && m_box.text().size() + dropped->text().size() <= TextBox::kLaidOutLimit))
        return false;
    m_box.deselect();
    const QPoint at = event->position().toPoint();
    // An ordinary box has its text laid out and can hit-test the point itself.
    m_box.setCursorPosition(m_box.drawsItself() ? m_geometry.positionAt(at.x()) : m_box.cursorPositionAt(at));
    m_box.insertText(dropped->text());
    event->acceptProposedAction();
    m_box.setFocus(Qt::MouseFocusReason);
    return true;
}

} // namespace wrenlow
