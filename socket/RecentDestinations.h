// SPDX-License-Identifier: MIT
#pragma once

#include "PeerAddress.h"

#include <array>
#include <chrono>
#include <cstdint>

namespace wrenlow {

// Where this socket sent datagrams lately, so that an error report about a datagram it never
// sent (anyone can forge one) is told apart from a report about one of its own. Fixed in size
// and in how long it remembers, whatever the network sends.
class RecentDestinations {
public:
    using Clock = std::chrono::steady_clock;

    // More destinations than a user talks to at once; the oldest is forgotten first.
    static constexpr int kEntries = 64;
    // Longer than any real report takes to come back: a host that does not answer ARP is
    // reported after about three seconds.
    static constexpr Clock::duration kLifetime = std::chrono::seconds(10);

    void sent(const PeerAddress& to, Clock::time_point now);
    // Takes back a `sent` for a datagram the kernel did not take after all: it will get no report.
    void withdraw(const PeerAddress& to);
    // True when a report about `to` may belong to a datagram sent there lately. Each datagram
    // sent accounts for one report, so a forger cannot multiply a real one.
    bool claim(const PeerAddress& to, Clock::time_point now);

private:
    // The destination as IPv6 (IPv4 mapped) plus the port: the kernel reports an IPv4
    // destination of a dual-stack socket mapped, and without flow label or scope.
    struct Key {
        std::array<std::uint8_t, 16> address{};
        std::uint16_t port = 0;
        bool operator==(const Key&) const = default;
    };
    struct Entry {
        Key key;
        Clock::time_point at{};
        std::uint32_t unanswered = 0;
    };
    static bool keyOf(const PeerAddress& address, Key& key);

    std::array<Entry, kEntries> m_entries{};
};

} // namespace wrenlow
