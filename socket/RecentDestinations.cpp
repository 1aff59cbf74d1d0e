// SPDX-License-Identifier: MIT
#include "RecentDestinations.h"

#include <cstring>
#include <limits>
#include <netinet/in.h>

namespace wrenlow {

namespace {

// The smallest paths, less the IP and UDP headers this socket's datagrams carry.
constexpr std::size_t kSmallestPathPayload4 = 68 - 20 - 8;
// Comes to 1,232 bytes, against 40 for IPv4.
constexpr std::size_t kSmallestPathPayload6 = 1280 - 40 - 8;

// Stops at the maximum, since wrapping round to 0 would make a slot full of datagrams count as
// empty.
void add(std::uint32_t& count)
{
    if (count < std::numeric_limits<std::uint32_t>::max())
        ++count;
}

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

// To an IPv4 destination 40 bytes are small and 41 big; to an IPv6 one the limit lies between
// 1,232 and 1,233.
bool RecentDestinations::isBig(const Key& key, std::size_t bytes)
{
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const bool ipv4 = std::memcmp(key.address.data(), kMapped, sizeof kMapped) == 0;
    return bytes > (ipv4 ? kSmallestPathPayload4 : kSmallestPathPayload6);
}

// A slot whose datagrams have all been claimed or withdrawn is not live, however young it is. At
// exactly kLifetime a slot has expired.
bool RecentDestinations::live(const Slot& slot, Clock::time_point now)
{
    return (slot.small != 0 || slot.big != 0) && now - slot.at < kLifetime;
}

bool RecentDestinations::live(const Entry& entry, Clock::time_point now)
{
    for (const Slot& slot : entry.bySendTime)
        if (live(slot, now))
            return true;
    return false;
}

// Ignores age, so an expired entry is found and reused for its destination; `sent` and `take` test
// the slots' times themselves.
RecentDestinations::Entry* RecentDestinations::find(const Key& key)
{
    for (Entry& e : m_entries)
        if (e.used && e.key == key)
            return &e;
    return nullptr;
}

void RecentDestinations::sent(const PeerAddress& to, std::size_t bytes, Clock::time_point now)
{
    Key key;
    if (!keyOf(to, key))
        return;
    Entry* entry = find(key);
    if (entry == nullptr) {
        // A free or expired entry if there is one, else the one that saw a datagram longest ago.
        bool victimLive = true;
        for (Entry& e : m_entries) {
            if (!victimLive)
                break;
            const bool isLive = e.used && live(e, now);
            // The first entry that is not live ends the search. Among live ones the start of the
            // newest slot is compared, not its last datagram, so the order is exact only to within
            // kSlotSpan.
            if (!isLive || entry == nullptr || e.bySendTime[e.newest].at < entry->bySendTime[entry->newest].at) {
                entry = &e;
                victimLive = isLive;
            }
        }
        *entry = Entry{};
        entry->key = key;
        entry->used = true;
    }
    Slot* slot = &entry->bySendTime[entry->newest];
    // The slot keeps the time of its first datagram: with one at 0 ms, another at 499 ms joins it
    // and one at 500 ms opens the next slot. A fresh entry's slot 0 counts nothing, so its first
    // datagram goes into slot 1.
    if (!live(*slot, now) || now - slot->at >= kSlotSpan || now < slot->at) {
        entry->newest = (entry->newest + 1) % kSlots;
        slot = &entry->bySendTime[entry->newest];
        *slot = Slot{now, 0, 0};
    }
    add(isBig(key, bytes) ? slot->big : slot->small);
}

// Needs the address and size that were given to `sent`, or it lowers another count.
void RecentDestinations::withdraw(const PeerAddress& to, std::size_t bytes)
{
    Key key;
    if (!keyOf(to, key))
        return;
    Entry* entry = find(key);
    if (entry == nullptr)
        return;
    const bool big = isBig(key, bytes);
    // The datagram just sent is counted in the newest slot that counts one of its size.
    for (int back = 0; back < kSlots; ++back) {
        // Adding kSlots keeps the index from going negative: with 21 slots and `newest` 0, one
        // step back is slot 20.
        Slot& slot = entry->bySendTime[(entry->newest - back + kSlots) % kSlots];
        std::uint32_t& count = big ? slot.big : slot.small;
        if (count != 0) {
            --count;
            return;
        }
    }
}

bool RecentDestinations::take(const PeerAddress& to, Clock::time_point now, bool tooBig)
{
    Key key;
    if (!keyOf(to, key))
        return false;
    Entry* entry = find(key);
    if (entry == nullptr)
        return false;
    // The oldest datagram first, and one that fits the smallest path before a big one, which
    // is left for a report that only a big one can have met.
    for (const bool big : {false, true}) {
        if (tooBig && !big)
            continue;
        // Step 1 is the slot after `newest`, the oldest in the ring; step kSlots comes back round
        // to `newest` itself.
        for (int i = 1; i <= kSlots; ++i) {
            Slot& slot = entry->bySendTime[(entry->newest + i) % kSlots];
            std::uint32_t& count = big ? slot.big : slot.small;
            // Expired slots keep their counts until they are overwritten, so age has to be tested
            // here too.
            if (count != 0 && now - slot.at < kLifetime) {
                --count;
                return true;
            }
        }
    }
    return false;
}

bool RecentDestinations::claim(const PeerAddress& to, Clock::time_point now)
{
    return take(to, now, false);
}

bool RecentDestinations::claimTooBig(const PeerAddress& to, Clock::time_point now)
{
    return take(to, now, true);
}

} // namespace wrenlow
