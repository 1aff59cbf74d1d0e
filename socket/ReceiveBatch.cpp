// SPDX-License-Identifier: MIT
#include "ReceiveBatch.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/uio.h>

namespace wrenlow {

namespace {
constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(std::uint32_t)) + CMSG_SPACE(sizeof(timespec));
static_assert(kControlBytes % sizeof(std::uint64_t) == 0 && alignof(cmsghdr) <= alignof(std::uint64_t));
} // namespace

ReceiveBatch::ReceiveBatch()
    // Not zero-filled: touching 4 MiB would cost the window's start-up milliseconds, and the
    // kernel fills only what arrives.
    : m_buffer(std::make_unique_for_overwrite<char[]>(kSlots * kReceiveSlotBytes)), m_headers(new mmsghdr[kSlots]),
      m_vectors(new iovec[kSlots]), m_senders(kSlots), m_sizes(kSlots, 0), m_arrivals(kSlots),
      m_control(new std::uint64_t[kSlots * kControlBytes / sizeof(std::uint64_t)])
{
    for (int i = 0; i < kSlots; ++i) {
        const auto s = static_cast<std::size_t>(i);
        m_vectors[s].iov_base = slot(i);
        m_vectors[s].iov_len = kReceiveSlotBytes;
        msghdr& h = m_headers[s].msg_hdr;
        std::memset(&h, 0, sizeof h);
        h.msg_name = &m_senders[s].storage;
        h.msg_iov = &m_vectors[s];
        h.msg_iovlen = 1;
        h.msg_control = reinterpret_cast<char*>(m_control.get()) + s * kControlBytes;
    }
}

ReceiveBatch::~ReceiveBatch() = default;

const char* ReceiveBatch::data(int i) const
{
    return m_buffer.get() + static_cast<std::size_t>(i) * kReceiveSlotBytes;
}

std::size_t ReceiveBatch::size(int i) const
{
    return m_sizes[static_cast<std::size_t>(i)];
}

std::chrono::system_clock::time_point ReceiveBatch::arrival(int i) const
{
    return m_arrivals[static_cast<std::size_t>(i)];
}

char* ReceiveBatch::slot(int i)
{
    return m_buffer.get() + static_cast<std::size_t>(i) * kReceiveSlotBytes;
}

void ReceiveBatch::setLimit(int limit)
{
    m_limit = std::clamp(limit, 1, kSlots);
}

mmsghdr* ReceiveBatch::prepare()
{
    // A read changes no more than the lengths in the headers it was given, set again here.
    for (int i = m_count; i < m_limit; ++i) {
        mmsghdr& header = m_headers[static_cast<std::size_t>(i)];
        header.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        header.msg_hdr.msg_controllen = kControlBytes;
        header.msg_hdr.msg_flags = 0;
        header.msg_len = 0;
    }
    return m_headers.get() + m_count;
}

bool ReceiveBatch::droppedSoFar(std::uint32_t& count) const
{
    count = m_drops;
    return m_hasDropCount;
}

void ReceiveBatch::setFilled(int added)
{
    const int first = m_count;
    m_count += added;
    // The counter is the socket's running total when the datagram was queued: the last one is
    // the latest, so one look per read costs nothing per datagram.
    if (added > 0) {
        m_hasDropCount = false;
        msghdr& last = m_headers[static_cast<std::size_t>(m_count - 1)].msg_hdr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&last); c != nullptr; c = CMSG_NXTHDR(&last, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL && c->cmsg_len >= CMSG_LEN(sizeof m_drops)) {
                std::memcpy(&m_drops, CMSG_DATA(c), sizeof m_drops);
                m_hasDropCount = true;
            }
        }
    }
    const auto read = std::chrono::system_clock::now();
    for (int i = first; i < m_count; ++i) {
        const auto s = static_cast<std::size_t>(i);
        msghdr& h = m_headers[s].msg_hdr;
        m_sizes[s] = m_headers[s].msg_len;
        m_senders[s].length = h.msg_namelen;
        m_arrivals[s] = read;
        // A control message of the wrong size or a cut control buffer tells nothing.
        if ((h.msg_flags & MSG_CTRUNC) != 0)
            continue;
        for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS
                && c->cmsg_len == CMSG_LEN(sizeof(timespec))) {
                timespec at{};
                std::memcpy(&at, CMSG_DATA(c), sizeof at);
                m_arrivals[s] = std::chrono::system_clock::time_point(
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec)));
            }
        }
    }
}

} // namespace wrenlow
