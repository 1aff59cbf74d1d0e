// SPDX-License-Identifier: MIT
#pragma once

#include "PosixEngine.h"

#include <atomic>

namespace wrenlow::test {

// The real engine, with the calls a test counts and the failures it needs on demand: those the
// real network cannot produce when asked.
class WatchedEngine : public PosixEngine {
public:
    // An errno value for localIPv4 to fail with; 0 gives the real answer. When
    // localIPv4Failures is not negative, only that many of the next calls fail.
    std::atomic<int> localIPv4Error{0};
    std::atomic<int> localIPv4Failures{-1};

    int bindCalls() const { return m_bindCalls.load(); }

    int bind(int fd, bool dualStack, std::uint16_t port) override;
    int localIPv4(QString& address) override;

private:
    std::atomic<int> m_bindCalls{0};
};

} // namespace wrenlow::test
