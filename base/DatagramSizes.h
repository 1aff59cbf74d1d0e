// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

namespace wrenlow {

// The largest UDP payload one datagram carries. IPv4's 16-bit total length counts its own
// 20-byte header and the 8-byte UDP header; IPv6's payload length counts only the UDP header.
// Jumbograms, which need links wider than 64 KiB, are left out.
inline constexpr std::size_t kMaxPayloadIPv4 = 65535 - 20 - 8;
inline constexpr std::size_t kMaxPayloadIPv6 = 65535 - 8;

// A receive buffer for one datagram, 64 KiB: the largest payload of either kind fits, so
// none is ever cut.
inline constexpr std::size_t kReceiveSlotBytes = std::size_t{1} << 16;
static_assert(kReceiveSlotBytes >= kMaxPayloadIPv6 && kMaxPayloadIPv6 >= kMaxPayloadIPv4);

} // namespace wrenlow
