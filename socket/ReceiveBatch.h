// SPDX-License-Identifier: MIT
#pragma once

#include "DatagramSizes.h"
#include "PeerAddress.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct mmsghdr;
struct iovec;

namespace wrenlow {

// Buffers for one batched read, reused for every wake-up so that receiving allocates nothing.
class ReceiveBatch {
public:
    // The owner announces one batch a wake-up, so at most 64 datagrams come between two
    // paints under a flood; each slot is kReceiveSlotBytes, so a batch is 4 MiB.
    static constexpr int kSlots = 64;
    static_assert(kSlots * kReceiveSlotBytes == std::size_t{4} << 20);

    ReceiveBatch();
    ~ReceiveBatch();
    ReceiveBatch(const ReceiveBatch&) = delete;
    ReceiveBatch& operator=(const ReceiveBatch&) = delete;

    int count() const { return m_count; }
    // How many datagrams the batch may hold, 1 to kSlots: a read takes up to the room left.
    int limit() const { return m_limit; }
    void setLimit(int limit);
    int room() const { return m_limit > m_count ? m_limit - m_count : 0; }
    // Empties the batch: the next read fills it from the first slot.
    void restart()
    {
        m_count = 0;
        m_hasDropCount = false;
    }
    const char* data(int i) const;
    std::size_t size(int i) const;
    const PeerAddress& sender(int i) const { return m_senders[static_cast<std::size_t>(i)]; }
    // When the datagram came: the kernel's receive time where it gave one (SO_TIMESTAMPNS),
    // else when the batch was read.
    std::chrono::system_clock::time_point arrival(int i) const;
    // How many datagrams the kernel has dropped on this socket so far, as the batch's last
    // datagram tells (SO_RXQ_OVFL); false when it tells nothing, as before any drop.
    bool droppedSoFar(std::uint32_t& count) const;

    // For engines: prepare the headers of the room left, then record how many of them the
    // kernel filled in, after the datagrams already there.
    mmsghdr* prepare();
    void setFilled(int added);
    // A slot's memory: for engines that fill slots by hand, and for faulting it in ahead of use.
    char* slot(int i);

private:
    std::unique_ptr<char[]> m_buffer;
    std::unique_ptr<mmsghdr[]> m_headers;
    std::unique_ptr<iovec[]> m_vectors;
    std::vector<PeerAddress> m_senders;
    std::vector<std::size_t> m_sizes;
    std::vector<std::chrono::system_clock::time_point> m_arrivals;
    // Room for the control messages of each slot: the receive time, and the drop counter, which
    // the kernel writes into every datagram once drops began and of which only the last one of
    // a batch is read.
    std::unique_ptr<std::uint64_t[]> m_control; // words, for the alignment of cmsghdr
    bool m_hasDropCount = false;
    std::uint32_t m_drops = 0;
    int m_count = 0;
    int m_limit = kSlots;
};

} // namespace wrenlow
