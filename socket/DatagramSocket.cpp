// SPDX-License-Identifier: MIT
// The socket's making, its properties and Bind. Sending, receiving and error dispatch live
// in OutgoingQueue.cpp, ReceivePath.cpp and ErrorDispatch.cpp.
#include "DatagramSocket.h"
#include "SocketPrivate.h"

#include "ErrorText.h"
#include "Failure.h"
#include "FailureNumbers.h"
#include "PeerAddress.h"
#include "Resolver.h"

#include <QSocketNotifier>
#include <QTimer>

namespace wrenlow {

namespace {

// Makes the socket receive on a local port, either by opening and binding a descriptor in Bind or
// by taking over a bound one in adopt. Both paths start the reception first and store the
// descriptor, its dual-stack flag and the port only once that has succeeded, so a failure leaves
// the socket unbound. A nonzero localPort is what marks it as bound for State, Bind and adopt. The
// destructor takes things down in a fixed order, with the descriptor closed last.
std::uint16_t portFromText(const QString& text)
{
    bool digits = !text.isEmpty() && text.size() <= 10;
    for (const QChar c : text)
        digits = digits && c >= u'0' && c <= u'9';
    // Ten digits can exceed a uint; toUInt then returns 0, which the lower bound rejects. Leading
    // zeros pass, so 0080 gives 80.
    const uint value = digits ? text.toUInt() : 0;
    if (!digits || value < 1 || value > uint(kHighestPort))
        throw Failure(failure::kInvalidArgument, badLocalPortText(text));
    return static_cast<std::uint16_t>(value);
}

} // namespace

DatagramSocket::DatagramSocket(std::shared_ptr<DatagramEngine> engine, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>(std::move(engine)))
{
    d->dropsLater = new QTimer(this);
    d->drainedCheck = new QTimer(this);
    d->sendRetry = new QTimer(this);
    d->drainedCheck->setSingleShot(true);
    connect(d->drainedCheck, &QTimer::timeout, this, &DatagramSocket::checkDrops);
    d->sendRetry->setSingleShot(true);
    connect(d->sendRetry, &QTimer::timeout, this, &DatagramSocket::flushOutgoing);
    d->dropsLater->setSingleShot(true);
    connect(d->dropsLater, &QTimer::timeout, this, &DatagramSocket::reportDrops);
}

DatagramSocket::~DatagramSocket()
{
    // Set first, so that errors reported during the teardown go straight to standard error instead
    // of waiting for an event that would never be delivered.
    d->closing = true;
    if (d->fd >= 0)
        finishOutgoing();
    reportNeverLeft();
    d->resolver.reset();
    delete d->readNotifier;
    // Joins the reader's threads, which use the socket until then.
    d->reader.reset();
    if (d->fd >= 0)
        d->engine->close(d->fd);
}

QString DatagramSocket::LocalIP() const
{
    QString address;
    if (const int error = d->engine->localIPv4(address); error != 0)
        throw Failure(error, localAddressFailureText(error));
    return address;
}

QString DatagramSocket::RemoteHost() const
{
    return d->remoteHost;
}

void DatagramSocket::setRemoteHost(const QString& host)
{
    d->remoteHost = host;
}

std::int32_t DatagramSocket::RemotePort() const
{
    return d->remotePort;
}

void DatagramSocket::setRemotePort(std::int32_t port)
{
    // Zero passes here, although portFromText refuses it for the local port.
    if (port < 0 || port > kHighestPort)
        throw Failure(failure::kInvalidArgument, remotePortRangeText(port));
    d->remotePort = port;
}

QString DatagramSocket::RemoteHostIP() const
{
    return d->remoteHostIP;
}

void DatagramSocket::setTiming(SocketTiming timing)
{
    d->timing = std::move(timing);
}

std::uint64_t DatagramSocket::ignoredReports() const
{
    // Adds the reports refused in drainErrorQueue to those the reader counts; before reception
    // starts there is no reader, and its share is 0.
    return d->ignoredReports + (d->reader ? d->reader->unqueuedReports() : 0);
}

std::int16_t DatagramSocket::State() const
{
    return d->localPort != 0 ? 1 : 0;
}

void DatagramSocket::Bind(const QString& localPort)
{
    const std::uint16_t port = portFromText(localPort);
    if (d->localPort != 0)
        throw Failure(failure::kInvalidArgument, alreadyBoundText(port, d->localPort));
    // A failed claim answers only for its own port; any other port is opened and bound below as
    // usual. The claim is moved out of the state before the throw.
    if (d->claim.failureNumber() != 0 && d->claim.port() == port) {
        const PortClaim claim = std::move(d->claim);
        throw Failure(claim.failureNumber(), claim.failure());
    }
    int fd = -1;
    bool dualStack = false;
    if (const int error = d->engine->open(fd, dualStack); error != 0)
        throw Failure(error, openFailureText(error));
    // Datagrams can arrive, and be dropped, as soon as bind succeeds, so counting starts before
    // it.
    startCountingDrops();
    if (const int error = d->engine->bind(fd, dualStack, port); error != 0) {
        d->engine->close(fd);
        throw Failure(error, bindFailureText(error, port));
    }
    if (const int error = startReceiving(fd); error != 0) {
        d->engine->close(fd);
        throw Failure(error, openFailureText(error));
    }
    d->fd = fd;
    d->dualStack = dualStack;
    d->localPort = port;
}

void DatagramSocket::adopt(PortClaim claim)
{
    if (d->localPort != 0 || claim.port() == 0)
        return;
    if (!claim.bound()) {
        d->claim = std::move(claim);
        return;
    }
    // The claim gives up the descriptor here, so a failure below must close it.
    const int fd = claim.release();
    if (const int error = startReceiving(fd); error != 0) {
        // As Bind would have failed after its own bind.
        d->engine->close(fd);
        // Kept rather than thrown, so that the next Bind of this port reports it.
        d->claim = PortClaim::failed(claim.port(), error, openFailureText(error));
        return;
    }
    d->fd = fd;
    d->dualStack = claim.dualStack();
    d->localPort = claim.port();
}

} // namespace wrenlow
