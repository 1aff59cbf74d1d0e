// SPDX-License-Identifier: MIT
#include "ReceiveBatch.h"

#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>

namespace wrenlow {

ReceiveBatch::ReceiveBatch()
    // Not zero-filled: touching 4 MiB would cost the window's start-up milliseconds, and the
    // kernel fills only what arrives.
    : m_buffer(std::make_unique_for_overwrite<char[]>(kSlots * kSlotBytes)), m_headers(new mmsghdr[kSlots]), m_vectors(new iovec[kSlots]),
      m_senders(kSlots), m_sizes(kSlots, 0)
{
}

ReceiveBatch::~ReceiveBatch() = default;

const char* ReceiveBatch::data(int i) const
{
    return m_buffer.get() + static_cast<std::size_t>(i) * kSlotBytes;
}

std::size_t ReceiveBatch::size(int i) const
{
    return m_sizes[static_cast<std::size_t>(i)];
}

char* ReceiveBatch::slot(int i)
{
    return m_buffer.get() + static_cast<std::size_t>(i) * kSlotBytes;
}

void ReceiveBatch::setLimit(int limit)
{
    m_limit = std::clamp(limit, 1, kSlots);
}

mmsghdr* ReceiveBatch::prepare()
{
    for (int i = 0; i < kSlots; ++i) {
        const auto s = static_cast<std::size_t>(i);
        m_vectors[s].iov_base = slot(i);
        m_vectors[s].iov_len = kSlotBytes;
        msghdr& h = m_headers[s].msg_hdr;
        std::memset(&h, 0, sizeof h);
        h.msg_name = &m_senders[s].storage;
        h.msg_namelen = sizeof(sockaddr_storage);
        h.msg_iov = &m_vectors[s];
        h.msg_iovlen = 1;
        m_headers[s].msg_len = 0;
    }
    m_count = 0;
    return m_headers.get();
}

void ReceiveBatch::setFilled(int count)
{
    m_count = count;
    for (int i = 0; i < count; ++i) {
        const auto s = static_cast<std::size_t>(i);
        m_sizes[s] = m_headers[s].msg_len;
        m_senders[s].length = m_headers[s].msg_hdr.msg_namelen;
    }
}

} // namespace wrenlow
