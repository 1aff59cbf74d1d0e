// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

class QKeyEvent;

namespace wrenlow {

class TextBox;
class TextBoxEditor;
class TextBoxGeometry;
class TextBoxInputMethod;
class TextBoxPainter;

// The keys of a TextBox. Those QLineEdit would do by its layout, or record a character at a
// time, are done here on the text itself; the rest go to QLineEdit.
class TextBoxKeys {
public:
    TextBoxKeys(TextBox& box, const TextBoxGeometry& geometry, TextBoxEditor& editor, TextBoxInputMethod& inputMethod,
                TextBoxPainter& painter);

    // `lineEdit` is QLineEdit's own handling of the event.
    void press(QKeyEvent* event, const std::function<void()>& lineEdit);

private:
    bool editsLongText(QKeyEvent* event);
    void moveTo(int position, bool mark);

    TextBox& m_box;
    const TextBoxGeometry& m_geometry;
    TextBoxEditor& m_editor;
    TextBoxInputMethod& m_inputMethod;
    TextBoxPainter& m_painter;
};

} // namespace wrenlow
