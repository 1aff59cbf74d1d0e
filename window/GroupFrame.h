// SPDX-License-Identifier: MIT
#pragma once

#include <QFrame>

namespace wrenlow {

// The box around the controls. It draws as a frame, yet to assistive technology it is a group
// within the window: a "frame" is what screen readers take for a window, and their review of the
// window then stopped at the box and never reached the list beside it.
class GroupFrame : public QFrame {
    Q_OBJECT

public:
    explicit GroupFrame(QWidget* parent = nullptr);
};

} // namespace wrenlow
