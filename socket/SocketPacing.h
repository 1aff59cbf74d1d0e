// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <chrono>

namespace wrenlow::pacing {

using Clock = std::chrono::steady_clock;

// After a failed receive, and after a send the kernel had no room for, wait before trying
// again: from 1 ms, doubling to 100 ms, so that a failing socket or a full queue never spins
// the window's thread. A UDP socket is always writable, so waiting for that would not help.
constexpr int kFirstRetryMs = 1;
constexpr int kLastRetryMs = 100;

inline int nextRetryMs(int lastMs)
{
    return lastMs == 0 ? kFirstRetryMs : std::min(2 * lastMs, kLastRetryMs);
}

inline int millisecondsUntil(Clock::time_point when, Clock::time_point now)
{
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

} // namespace wrenlow::pacing
