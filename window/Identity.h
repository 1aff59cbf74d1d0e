// SPDX-License-Identifier: MIT
#pragma once

#include <QStringView>

class QWidget;

namespace wrenlow {

// How the desktop knows the program: its icon, the launcher it belongs to, and what the main
// window is to assistive technology.
namespace Identity {

// The id of the desktop file the program is installed with; docks match windows to launchers
// by it.
inline constexpr QStringView kDesktopFileName = u"io.github.wrenlow.Wrenlow";
// Built into the program, so the icon shows also where the program runs uninstalled.
inline constexpr QStringView kIconResource = u":/wrenlow/io.github.wrenlow.Wrenlow.svg";

// Gives `window` the program's icon and, once per application, the desktop file name and an
// accessible role of a frame for top-level windows of `window`'s class.
void apply(QWidget& window);

} // namespace Identity

} // namespace wrenlow
