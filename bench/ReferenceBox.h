// SPDX-License-Identifier: MIT
#pragma once

#include <QLineEdit>
#include <QWidget>

#include <climits>
#include <memory>

namespace wrenlow::bench {

// The reference the text boxes are measured against: a plain QLineEdit without a length limit,
// as the boxes were, of txtSend's size and place in a window of the main window's size.
inline std::unique_ptr<QWidget> referenceBoxWindow(QLineEdit*& box)
{
    auto window = std::make_unique<QWidget>();
    window->resize(364, 247);
    box = new QLineEdit(window.get());
    box->setMaxLength(INT_MAX);
    box->setGeometry(16, 208, 249, 25);
    return window;
}

} // namespace wrenlow::bench
