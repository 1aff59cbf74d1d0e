// SPDX-License-Identifier: MIT
#pragma once

#include "DatagramEngine.h"

#include <atomic>
#include <memory>

namespace wrenlow::test {

// The real engine, with the calls a test counts and the failures it needs on demand: those the
// real network cannot produce when asked.
class WatchedEngine : public DatagramEngine {
public:
    WatchedEngine();

    // An errno value for localIPv4 to fail with; 0 gives the real answer. When
    // localIPv4Failures is not negative, only that many of the next calls fail.
    std::atomic<int> localIPv4Error{0};
    std::atomic<int> localIPv4Failures{-1};

    int bindCalls() const { return m_bindCalls.load(); }

    int open(int& fd, bool& dualStack) override;
    int bind(int fd, bool dualStack, std::uint16_t port) override;
    int send(int fd, const PeerAddress& to, const char* data, std::size_t size) override;
    int receive(int fd, ReceiveBatch& batch) override;
    int readQueuedError(int fd, QueuedError& error) override;
    void close(int fd) override;
    int localIPv4(QString& address) override;
    int resolve(const QString& host, std::vector<PeerAddress>& addresses, QString& error) override;

private:
    std::shared_ptr<DatagramEngine> m_real;
    std::atomic<int> m_bindCalls{0};
};

} // namespace wrenlow::test
