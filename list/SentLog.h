// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <sys/socket.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace wrenlow {

// Where each sent line's datagram went, once it left: the address the socket handed it to the
// kernel for (a name's resolved address, not the name). A line whose datagram waits, or never
// leaves, has none. Written on the window's thread and read by a save on another, so every
// call takes a lock; sent lines are few, each held a moment.
class SentLog {
public:
    // The sent line `line` carries the datagram numbered `number`, whose text begins after the
    // line's first `headUnits` UTF-16 units.
    void listed(qsizetype line, std::uint64_t number, qsizetype headUnits);
    // The datagram numbered `number` was handed to the kernel for `to`; before or after it was
    // listed.
    void departed(std::uint64_t number, const sockaddr_storage& to);

    struct Departure {
        sockaddr_storage to{};
        qsizetype headUnits = 0;
    };
    std::optional<Departure> departureOf(qsizetype line) const;

private:
    struct Listed {
        qsizetype line;
        std::uint64_t number;
        qsizetype headUnits;
    };
    mutable std::mutex m_mutex;
    // In the order of the lines, which is the order they were listed in.
    std::vector<Listed> m_lines;
    std::unordered_map<std::uint64_t, sockaddr_storage> m_departed;
};

} // namespace wrenlow
