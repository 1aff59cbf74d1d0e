// SPDX-License-Identifier: MIT
#include "RecentDestinations.h"

#include <cstring>
#include <limits>
#include <netinet/in.h>

namespace wrenlow {

bool RecentDestinations::keyOf(const PeerAddress& address, Key& key)
{
    key = Key{};
    if (address.storage.ss_family == AF_INET && address.length >= sizeof(sockaddr_in)) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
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

void RecentDestinations::sent(const PeerAddress& to, Clock::time_point now)
{
    Key key;
    if (!keyOf(to, key))
        return;
    // A free or expired entry if there is one, else the one that saw a datagram longest ago.
    Entry* victim = nullptr;
    bool victimLive = true;
    for (Entry& e : m_entries) {
        const bool live = e.unanswered != 0 && now - e.at < kLifetime;
        if (live && e.key == key) {
            e.at = now;
            if (e.unanswered < std::numeric_limits<std::uint32_t>::max())
                ++e.unanswered;
            return;
        }
        if (!victimLive)
            continue;
        if (!live || victim == nullptr || e.at < victim->at) {
            victim = &e;
            victimLive = live;
        }
    }
    *victim = Entry{key, now, 1};
}

void RecentDestinations::withdraw(const PeerAddress& to)
{
    Key key;
    if (!keyOf(to, key))
        return;
    for (Entry& e : m_entries) {
        if (e.unanswered != 0 && e.key == key) {
            --e.unanswered;
            return;
        }
    }
}

bool RecentDestinations::claim(const PeerAddress& to, Clock::time_point now)
{
    Key key;
    if (!keyOf(to, key))
        return false;
    for (Entry& e : m_entries) {
        if (e.unanswered != 0 && e.key == key && now - e.at < kLifetime) {
            --e.unanswered;
            return true;
        }
    }
    return false;
}

} // namespace wrenlow
