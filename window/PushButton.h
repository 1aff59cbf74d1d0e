// SPDX-License-Identifier: MIT
#pragma once

#include <QPushButton>

namespace wrenlow {

// A push button that Enter presses while it has the focus, as Space does and as desktop users
// expect. It is never a default button, so Enter in a text box still presses nothing.
class PushButton : public QPushButton {
    Q_OBJECT

public:
    explicit PushButton(const QString& text, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace wrenlow
