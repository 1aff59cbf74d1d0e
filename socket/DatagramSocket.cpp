// SPDX-License-Identifier: MIT
// The socket's making, its properties and Bind. Sending, receiving and error dispatch live
// in OutgoingQueue.cpp, ReceivePath.cpp and ErrorDispatch.cpp.
#include "DatagramSocket.h"

#include "ErrorText.h"
#include "Failure.h"
#include "FailureNumbers.h"
#include "Resolver.h"

#include <QSocketNotifier>
#include <QTimer>

namespace wrenlow {

namespace {

std::uint16_t portFromText(const QString& text)
{
    bool digits = !text.isEmpty() && text.size() <= 10;
    for (const QChar c : text)
        digits = digits && c >= u'0' && c <= u'9';
    const uint value = digits ? text.toUInt() : 0;
    if (!digits || value < 1 || value > 65535)
        throw Failure(failure::kInvalidArgument, badLocalPortText(text));
    return static_cast<std::uint16_t>(value);
}

} // namespace

DatagramSocket::DatagramSocket(std::shared_ptr<DatagramEngine> engine, QObject* parent)
    : QObject(parent), m_engine(std::move(engine)), m_dropsLater(new QTimer(this)), m_dryCheck(new QTimer(this)),
      m_sendRetry(new QTimer(this))
{
    m_dryCheck->setSingleShot(true);
    connect(m_dryCheck, &QTimer::timeout, this, &DatagramSocket::checkDrops);
    m_sendRetry->setSingleShot(true);
    connect(m_sendRetry, &QTimer::timeout, this, &DatagramSocket::flushOutgoing);
    m_dropsLater->setSingleShot(true);
    connect(m_dropsLater, &QTimer::timeout, this, &DatagramSocket::tellDrops);
}

DatagramSocket::~DatagramSocket()
{
    m_closing = true;
    if (m_fd >= 0)
        finishOutgoing();
    tellNeverLeft();
    m_resolver.reset();
    delete m_readNotifier;
    // Joins the reader's threads, which use the socket until then.
    m_reader.reset();
    if (m_fd >= 0)
        m_engine->close(m_fd);
}

QString DatagramSocket::LocalIP() const
{
    QString address;
    if (const int error = m_engine->localIPv4(address); error != 0)
        throw Failure(error, localAddressFailureText(error));
    return address;
}

QString DatagramSocket::RemoteHost() const
{
    return m_remoteHost;
}

void DatagramSocket::setRemoteHost(const QString& host)
{
    m_remoteHost = host;
}

std::int32_t DatagramSocket::RemotePort() const
{
    return m_remotePort;
}

void DatagramSocket::setRemotePort(std::int32_t port)
{
    if (port < 0 || port > 65535)
        throw Failure(failure::kInvalidArgument, remotePortRangeText(port));
    m_remotePort = port;
}

QString DatagramSocket::RemoteHostIP() const
{
    return m_remoteHostIP;
}

void DatagramSocket::setTiming(SocketTiming timing)
{
    m_timing = std::move(timing);
}

std::uint64_t DatagramSocket::ignoredReports() const
{
    return m_ignoredReports + (m_reader ? m_reader->unqueuedReports() : 0);
}

std::int16_t DatagramSocket::State() const
{
    return m_localPort != 0 ? 1 : 0;
}

void DatagramSocket::Bind(const QString& localPort)
{
    const std::uint16_t port = portFromText(localPort);
    if (m_localPort != 0)
        throw Failure(failure::kInvalidArgument, alreadyBoundText(port, m_localPort));
    if (m_claim.failureNumber() != 0 && m_claim.port() == port) {
        const PortClaim claim = std::move(m_claim);
        throw Failure(claim.failureNumber(), claim.failure());
    }
    int fd = -1;
    bool dualStack = false;
    if (const int error = m_engine->open(fd, dualStack); error != 0)
        throw Failure(error, openFailureText(error));
    startCountingDrops();
    if (const int error = m_engine->bind(fd, dualStack, port); error != 0) {
        m_engine->close(fd);
        throw Failure(error, bindFailureText(error, port));
    }
    if (const int error = startReceiving(fd); error != 0) {
        m_engine->close(fd);
        throw Failure(error, openFailureText(error));
    }
    m_fd = fd;
    m_dualStack = dualStack;
    m_localPort = port;
}

void DatagramSocket::adopt(PortClaim claim)
{
    if (m_localPort != 0 || claim.port() == 0)
        return;
    if (!claim.bound()) {
        m_claim = std::move(claim);
        return;
    }
    const int fd = claim.release();
    if (const int error = startReceiving(fd); error != 0) {
        // As Bind would have failed after its own bind.
        m_engine->close(fd);
        m_claim = PortClaim::failed(claim.port(), error, openFailureText(error));
        return;
    }
    m_fd = fd;
    m_dualStack = claim.dualStack();
    m_localPort = claim.port();
}

} // namespace wrenlow
