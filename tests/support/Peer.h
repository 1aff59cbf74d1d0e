// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace wrenlow::test {

// A plain UDP socket standing in for the remote station.
class Peer {
public:
    struct Datagram {
        QByteArray bytes;
        QString fromAddress; // numeric, as the kernel reported it
        std::uint16_t fromPort = 0;
    };

    // Binds `port` (0: any free port) on `address` (IPv4 or IPv6 literal, a link-local one with
    // its zone). Bound to a link-local address, it sends out on that address's link.
    explicit Peer(std::uint16_t port = 0, const QString& address = QStringLiteral("127.0.0.1"));
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool ok() const { return m_fd >= 0; }
    std::uint16_t port() const { return m_port; }
    int fd() const { return m_fd; }

    bool sendTo(const QString& address, std::uint16_t port, const QByteArray& bytes) const;
    // Waits for one datagram, serving the Qt event loop meanwhile.
    std::optional<Datagram> receive(int timeoutMs = 5000) const;
    // True when nothing arrives within `quietMs`, serving the event loop meanwhile.
    bool staysQuiet(int quietMs = 300) const;

private:
    int m_fd = -1;
    int m_family = 0;
    std::uint16_t m_port = 0;
};

} // namespace wrenlow::test
