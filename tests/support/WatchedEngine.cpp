// SPDX-License-Identifier: MIT
#include "WatchedEngine.h"

namespace wrenlow::test {

WatchedEngine::WatchedEngine() : m_real(makePosixEngine()) {}

int WatchedEngine::open(int& fd, bool& dualStack)
{
    return m_real->open(fd, dualStack);
}

int WatchedEngine::bind(int fd, bool dualStack, std::uint16_t port)
{
    ++m_bindCalls;
    return m_real->bind(fd, dualStack, port);
}

int WatchedEngine::send(int fd, const PeerAddress& to, const char* data, std::size_t size)
{
    return m_real->send(fd, to, data, size);
}

int WatchedEngine::receive(int fd, ReceiveBatch& batch)
{
    return m_real->receive(fd, batch);
}

int WatchedEngine::readQueuedError(int fd, QueuedError& error)
{
    return m_real->readQueuedError(fd, error);
}

void WatchedEngine::close(int fd)
{
    m_real->close(fd);
}

int WatchedEngine::localIPv4(QString& address)
{
    const int error = localIPv4Error.load();
    if (error != 0 && localIPv4Failures.load() != 0) {
        if (localIPv4Failures.load() > 0)
            --localIPv4Failures;
        return error;
    }
    return m_real->localIPv4(address);
}

int WatchedEngine::resolve(const QString& host, std::vector<PeerAddress>& addresses, QString& error)
{
    return m_real->resolve(host, addresses, error);
}

} // namespace wrenlow::test
