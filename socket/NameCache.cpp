// SPDX-License-Identifier: MIT
#include "NameCache.h"

namespace wrenlow {

void NameCache::store(const QString& host, const PeerAddress& address, Clock::time_point now)
{
    Entry* victim = &m_entries[0];
    for (Entry& e : m_entries) {
        if (e.host == host) {
            victim = &e;
            break;
        }
        // An unused slot still has the clock's epoch as its time, so it is taken before the oldest
        // answer is pushed out.
        if (e.host.isEmpty() || e.at < victim->at)
            victim = &e;
    }
    *victim = Entry{host, address, now};
}

bool NameCache::find(const QString& host, Clock::time_point now, PeerAddress& address) const
{
    for (const Entry& e : m_entries) {
        // An expired entry stays in its slot but no longer matches; a new lookup then overwrites
        // it through store.
        if (!e.host.isEmpty() && e.host == host && now - e.at < kLifetime) {
            address = e.address;
            return true;
        }
    }
    return false;
}

} // namespace wrenlow
