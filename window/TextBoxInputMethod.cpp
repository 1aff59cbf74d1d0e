// SPDX-License-Identifier: MIT
#include "TextBoxInputMethod.h"

#include "InputMethodText.h"
#include "TextBox.h"
#include "TextBoxEditor.h"
#include "TextBoxGeometry.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QScopedValueRollback>

#include <algorithm>

namespace wrenlow {

using Edit = TextBoxEditor::Edit;

// Carries an input method's events into the box and answers its queries, by one of two paths that
// drawsItself() picks. In an ordinary box compose() lets QLineEdit handle the event and then
// copies the preedit into the geometry's view. Past the limit composeLongText() edits the text
// through the editor, and that view holds the only preedit. Both paths run with m_composingHere
// set, so that cursorMoved() can tell the input method's own cursor moves from others.
TextBoxInputMethod::TextBoxInputMethod(TextBox& box, TextBoxGeometry& geometry, TextBoxEditor& editor)
    : m_box(box), m_geometry(geometry), m_editor(editor)
{
}

void TextBoxInputMethod::cursorMoved()
{
    // QLineEdit commits what is composed when the cursor moves other than by the input method.
    if (!m_box.drawsItself() && !m_composingHere && m_geometry.composing()) {
        m_geometry.view().setPreedit({});
        m_geometry.wholeChanged();
    }
    // The composed text moves with the cursor; without it the layout does not change.
    if (!m_box.drawsItself() && m_geometry.composing())
        m_geometry.wholeChanged();
}

// Past the limit the preedit is dropped, not committed: it was never part of the text, so only a
// repaint is needed.
void TextBoxInputMethod::focusLost()
{
    if (m_box.drawsItself() && m_geometry.composing()) {
        m_geometry.view().setPreedit({});
        m_box.update();
    }
}

void TextBoxInputMethod::commitPreedit()
{
    if (!m_box.drawsItself() || !m_geometry.composing())
        return;
    // The commit may come back through compose() before this returns. A preedit still there
    // afterwards is discarded, so the caller can move the cursor with nothing composed.
    QGuiApplication::inputMethod()->commit();
    if (m_geometry.composing()) {
        m_geometry.view().setPreedit({});
        m_box.update();
    }
}

void TextBoxInputMethod::compose(QInputMethodEvent* event, const std::function<void()>& lineEdit)
{
    const QScopedValueRollback<bool> composingHere(m_composingHere, true);
    if (!m_box.drawsItself()) {
        lineEdit();
        // Copied after QLineEdit has run, since cursor moves during its handling concern the old
        // preedit. A read-only box takes no new one.
        if (!m_box.isReadOnly())
            m_geometry.view().setPreedit(InputMethodText::preeditOf(event));
        m_geometry.wholeChanged();
        return;
    }
    composeLongText(event);
}

// QLineEdit's handling, on the text itself.
void TextBoxInputMethod::composeLongText(QInputMethodEvent* event)
{
    if (m_box.isReadOnly()) {
        event->ignore();
        return;
    }
    const QString commit = event->commitString();
    // An event that commits and replaces nothing and repeats the same preedit is no input, so it
    // leaves the selection alone.
    const bool input = !commit.isEmpty() || event->preeditString() != m_geometry.view().preedit().text
        || event->replacementLength() > 0;
    if (input && m_box.hasSelectedText())
        m_editor.replaceSelection(QString(), Edit::Selection);
    const qsizetype cursor = m_box.cursorPosition();
    qsizetype after = cursor;
    // Where the cursor belongs once text before it is replaced. With the cursor at 10, start -3,
    // length 2 and no commit, 7 and 8 go and one character stays between: 10 - min(3, 2) = 8.
    if (event->replacementStart() <= 0)
        after += commit.size() - std::min(-event->replacementStart(), event->replacementLength());
    if (event->replacementLength() > 0 || !commit.isEmpty())
        m_editor.replace(std::max<qsizetype>(0, cursor + event->replacementStart()), event->replacementLength(), commit,
                         Edit::Typing);
    if (commit.isEmpty() && m_box.drawsItself() && after != m_box.cursorPosition())
        m_box.setCursorPosition(static_cast<int>(std::clamp<qsizetype>(after, 0, m_box.text().size())));

    // Taken after the edit, because the attributes refer to the text as it now stands.
    const InputMethodText window = InputMethodText::around(m_box.text(), m_box.cursorPosition());
    const int size = static_cast<int>(m_box.text().size());
    for (const QInputMethodEvent::Attribute& a : event->attributes()) {
        if (a.type == QInputMethodEvent::Selection) {
            // Positions in what inputMethodQuery showed of the text.
            const int start = std::clamp(static_cast<int>(window.first) + a.start, 0, size);
            // Clamping cuts a selection at the text's end: start 12 and length 20 in a window from
            // 5000, with size 5020, select 5012 to 5020.
            const int end = std::clamp(start + a.length, 0, size);
            if (a.length != 0)
                m_box.setSelection(start, end - start);
            else
                m_box.setCursorPosition(start);
        }
    }
    // Asked again, as the edit above may have shortened the text to one QLineEdit draws.
    if (m_box.drawsItself())
        m_geometry.view().setPreedit(InputMethodText::preeditOf(event));
    m_box.update();
    m_box.updateMicroFocus();
}

// QLineEdit's answers, from the stretch in view.
QVariant TextBoxInputMethod::query(Qt::InputMethodQuery query, const QVariant& argument) const
{
    if (!m_box.drawsItself())
        return m_box.QLineEdit::inputMethodQuery(query, argument);
    const QString whole = m_box.text();
    const qsizetype cursor = m_box.cursorPosition();
    const InputMethodText window = InputMethodText::around(whole, cursor);
    // The selection's end away from the cursor: for 3 to 8 with the cursor at 3, it is 8.
    const qsizetype anchor = !m_box.hasSelectedText() ? cursor
        : cursor == m_box.selectionStart()            ? m_box.selectionEnd()
                                                      : m_box.selectionStart();
    const StretchView& view = m_geometry.view();
    switch (query) {
    case Qt::ImCursorRectangle:
        m_geometry.place();
        return m_geometry.imRect(view.layoutCursor());
    case Qt::ImAnchorRectangle:
        m_geometry.place();
        // An anchor outside the stretch has no place in its layout, so the cursor's rectangle
        // stands in.
        if (anchor < view.first() || anchor > view.end())
            return m_geometry.imRect(view.layoutCursor());
        return m_geometry.imRect(view.layoutPosition(anchor));
    case Qt::ImCursorPosition:
        // Without a point the query asks for the cursor itself, which window.answer() handles
        // below.
        if (const QPointF point = argument.toPointF(); !point.isNull())
            return window.positionOf(m_geometry.positionAt(qRound(point.x())));
        break;
    default:
        break;
    }
    std::optional<InputMethodText::Selection> selection;
    if (m_box.hasSelectedText())
        selection = InputMethodText::Selection{m_box.selectionStart(), m_box.selectionEnd()};
    if (std::optional<QVariant> answer = window.answer(query, whole, cursor, anchor, selection))
        return *answer;
    return m_box.QLineEdit::inputMethodQuery(query, argument);
}

} // namespace wrenlow
