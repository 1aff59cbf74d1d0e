// SPDX-License-Identifier: MIT
#include "WatchedEngine.h"

namespace wrenlow::test {

// Passes calls on to PosixEngine, counting binds and making localIPv4 fail on demand.
int WatchedEngine::bind(int fd, bool dualStack, std::uint16_t port)
{
    ++m_bindCalls;
    return PosixEngine::bind(fd, dualStack, port);
}

int WatchedEngine::localIPv4(QString& address)
{
    const int error = localIPv4Error.load();
    if (error != 0 && localIPv4Failures.load() != 0) {
        // A negative count is left alone, so failures go on until a test changes the settings.
        if (localIPv4Failures.load() > 0)
            --localIPv4Failures;
        return error;
    }
    return PosixEngine::localIPv4(address);
}

} // namespace wrenlow::test
