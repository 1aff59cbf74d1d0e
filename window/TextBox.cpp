// SPDX-License-Identifier: MIT
#include "TextBox.h"

#include "TextBoxAccessible.h"
#include "TextBoxEditor.h"
#include "TextBoxGeometry.h"
#include "TextBoxInputMethod.h"
#include "TextBoxKeys.h"
#include "TextBoxMenu.h"
#include "TextBoxMouse.h"
#include "TextBoxPainter.h"

#include <QAccessible>
#include <QContextMenuEvent>

#include <limits>

namespace wrenlow {

struct TextBox::Parts {
    explicit Parts(TextBox& box)
        : geometry(box), editor(box, geometry), painter(box, geometry), inputMethod(box, geometry, editor),
          mouse(box, geometry, editor, inputMethod), keys(box, geometry, editor, inputMethod, painter)
    {
    }

    TextBoxGeometry geometry;
    TextBoxEditor editor;
    TextBoxPainter painter;
    TextBoxInputMethod inputMethod;
    TextBoxMouse mouse;
    TextBoxKeys keys;
};

TextBox::TextBox(const QString& text, QWidget* parent)
    : QLineEdit(text, parent), m_parts(std::make_unique<Parts>(*this))
{
    // Before anything here can tell assistive technology of a change: an interface, once made,
    // stays the object's, and the first box was given the toolkit's own line edit's.
    static const bool accessible = [] {
        QAccessible::installFactory(TextBoxAccessible::factory);
        return true;
    }();
    Q_UNUSED(accessible);
    // Qt's default limit of 32,767 characters would cut what the user pastes.
    setMaxLength(std::numeric_limits<int>::max());
    m_parts->geometry.view().setFont(font());
    connect(this, &QLineEdit::textChanged, this, &TextBox::textChangedHere);
    connect(this, &QLineEdit::cursorPositionChanged, this, &TextBox::cursorMovedHere);
    connect(this, &QLineEdit::selectionChanged, this, &TextBox::cursorMovedHere);
    textChangedHere();
}

TextBox::~TextBox() = default;

// Past the limit QLineEdit shows no text at all (NoEcho), so it lays out nothing; this box
// paints the text instead. Back within the limit it is an ordinary box again.
void TextBox::textChangedHere()
{
    m_parts->geometry.textChanged();
    if (!m_parts->editor.editing()) {
        // Set from outside: QLineEdit forgets its history and its scroll too.
        m_parts->editor.forgetStep();
        m_parts->geometry.view().forget();
    }
    setDrawsItself(text().size() > kLaidOutLimit);
    m_parts->painter.restartBlink();
}

void TextBox::cursorMovedHere()
{
    m_parts->editor.cursorMoved();
    m_parts->inputMethod.cursorMoved();
    m_parts->painter.restartBlink();
    if (m_drawsItself)
        update();
}

void TextBox::setDrawsItself(bool drawsItself)
{
    if (drawsItself == m_drawsItself)
        return;
    m_drawsItself = drawsItself;
    m_parts->geometry.view().forget();
    m_parts->geometry.view().setPreedit({});
    setEchoMode(drawsItself ? QLineEdit::NoEcho : QLineEdit::Normal);
    // NoEcho is meant for secrets: it would turn off input methods and mark the text hidden.
    setAttribute(Qt::WA_InputMethodEnabled, !isReadOnly());
    setInputMethodHints(Qt::ImhNone);
    m_parts->painter.restartBlink();
    update();
}

void TextBox::insertText(const QString& inserted)
{
    m_parts->editor.replaceSelection(inserted, TextBoxEditor::Edit::Other);
}

QRect TextBox::characterRect(int offset) const
{
    return m_parts->geometry.characterRect(offset);
}

int TextBox::offsetAt(const QPoint& point) const
{
    return m_parts->geometry.offsetAt(point);
}

void TextBox::paintEvent(QPaintEvent* event)
{
    if (m_drawsItself)
        m_parts->painter.paint();
    else
        QLineEdit::paintEvent(event);
}

void TextBox::timerEvent(QTimerEvent* event)
{
    if (!m_parts->painter.blinked(event))
        QLineEdit::timerEvent(event);
}

void TextBox::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    m_parts->painter.restartBlink();
}

void TextBox::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    m_parts->painter.stopBlink();
    m_parts->inputMethod.focusLost();
}

void TextBox::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        m_parts->geometry.setFont(font());
    QLineEdit::changeEvent(event);
}

void TextBox::keyPressEvent(QKeyEvent* event)
{
    m_parts->keys.press(event, [&] { QLineEdit::keyPressEvent(event); });
}

void TextBox::inputMethodEvent(QInputMethodEvent* event)
{
    m_parts->inputMethod.compose(event, [&] { QLineEdit::inputMethodEvent(event); });
}

QVariant TextBox::inputMethodQuery(Qt::InputMethodQuery query) const
{
    return inputMethodQuery(query, QVariant());
}

QVariant TextBox::inputMethodQuery(Qt::InputMethodQuery query, QVariant argument) const
{
    return m_parts->inputMethod.query(query, argument);
}

void TextBox::mousePressEvent(QMouseEvent* event)
{
    if (!m_parts->mouse.press(event))
        QLineEdit::mousePressEvent(event);
}

void TextBox::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_parts->mouse.move(event))
        QLineEdit::mouseMoveEvent(event);
}

void TextBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_parts->mouse.release(event))
        QLineEdit::mouseReleaseEvent(event);
}

void TextBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!m_parts->mouse.doubleClick(event))
        QLineEdit::mouseDoubleClickEvent(event);
}

void TextBox::dropEvent(QDropEvent* event)
{
    if (!m_parts->mouse.drop(event))
        QLineEdit::dropEvent(event);
}

void TextBox::contextMenuEvent(QContextMenuEvent* event)
{
    popUpTextBoxMenu(*this, m_parts->geometry, m_parts->editor, event->globalPos());
}

} // namespace wrenlow
