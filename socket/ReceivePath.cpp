// SPDX-License-Identifier: MIT
// DatagramSocket's receive path: batches read and decoded on threads of the reader's, announced one
// by one on the socket's, bounded per wake-up, and the kernel's drops reported as lines.
#include "DatagramSocket.h"
#include "SocketPrivate.h"

#include "ErrorDispatch.h"
#include "ErrorText.h"
#include "Failure.h"
#include "FailureNumbers.h"
#include "SocketPacing.h"

#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <cstdint>
#include <limits>
#include <new>

namespace wrenlow {

namespace {

using pacing::Clock;
using pacing::millisecondsUntil;

// Each datagram costs the window time in proportion to its bytes, so while the window keeps up
// a batch takes about this many bytes' worth: 64 small datagrams, but only a few of the
// largest, and the window paints and serves its events between them. While it is behind, the
// reader fills every slot of a batch, up to 4 MiB of the largest datagrams: the window is busy
// then anyway, and the kernel's buffer would otherwise overflow.
constexpr std::size_t kBytesPerWake = 256 * 1024;
// Once the queue is drained, the kernel's drop count is read: at most this often, and this long
// after a wake-up that filled its batch, since no datagram may come to tell whether it was the
// last. No datagram carries the count of drops after it.
constexpr auto kDrainedCheckEvery = std::chrono::milliseconds(100);

} // namespace

int DatagramSocket::startReceiving(int fd)
{
    try {
        d->reader = std::make_unique<ReceiveReader>(d->engine, fd, kBytesPerWake);
        d->reader->keepIn(d->keeper);
        d->readNotifier = new QSocketNotifier(d->reader->readyFd(), QSocketNotifier::Read, this);
    } catch (const std::system_error& e) {
        d->reader.reset();
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    } catch (const std::bad_alloc&) {
        d->reader.reset();
        return ENOMEM;
    }
    connect(d->readNotifier, &QSocketNotifier::activated, this, &DatagramSocket::onReadable);
    return 0;
}

void DatagramSocket::GetData(QString& data)
{
    if (!d->batch || d->nextUnread >= d->batch->raw.count())
        throw Failure(failure::kNothingToRead, nothingToReadText());
    const int i = d->nextUnread++;
    // The datagram read before this one is done with.
    if (d->readBatch)
        d->reader->giveBack(std::move(d->readBatch));
    d->lastBatch = d->batch.get();
    d->lastRead = i;
    const PeerAddress& from = d->batch->raw.sender(i);
    if (!sameHost(from, d->lastSender)) {
        d->lastSender = from;
        d->lastSenderText = hostText(from);
    }
    // The last datagram of a batch lets the next be announced, even when its text cannot be had.
    const auto resume = qScopeGuard([this] {
        if (d->nextUnread == d->batch->raw.count())
            resumeReading();
    });
    try {
        d->batch->takeText(i, data);
    } catch (const std::bad_alloc&) {
        throw Failure(ENOMEM, receiveFailureText(ENOMEM, d->localPort));
    }
    d->remoteHostIP = d->lastSenderText;
    d->remotePort = portOf(from);
}

QByteArrayView DatagramSocket::lastDatagram() const
{
    if (d->lastBatch == nullptr)
        return {};
    return QByteArrayView(d->lastBatch->raw.data(d->lastRead), static_cast<qsizetype>(d->lastBatch->raw.size(d->lastRead)));
}

std::uint64_t DatagramSocket::lastKeptAt() const
{
    if (d->lastBatch == nullptr)
        return kNotKept;
    return d->lastBatch->keptIn(d->lastRead, d->keeper.get());
}

void DatagramSocket::keepBigDatagramsIn(std::shared_ptr<DatagramKeeper> keeper)
{
    d->keeper = std::move(keeper);
    if (d->reader)
        d->reader->keepIn(d->keeper);
}

std::chrono::system_clock::time_point DatagramSocket::lastArrival() const
{
    if (d->lastBatch == nullptr)
        return {};
    return d->lastBatch->raw.arrival(d->lastRead);
}

void DatagramSocket::resumeReading()
{
    if (d->readNotifier != nullptr && !d->readNotifier->isEnabled())
        d->readNotifier->setEnabled(true);
}

void DatagramSocket::onReadable()
{
    // A handler that runs an event loop of its own must not start a round inside this one: the
    // datagrams would be announced out of order, or lost. The round under way looks again.
    if (d->announcing) {
        d->readNotifier->setEnabled(false);
        return;
    }
    QPointer<DatagramSocket> alive(this);
    d->announcing = true;
    announce();
    if (!alive)
        return;
    d->announcing = false;
    if (!d->batch || d->nextUnread >= d->batch->raw.count())
        resumeReading();
}

void DatagramSocket::announce()
{
    // Datagrams announced but not read yet stay first in line; announce no more until they are.
    if (d->batch && d->nextUnread < d->batch->raw.count()) {
        d->readNotifier->setEnabled(false);
        return;
    }
    ReceiveReader::Next next = d->reader->take();
    if (next.errorsWaiting) {
        drainErrorQueue(kErrorsPerWake);
        // Any left beyond this wake-up's share flag themselves again.
        d->reader->errorsDrained();
    }
    QPointer<DatagramSocket> alive(this);
    emitPendingErrors();
    if (!alive || !next.batch)
        return;
    // The batch announced last goes back, unless it holds the datagram read last, which
    // lastDatagram() still shows.
    if (d->batch) {
        if (d->lastBatch == d->batch.get()) {
            if (d->readBatch)
                d->reader->giveBack(std::move(d->readBatch));
            d->readBatch = std::move(d->batch);
        } else {
            d->reader->giveBack(std::move(d->batch));
        }
    }
    d->batch = std::move(next.batch);
    d->nextUnread = 0;
    if (const int error = d->batch->error; error != 0) {
        // The reader tells a run of the same failure once, and backs off meanwhile.
        raiseError(error, receiveFailureText(error, d->localPort));
        return;
    }
    noteDrops();
    const int count = d->batch->raw.count();
    // A read that took less than it could took everything there was.
    const bool drained = d->batch->queueEmpty;
    for (int i = 0; i < count; ++i) {
        Q_EMIT DataArrival(static_cast<std::int32_t>(d->batch->raw.size(i)));
        if (!alive)
            return;
    }
    if (d->nextUnread < count)
        d->readNotifier->setEnabled(false);
    if (drained) {
        checkDropsWhenDue();
        // The line follows the datagrams just announced, before any that comes later.
        emitPendingErrors();
    } else {
        d->drainedCheck->start(std::chrono::duration_cast<std::chrono::milliseconds>(kDrainedCheckEvery));
    }
}

void DatagramSocket::checkDropsWhenDue()
{
    const Clock::time_point now = Clock::now();
    if (d->dropsCheckedAt != Clock::time_point{} && now - d->dropsCheckedAt < kDrainedCheckEvery) {
        if (!d->drainedCheck->isActive())
            d->drainedCheck->start(millisecondsUntil(d->dropsCheckedAt + kDrainedCheckEvery, now));
        return;
    }
    checkDrops();
}

void DatagramSocket::checkDrops()
{
    d->drainedCheck->stop();
    d->dropsCheckedAt = Clock::now();
    std::uint32_t total = 0;
    if (d->fd >= 0 && d->engine->dropCount(d->fd, total) == 0)
        countDrops(total);
}

void DatagramSocket::startCountingDrops()
{
    // Before the socket is bound, no datagram can have been dropped on it.
    d->udpErrorsKnown = d->engine->udpErrorCounts(d->udpErrorsBefore) == 0;
    d->dropsBefore = 0;
}

void DatagramSocket::noteDrops()
{
    std::uint32_t total = 0;
    if (d->batch->raw.droppedSoFar(total))
        countDrops(total);
}

void DatagramSocket::countDrops(std::uint32_t total)
{
    // A running total of 32 bits: the difference holds across its wrap. A datagram queued
    // before the count was last read carries a smaller one, which tells nothing new.
    const auto grown = static_cast<std::uint32_t>(total - d->dropsSeen);
    if (grown == 0 || grown > std::numeric_limits<std::int32_t>::max())
        return;
    d->dropsUnreported += grown;
    d->dropsSeen = total;
    reportDrops();
}

void DatagramSocket::reportDrops()
{
    if (d->dropsUnreported == 0)
        return;
    const Clock::time_point now = Clock::now();
    if (d->dropsReportedAt != Clock::time_point{} && now - d->dropsReportedAt < d->timing.dropsReportEvery) {
        if (!d->dropsLater->isActive())
            d->dropsLater->start(millisecondsUntil(d->dropsReportedAt + d->timing.dropsReportEvery, now));
        return;
    }
    d->dropsReportedAt = now;
    const bool full = dropsMetOnlyFullBuffers();
    reportLater(failure::kDroppedBySystem, droppedBySystemText(d->dropsUnreported, full));
    d->dropsUnreported = 0;
}

bool DatagramSocket::dropsMetOnlyFullBuffers()
{
    // The counters are the namespace's, shared by every socket in it: they name the cause only
    // when they rule out every other one since a moment before these drops.
    UdpErrorCounts now;
    if (d->engine->udpErrorCounts(now) != 0)
        return false;
    const auto since = static_cast<std::uint32_t>(d->dropsSeen - d->dropsBefore);
    const bool full = d->udpErrorsKnown && onlyFullBuffersBetween(d->udpErrorsBefore, now, since);
    // The count a datagram carries can be older than this reading. Only when the socket's own
    // count still stands where it was seen do all drops yet to be reported come after it.
    std::uint32_t total = 0;
    if (d->fd >= 0 && d->engine->dropCount(d->fd, total) == 0 && total == d->dropsSeen) {
        d->udpErrorsBefore = now;
        d->udpErrorsKnown = true;
        d->dropsBefore = total;
    }
    return full;
}

} // namespace wrenlow
