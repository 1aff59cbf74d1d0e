// SPDX-License-Identifier: MIT
#include "Peer.h"

#include "DatagramSizes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wrenlow::test {

namespace {

// Gives tests a UDP endpoint that calls the kernel's socket functions directly. Text addresses
// become a sockaddr_storage plus the length that fits its family, and binding and sending share
// that one conversion. Construction either ends with a bound, non-blocking descriptor in m_fd or
// leaves it at -1, which sending and receiving check first. Waiting alternates between reading,
// serving the Qt event loop and a short poll, so Qt sockets in the same thread can act while a
// test waits.
bool toAddress(const QString& text, std::uint16_t port, sockaddr_storage& out, socklen_t& length)
{
    out = {};
    const QByteArray host = text.toLatin1();
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    if (::inet_pton(AF_INET, host.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
        return true;
    }
    // A link-local address may carry its zone, "fe80::1%eth0", named in the namespace of the
    // thread that asks.
    const qsizetype percent = host.indexOf('%');
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    // inet_pton knows no zones, so only the part before the percent sign is parsed: "fe80::1%eth0"
    // has it at 7, which gives "fe80::1" here and "eth0" below.
    if (::inet_pton(AF_INET6, host.left(percent < 0 ? host.size() : percent).constData(), &v6->sin6_addr) == 1) {
        if (percent >= 0) {
            v6->sin6_scope_id = ::if_nametoindex(host.mid(percent + 1).constData());
            if (v6->sin6_scope_id == 0)
                return false;
        }
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

} // namespace

Peer::Peer(std::uint16_t port, const QString& address)
{
    sockaddr_storage local{};
    socklen_t length = 0;
    if (!toAddress(address, port, local, length))
        return;
    m_family = local.ss_family;
    const int fd = ::socket(m_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    const int big = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0) {
        ::close(fd);
        return;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    // With port 0 the kernel chose the port at bind, so the number has to be read back from the
    // socket.
    m_port = ntohs(m_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&local)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    // Set last, so that ok() is true only once the socket is bound.
    m_fd = fd;
}

Peer::~Peer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Peer::sendTo(const QString& address, std::uint16_t port, const QByteArray& bytes) const
{
    sockaddr_storage to{};
    socklen_t length = 0;
    if (m_fd < 0 || !toAddress(address, port, to, length))
        return false;
    // An empty datagram counts as sent, since 0 equals its size; an error gives -1, which equals
    // no size.
    return ::sendto(m_fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0, reinterpret_cast<sockaddr*>(&to),
                    length)
        == bytes.size();
}

std::optional<Peer::Datagram> Peer::receive(int timeoutMs) const
{
    if (m_fd < 0)
        return std::nullopt;
    QDeadlineTimer deadline(timeoutMs);
    QByteArray buffer(qsizetype(kReceiveSlotBytes), Qt::Uninitialized);
    for (;;) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(m_fd, buffer.data(), static_cast<size_t>(buffer.size()), 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
        // Zero is a datagram without bytes, not an end of stream, so it is returned like the
        // others.
        if (got >= 0) {
            Datagram d;
            d.bytes = buffer.left(got);
            char text[INET6_ADDRSTRLEN] = {};
            if (from.ss_family == AF_INET) {
                const auto* v4 = reinterpret_cast<const sockaddr_in*>(&from);
                ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
                d.fromPort = ntohs(v4->sin_port);
            } else {
                const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&from);
                ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
                d.fromPort = ntohs(v6->sin6_port);
            }
            d.fromAddress = QString::fromLatin1(text);
            return d;
        }
        // Tested after the read, so a timeout of 0 still makes one attempt. A failed read is
        // retried until the deadline, whatever its error.
        if (deadline.hasExpired())
            return std::nullopt;
        // Both waits are kept to about 5 ms, so neither Qt's events nor the deadline go unattended
        // for long.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{m_fd, POLLIN, 0};
        ::poll(&p, 1, 5);
    }
}

bool Peer::staysQuiet(int quietMs) const
{
    // A datagram that breaks the quiet is consumed here, so a later receive() will not return it.
    return !receive(quietMs).has_value();
}

} // namespace wrenlow::test
