// SPDX-License-Identifier: MIT
#pragma once

class QPoint;

namespace wrenlow {

class TextBox;
class TextBoxEditor;
class TextBoxGeometry;

// QLineEdit's menu pastes through QLineEdit, copies nothing from a box that shows no text,
// undoes by clearing it and deletes a character at a time; this one acts on the text itself.
void popUpTextBoxMenu(TextBox& box, const TextBoxGeometry& geometry, TextBoxEditor& editor, const QPoint& at);

} // namespace wrenlow
