// SPDX-License-Identifier: MIT
#include "DatagramEngine.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>

namespace wrenlow {

namespace {
// Room for the SO_RXQ_OVFL counter of one datagram.
constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(std::uint32_t));
}

ReceiveBatch::ReceiveBatch()
    : m_buffer(kSlots * kSlotBytes), m_headers(new mmsghdr[kSlots]), m_vectors(new iovec[kSlots]),
      m_senders(kSlots), m_sizes(kSlots, 0), m_control(kSlots * kControlBytes)
{
}

ReceiveBatch::~ReceiveBatch() = default;

const char* ReceiveBatch::data(int i) const
{
    return m_buffer.data() + static_cast<std::size_t>(i) * kSlotBytes;
}

std::size_t ReceiveBatch::size(int i) const
{
    return m_sizes[static_cast<std::size_t>(i)];
}

char* ReceiveBatch::slot(int i)
{
    return m_buffer.data() + static_cast<std::size_t>(i) * kSlotBytes;
}

void ReceiveBatch::setSlot(int i, std::size_t size, const PeerAddress& from)
{
    m_sizes[static_cast<std::size_t>(i)] = size;
    m_senders[static_cast<std::size_t>(i)] = from;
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
        h.msg_control = m_control.data() + s * kControlBytes;
        h.msg_controllen = kControlBytes;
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
        msghdr& h = m_headers[s].msg_hdr;
        m_sizes[s] = m_headers[s].msg_len;
        m_senders[s].length = h.msg_namelen;
        for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL)
                std::memcpy(&m_drops, CMSG_DATA(c), sizeof m_drops);
        }
    }
}

} // namespace wrenlow
