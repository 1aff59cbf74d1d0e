// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>

namespace wrenlow {

// How long the socket waits before it gives up on something, and the clock that ages what it
// sent. The defaults are the program's; tests shorten them rather than sit through them.
struct SocketTiming {
    using Clock = std::chrono::steady_clock;

    // A datagram the kernel keeps having no room for is given up this long after it could have
    // left, with a warning: long past any burst, well short of a user's patience.
    Clock::duration sendGiveUp = std::chrono::seconds(2);
    // At close, datagrams that the list shows as sent get this long to leave.
    Clock::duration closeWait = std::chrono::seconds(1);
    // Kernel drops are reported at most this often, each line with the count since the last one.
    Clock::duration dropsReportEvery = std::chrono::seconds(1);
    // The age of datagrams sent and waiting, of claims to error reports and of looked-up names.
    // Waits the socket sleeps through itself (at close, between drop lines) take real time.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

} // namespace wrenlow
