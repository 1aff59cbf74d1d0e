// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/socket.h>

#include <cstdint>
#include <limits>

namespace wrenlow {

// A port is 16 bits; 0 names none that can be sent to.
inline constexpr int kHighestPort = std::numeric_limits<std::uint16_t>::max();

// A socket address as the kernel gives or takes it.
struct PeerAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// "192.0.2.20", or "2001:db8::1" for IPv6, as the lines show senders, and a link-local address
// with its zone, "fe80::1%eth0"; an IPv4-mapped IPv6 address shows dotted.
QString hostText(const PeerAddress& address);
// A destination as the words about it name it: "192.0.2.20[1001]", "fe80::1%eth0[1001]".
QString addressText(const PeerAddress& address);
std::uint16_t portOf(const PeerAddress& address);
void setPort(PeerAddress& address, std::uint16_t port);

// The same host, whatever the port.
bool sameHost(const PeerAddress& a, const PeerAddress& b);

// An IPv4 address as a dual-stack socket reaches it, IPv4-mapped; any other address as it is.
PeerAddress mappedToIPv6(const PeerAddress& address);

// Numeric hosts (dotted IPv4, IPv6 with an optional scope, bracketed or not) resolve at once,
// without a lookup.
bool numericHost(const QByteArray& host, PeerAddress& out);

} // namespace wrenlow
