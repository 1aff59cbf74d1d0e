// SPDX-License-Identifier: MIT
#pragma once

#include <QBasicTimer>

class QTimerEvent;

namespace wrenlow {

class TextBox;
class TextBoxGeometry;

// Draws a TextBox past the limit as QLineEdit draws itself: the panel, the stretch in view with
// its selection and composed text, and the blinking cursor.
class TextBoxPainter {
public:
    TextBoxPainter(TextBox& box, const TextBoxGeometry& geometry);

    void paint();
    // The cursor shows at once after anything moves it, and blinks while the box has focus.
    void restartBlink();
    void stopBlink() { m_blink.stop(); }
    // Whether `event` is the blink's, which it then takes.
    bool blinked(const QTimerEvent* event);

private:
    bool cursorShown() const;

    TextBox& m_box;
    const TextBoxGeometry& m_geometry;
    QBasicTimer m_blink;
    bool m_blinkOn = true;
};

} // namespace wrenlow
