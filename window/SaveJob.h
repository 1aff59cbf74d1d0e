// SPDX-License-Identifier: MIT
#pragma once

#include "LineSnapshot.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace wrenlow {

class SentLog;

// 0 when written whole, else the errno of the failure, with its words; a cancelled job gives
// ECANCELED.
struct SaveOutcome {
    int error = 0;
    QString words;
};

// One save's work, done on a thread of its own: the lines listed when it began, written to a
// file already open. Its owner reads `done` and may set `cancel` at any time.
struct SaveJob {
    LineSnapshot lines;
    std::shared_ptr<const SentLog> sent;
    // This machine's address as the window's local host box shows it, and the local port:
    // where a received datagram came to.
    QString localHost;
    std::uint16_t localPort = 0;
    // Open for writing, owned by the caller.
    int fd = -1;
    std::atomic<bool> cancel{false};
    std::atomic<qsizetype> done{0};
    // Set by the thread once `outcome` is.
    SaveOutcome outcome;
    std::atomic<bool> ended{false};

    // Called by a writer before line `index`: every so many lines it tells `done` and looks at
    // `cancel`; true when the save is to stop.
    bool stopsAt(qsizetype index)
    {
        constexpr qsizetype kLinesPerLook = 1024;
        if (index % kLinesPerLook != 0)
            return false;
        done.store(index, std::memory_order_relaxed);
        return cancel.load(std::memory_order_relaxed);
    }
};

// Both throw Failure when the file cannot be written, and std::bad_alloc without memory.
// One line of text per line: when it was listed, in ISO 8601 to the millisecond with that
// moment's offset, a space, and the line with its control and format characters as ASCII
// markers. UTF-8, each line ending in a line feed.
SaveOutcome writeText(SaveJob& job);
// A capture: one packet for each received datagram and each sent one that left, with IP and
// UDP headers made from their addresses and ports, at the line's time to the nanosecond.
SaveOutcome writeCapture(SaveJob& job);

} // namespace wrenlow
