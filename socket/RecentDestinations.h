// SPDX-License-Identifier: MIT
#pragma once

#include "PeerAddress.h"

#include <array>
#include <chrono>
#include <cstddef>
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
    // reported after about three seconds. Each datagram's claim ends this long after it was
    // sent, whatever is sent after it.
    static constexpr Clock::duration kLifetime = std::chrono::seconds(10);

    void sent(const PeerAddress& to, std::size_t bytes, Clock::time_point now);
    // Takes back a `sent` for a datagram the kernel did not take after all: it will get no report.
    void withdraw(const PeerAddress& to, std::size_t bytes);
    // True when a report about `to` may belong to a datagram sent there lately. Each datagram
    // sent accounts for one report, so a forger cannot multiply a real one.
    bool claim(const PeerAddress& to, Clock::time_point now);
    // As claim, for a report that a datagram was too big for the path: only a datagram bigger
    // than the smallest path there is (68 bytes for IPv4, 1,280 for IPv6) can have met one.
    bool claimTooBig(const PeerAddress& to, Clock::time_point now);

private:
    // Datagrams sent to one destination are counted in slots of this span, each aged from its
    // first datagram: a claim ends at most this much before its datagram's 10 seconds are up.
    static constexpr Clock::duration kSlotSpan = std::chrono::milliseconds(500);
    // Enough slots that the one a new slot takes over is always past its lifetime.
    static constexpr int kSlots = static_cast<int>(kLifetime / kSlotSpan) + 1;

    // The destination as IPv6 (IPv4 mapped) plus the port: the kernel reports an IPv4
    // destination of a dual-stack socket mapped, and without flow label or scope.
    struct Key {
        std::array<std::uint8_t, 16> address{};
        std::uint16_t port = 0;
        bool operator==(const Key&) const = default;
    };
    struct Slot {
        Clock::time_point at{};
        std::uint32_t small = 0; // datagrams that fit the smallest path
        std::uint32_t big = 0;
    };
    struct Entry {
        Key key;
        std::array<Slot, kSlots> bySendTime{}; // a ring, `newest` last
        int newest = 0;
        bool used = false;
    };
    static bool keyOf(const PeerAddress& address, Key& key);
    static bool isBig(const Key& key, std::size_t bytes);
    static bool live(const Slot& slot, Clock::time_point now);
    static bool live(const Entry& entry, Clock::time_point now);
    Entry* find(const Key& key);
    bool take(const PeerAddress& to, Clock::time_point now, bool tooBig);

    std::array<Entry, kEntries> m_entries{};
};

} // namespace wrenlow
