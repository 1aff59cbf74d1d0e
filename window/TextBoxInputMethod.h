// SPDX-License-Identifier: MIT
#pragma once

#include <QVariant>

#include <functional>

class QInputMethodEvent;

namespace wrenlow {

class TextBox;
class TextBoxEditor;
class TextBoxGeometry;

// A TextBox's side of an input method. An ordinary box composes through QLineEdit and keeps a
// copy of what is composed, to tell where QLineEdit draws its characters. Past the limit the
// composed text is drawn at the cursor by the box, what is committed is one edit, and queries
// are answered from a window around the cursor.
class TextBoxInputMethod {
public:
    TextBoxInputMethod(TextBox& box, TextBoxGeometry& geometry, TextBoxEditor& editor);

    // `lineEdit` is QLineEdit's own handling of the event.
    void compose(QInputMethodEvent* event, const std::function<void()>& lineEdit);
    QVariant query(Qt::InputMethodQuery query, const QVariant& argument) const;
    // Past the limit, ends what is composed, as QLineEdit does before the cursor moves.
    void commitPreedit();
    void cursorMoved();
    void focusLost();

private:
    void composeLongText(QInputMethodEvent* event);

    TextBox& m_box;
    TextBoxGeometry& m_geometry;
    TextBoxEditor& m_editor;
    bool m_composingHere = false;
};

} // namespace wrenlow
