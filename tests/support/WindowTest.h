// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringView>
#include <QWidget>

#include <cstdint>

namespace wrenlow::test {

// What the main window's tests share: the ports the window binds and sends to as it starts,
// the address it sends to, and a control found by its name.

// Generous: only a broken window takes this long.
inline constexpr int kWindowTimeoutMs = 10000;
inline constexpr std::uint16_t kLocalPort = 1002;
inline constexpr std::uint16_t kRemotePort = 1001;

inline QString loopback()
{
    return QStringLiteral("127.0.0.1");
}

template<typename T>
T* child(const QWidget& parent, QStringView name)
{
    return parent.findChild<T*>(name.toString());
}

} // namespace wrenlow::test
