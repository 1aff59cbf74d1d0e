// SPDX-License-Identifier: MIT
#pragma once

class QDropEvent;
class QMouseEvent;

namespace wrenlow {

class TextBox;
class TextBoxEditor;
class TextBoxGeometry;
class TextBoxInputMethod;

// What the mouse does to a TextBox past the limit, where QLineEdit would hit-test an empty
// layout: clicks place the cursor, drags and double clicks select, the middle button pastes
// and drops insert. Each handler says whether it took the event; QLineEdit handles the rest.
class TextBoxMouse {
public:
    TextBoxMouse(TextBox& box, const TextBoxGeometry& geometry, TextBoxEditor& editor, TextBoxInputMethod& inputMethod);

    bool press(QMouseEvent* event);
    bool move(QMouseEvent* event);
    bool release(QMouseEvent* event);
    bool doubleClick(QMouseEvent* event);
    bool drop(QDropEvent* event);

private:
    TextBox& m_box;
    const TextBoxGeometry& m_geometry;
    TextBoxEditor& m_editor;
    TextBoxInputMethod& m_inputMethod;
    // Where the selection a drag makes starts, while the left button is down.
    int m_dragAnchor = -1;
};

} // namespace wrenlow
