// SPDX-License-Identifier: MIT
#include "PushButton.h"

#include <QKeyEvent>

namespace wrenlow {

// Turns a plain press of Enter into click() and leaves other keys to QPushButton.
PushButton::PushButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setAutoDefault(false);
    setDefault(false);
}

void PushButton::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the numeric keypad carries KeypadModifier, so that one is ignored; Shift+Enter and
    // repeats from a held key go to the base class.
    const Qt::KeyboardModifiers other = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && other == Qt::NoModifier && !event->isAutoRepeat()) {
        click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

} // namespace wrenlow
