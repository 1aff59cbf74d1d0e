// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstdint>

namespace wrenlow {

// The local port, bound as the program's first act while the process may still hold
// cap_net_bind_service from the program's file, after which that right is given up for good:
// no thread, plugin, theme or handler of hostile datagrams ever runs with it. The toolkit
// loads plugins that the user names, so the right must be gone before the application exists.
// DatagramSocket::adopt takes over what the claim holds once it does.
class PortClaim {
public:
    PortClaim() = default; // claims nothing
    ~PortClaim();
    PortClaim(PortClaim&& other) noexcept;
    PortClaim& operator=(PortClaim&& other) noexcept;
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;

    // Binds `port` on every local address as DatagramSocket::Bind would, then drops the
    // capability whether or not the bind succeeded. Capabilities belong to each thread, so this
    // must run before any thread exists. A failed bind keeps the description Bind would give:
    // its words depend on the capability, so they are worked out before it goes.
    static PortClaim bindThenDropCapability(std::uint16_t port);
    // A claim of `port` that failed as said.
    static PortClaim failed(std::uint16_t port, std::int32_t number, QString description);

    // False, after saying so on standard error, when the capability could not be given up.
    bool capabilityDropped() const { return m_dropped; }

    std::uint16_t port() const { return m_port; }
    bool bound() const { return m_fd >= 0; }
    bool dualStack() const { return m_dualStack; }
    // Why the bind failed; 0 and empty when it did not, or when nothing was claimed.
    std::int32_t failureNumber() const { return m_failureNumber; }
    const QString& failure() const { return m_failure; }

    // The bound socket, which the caller now owns; -1 when there is none.
    int release();

private:
    int m_fd = -1;
    bool m_dualStack = false;
    bool m_dropped = true;
    std::uint16_t m_port = 0;
    std::int32_t m_failureNumber = 0;
    QString m_failure;
};

} // namespace wrenlow
