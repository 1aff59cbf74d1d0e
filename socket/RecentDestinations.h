// SPDX-License-Identifier: MIT
#pragma once

#include "PeerAddress.h"

#include <QByteArrayView>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace wrenlow {

// The datagrams this socket sent lately, so that an error report about a datagram it never
// sent (anyone can forge one) is told apart from a report about one of its own. A report from
// the network must quote the datagram as a Linux host quotes it; a forger off the path does not
// know what was sent. Fixed in size and in how long it remembers, whatever the network sends.
class RecentDestinations {
public:
    using Clock = std::chrono::steady_clock;

    // What a Linux host quotes of a datagram's payload: 576 bytes of ICMP packet, or 1,280 of
    // ICMPv6, less the report's headers and the datagram's own IP and UDP headers.
    static constexpr std::size_t kQuoted4 = 576 - 20 - 8 - 20 - 8;
    static constexpr std::size_t kQuoted6 = 1280 - 40 - 8 - 40 - 8;
    // More datagrams than a user sends in ten seconds; the oldest is forgotten first. Alike
    // datagrams sent to one destination together take one place.
    static constexpr int kRemembered = 1024;
    // Longer than any real report takes to come back: a host that does not answer ARP is
    // reported after about three seconds. Each datagram's claim ends this long after it was
    // sent, whatever is sent after it.
    static constexpr Clock::duration kLifetime = std::chrono::seconds(10);

    // What a report says of the datagram it is about.
    struct Report {
        // Too big for the path: only a datagram bigger than the smallest path there is (68
        // bytes for IPv4, 1,280 for IPv6) can have met one.
        bool tooBig = false;
        // Made by this machine's kernel, which quotes nothing: the destination alone must match.
        bool local = false;
        // The datagram's payload as the report quotes it, for a report from the network.
        QByteArrayView quote;
    };

    void sent(const PeerAddress& to, QByteArrayView payload, Clock::time_point now);
    // Takes back the last `sent` of a datagram the kernel did not take after all: it will get
    // no report.
    void withdraw(const PeerAddress& to, QByteArrayView payload);
    // True when the report may be about a datagram sent lately. Each datagram sent accounts
    // for one report, so a forger cannot multiply a real one.
    bool claim(const PeerAddress& to, const Report& report, Clock::time_point now);

private:
    // Alike datagrams to one destination are counted together for this span, aged from the
    // first: a claim ends at most this much before its datagram's 10 seconds are up.
    static constexpr Clock::duration kMergeSpan = std::chrono::milliseconds(500);
    // Compared before the digest, which a forger who does not know the text then never costs.
    static constexpr std::size_t kLead = 8;

    // The destination as IPv6 (IPv4 mapped) plus the port: the kernel reports an IPv4
    // destination of a dual-stack socket mapped, and without flow label or scope.
    struct Key {
        std::array<std::uint8_t, 16> address{};
        std::uint16_t port = 0;
        bool operator==(const Key&) const = default;
    };
    // What a report can be matched against: the part of the payload a report quotes.
    struct Quoted {
        std::uint16_t bytes = 0;
        std::array<char, kLead> lead{};
        std::array<std::uint8_t, 16> digest{};
        bool operator==(const Quoted&) const = default;
    };
    struct Sent {
        Key key;
        Quoted quoted;
        std::uint32_t length = 0;
        std::uint32_t count = 0; // alike datagrams sent, less those claimed or withdrawn
        Clock::time_point at{};
    };

    static bool keyOf(const PeerAddress& address, Key& key);
    static bool isIPv4(const Key& key);
    static bool isBig(const Key& key, std::size_t bytes);
    static Quoted quotedOf(QByteArrayView bytes);
    static std::uint32_t tagOf(const Key& key, const Quoted& quoted);
    bool live(const Sent& s, Clock::time_point now) const;
    Sent& at(int fromOldest) { return m_sent[static_cast<std::size_t>((m_oldest + fromOldest) % kRemembered)]; }
    std::uint32_t& tagAt(int fromOldest)
    {
        return m_tags[static_cast<std::size_t>((m_oldest + fromOldest) % kRemembered)];
    }

    // A ring in the order sent, with a tag of each entry's destination and quote beside it, so
    // that a report's search reads little memory.
    std::array<Sent, kRemembered> m_sent{};
    std::array<std::uint32_t, kRemembered> m_tags{};
    int m_oldest = 0;
    int m_used = 0;
};

} // namespace wrenlow
