// SPDX-License-Identifier: MIT
#include "RecentDestinations.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstring>
#include <limits>
#include <netinet/in.h>

namespace wrenlow {

namespace {

// The smallest paths, less the IP and UDP headers this socket's datagrams carry.
constexpr std::size_t kSmallestPathPayload4 = 68 - 20 - 8;
// Comes to 1,232 bytes, against 40 for IPv4.
constexpr std::size_t kSmallestPathPayload6 = 1280 - 40 - 8;

} // namespace

// False for any other family, or for a length too short for the structure it is read as; `sent`,
// `withdraw` and `take` then leave the table alone.
bool RecentDestinations::keyOf(const PeerAddress& address, Key& key)
{
    key = Key{};
    if (address.storage.ss_family == AF_INET && address.length >= sizeof(sockaddr_in)) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
        // IPv4 a.b.c.d becomes ::ffff:a.b.c.d, the same key the IPv6 branch makes from a mapped
        // address. Bytes 0 to 9 must be zero for that, which the reset above sees to.
        key.address[10] = 0xff;
        key.address[11] = 0xff;
        std::memcpy(&key.address[12], &v4->sin_addr, 4);
        key.port = v4->sin_port;
        return true;
    }
    if (address.storage.ss_family == AF_INET6 && address.length >= sizeof(sockaddr_in6)) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
        std::memcpy(key.address.data(), &v6->sin6_addr, 16);
        key.port = v6->sin6_port;
        return true;
    }
    return false;
}

bool RecentDestinations::isIPv4(const Key& key)
{
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(key.address.data(), kMapped, sizeof kMapped) == 0;
}

bool RecentDestinations::isBig(const Key& key, std::size_t bytes)
{
    return bytes > (isIPv4(key) ? kSmallestPathPayload4 : kSmallestPathPayload6);
}

RecentDestinations::Quoted RecentDestinations::quotedOf(QByteArrayView bytes)
{
    Quoted q;
    q.bytes = static_cast<std::uint16_t>(bytes.size());
    if (!bytes.isEmpty())
        std::memcpy(q.lead.data(), bytes.data(), std::min<std::size_t>(kLead, static_cast<std::size_t>(bytes.size())));
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Blake2s_128);
    std::memcpy(q.digest.data(), digest.constData(),
                std::min<std::size_t>(q.digest.size(), std::size_t(digest.size())));
    return q;
}

std::uint32_t RecentDestinations::tagOf(const Key& key, const Quoted& quoted)
{
    // FNV-1a: only a first sieve, the entries it passes are compared whole.
    std::uint32_t h = 2166136261U;
    const auto mix = [&h](const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i)
            h = (h ^ p[i]) * 16777619U;
    };
    mix(key.address.data(), key.address.size());
    mix(&key.port, sizeof key.port);
    mix(&quoted.bytes, sizeof quoted.bytes);
    mix(quoted.lead.data(), quoted.lead.size());
    return h;
}

bool RecentDestinations::live(const Sent& s, Clock::time_point now) const
{
    return s.count != 0 && now - s.at < kLifetime;
}

void RecentDestinations::sent(const PeerAddress& to, QByteArrayView payload, Clock::time_point now)
{
    Key key;
    if (!keyOf(to, key))
        return;
    const std::size_t limit = isIPv4(key) ? kQuoted4 : kQuoted6;
    const Quoted quoted = quotedOf(payload.first(std::min(payload.size(), static_cast<qsizetype>(limit))));
    const std::uint32_t tag = tagOf(key, quoted);
    const auto length = static_cast<std::uint32_t>(std::min<qsizetype>(payload.size(), 0xffffffff));
    // What is past its lifetime is gone: the ring then holds only what a report may claim.
    while (m_used > 0 && !live(at(0), now)) {
        m_oldest = (m_oldest + 1) % kRemembered;
        --m_used;
    }
    for (int i = m_used - 1; i >= 0; --i) {
        Sent& s = at(i);
        if (now - s.at >= kMergeSpan || now < s.at)
            break;
        if (tagAt(i) == tag && s.key == key && s.length == length && s.quoted == quoted) {
            if (s.count < std::numeric_limits<std::uint32_t>::max())
                ++s.count;
            return;
        }
    }
    if (m_used == kRemembered) {
        m_oldest = (m_oldest + 1) % kRemembered;
        --m_used;
    }
    ++m_used;
    at(m_used - 1) = Sent{key, quoted, length, 1, now};
    tagAt(m_used - 1) = tag;
}

void RecentDestinations::withdraw(const PeerAddress& to, QByteArrayView payload)
{
    Key key;
    if (!keyOf(to, key))
        return;
    const std::size_t limit = isIPv4(key) ? kQuoted4 : kQuoted6;
    const Quoted quoted = quotedOf(payload.first(std::min(payload.size(), static_cast<qsizetype>(limit))));
    const auto length = static_cast<std::uint32_t>(std::min<qsizetype>(payload.size(), 0xffffffff));
    for (int i = m_used - 1; i >= 0; --i) {
        Sent& s = at(i);
        if (s.count == 0 || s.key != key || s.length != length || s.quoted != quoted)
            continue;
        --s.count;
        // The newest leaves the ring, so that a datagram that never left takes no place.
        if (s.count == 0 && i == m_used - 1)
            --m_used;
        return;
    }
}

bool RecentDestinations::claim(const PeerAddress& to, const Report& report, Clock::time_point now)
{
    Key key;
    if (!keyOf(to, key))
        return false;
    const std::size_t limit = isIPv4(key) ? kQuoted4 : kQuoted6;
    // A quote holding only the UDP header, or less of the payload than a Linux host quotes,
    // tells nothing a forger off the path does not know. A longer one is judged by its start.
    const auto quoteBytes = std::min(static_cast<std::size_t>(report.quote.size()), limit);
    if (!report.local && quoteBytes == 0)
        return false;
    Quoted quoted;
    std::uint32_t tag = 0;
    bool digested = false;
    if (!report.local) {
        quoted.bytes = static_cast<std::uint16_t>(quoteBytes);
        std::memcpy(quoted.lead.data(), report.quote.data(), std::min(kLead, quoteBytes));
        tag = tagOf(key, quoted);
    }
    const auto matches = [&](int i) {
        const Sent& s = at(i);
        if (report.local)
            return s.key == key;
        if (tagAt(i) != tag || s.key != key || s.quoted.bytes != quoted.bytes || s.quoted.lead != quoted.lead)
            return false;
        if (!digested) {
            quoted = quotedOf(report.quote.first(static_cast<qsizetype>(quoteBytes)));
            digested = true;
        }
        return s.quoted.digest == quoted.digest;
    };
    // The oldest datagram first, and one that fits the smallest path before a big one, which
    // is left for a report that only a big one can have met.
    for (const bool big : {false, true}) {
        if (report.tooBig && !big)
            continue;
        for (int i = 0; i < m_used; ++i) {
            Sent& s = at(i);
            if (live(s, now) && isBig(key, s.length) == big && matches(i)) {
                --s.count;
                return true;
            }
        }
    }
    return false;
}

} // namespace wrenlow
