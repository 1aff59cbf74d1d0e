// SPDX-License-Identifier: MIT
#pragma once

#include "DatagramEngine.h"

namespace wrenlow {

// The engine over Linux's own UDP sockets.
class PosixEngine : public DatagramEngine {
public:
    int open(int& fd, bool& dualStack) override;
    // `dualStack` must be what open gave for `fd`, since it picks the IPv6 or IPv4 form of the
    // address.
    int bind(int fd, bool dualStack, std::uint16_t port) override;
    int send(int fd, const PeerAddress& to, const char* data, std::size_t size) override;
    int receive(int fd, ReceiveBatch& batch) override;
    int dropCount(int fd, std::uint32_t& count) override;
    int udpErrorCounts(UdpErrorCounts& counts) override;
    int readQueuedError(int fd, QueuedError& error) override;
    // A signal ends this with EINTR, where send and receive try again.
    int wait(int fd, int wakeFd, int ms, Readiness& ready) override;
    int takePendingError(int fd, int& pending) override;
    void close(int fd) override;
    int localIPv4(QString& address) override;
    // Fails with a getaddrinfo code, not an errno; what it finds is appended to `addresses`.
    int resolve(const QString& host, std::vector<PeerAddress>& addresses, QString& error) override;
};

} // namespace wrenlow
