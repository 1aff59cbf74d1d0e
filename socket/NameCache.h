// SPDX-License-Identifier: MIT
#pragma once

#include "PeerAddress.h"

#include <QString>

#include <array>
#include <chrono>

namespace wrenlow {

// The addresses of names looked up lately, so that a send to one of them leaves at once, never
// behind a lookup of another name that hangs. Fixed in size and in how long it trusts an answer.
class NameCache {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kEntries = 16;
    // A lookup does not tell how long its answer holds; half a minute follows a moved host soon
    // enough and still spares a conversation almost every lookup.
    static constexpr Clock::duration kLifetime = std::chrono::seconds(30);

    void store(const QString& host, const PeerAddress& address, Clock::time_point now);
    bool find(const QString& host, Clock::time_point now, PeerAddress& address) const;

private:
    struct Entry {
        QString host;
        PeerAddress address;
        Clock::time_point at{};
    };
    std::array<Entry, kEntries> m_entries{};
};

} // namespace wrenlow
