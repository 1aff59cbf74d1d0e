// SPDX-License-Identifier: MIT
#pragma once

#include <cerrno>

namespace wrenlow {

// Bounded work per wake-up for errors, as for datagrams.
constexpr int kErrorsPerWake = 64;

// The errors an ICMP report leaves pending on the socket: the next receive or send fails
// with one of them, on behalf of the datagram that was reported.
inline bool reportBorn(int error)
{
    return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN;
}

} // namespace wrenlow
