// SPDX-License-Identifier: MIT
// DatagramSocket's receive path: batches read and decoded on threads of the reader's, announced one
// by one on the socket's, bounded per wake-up, and the kernel's drops told as lines.
#include "DatagramSocket.h"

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
// Once the queue runs dry, the kernel's drop count is read: at most this often, and this long
// after a wake-up that filled its batch, since no datagram may come to tell whether it was the
// last. No datagram carries the count of drops after it.
constexpr auto kDryCheckEvery = std::chrono::milliseconds(100);

} // namespace

int DatagramSocket::startReceiving(int fd)
{
    try {
        m_reader = std::make_unique<ReceiveReader>(m_engine, fd, kBytesPerWake);
        m_reader->keepIn(m_keeper);
        m_readNotifier = new QSocketNotifier(m_reader->readyFd(), QSocketNotifier::Read, this);
    } catch (const std::system_error& e) {
        m_reader.reset();
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    } catch (const std::bad_alloc&) {
        m_reader.reset();
        return ENOMEM;
    }
    connect(m_readNotifier, &QSocketNotifier::activated, this, &DatagramSocket::onReadable);
    return 0;
}

void DatagramSocket::GetData(QString& data)
{
    if (!m_batch || m_nextUnread >= m_batch->raw.count())
        throw Failure(failure::kNothingToRead, nothingToReadText());
    const int i = m_nextUnread++;
    // The datagram read before this one is done with.
    if (m_readBatch)
        m_reader->giveBack(std::move(m_readBatch));
    m_lastBatch = m_batch.get();
    m_lastRead = i;
    const PeerAddress& from = m_batch->raw.sender(i);
    if (!sameHost(from, m_lastSender)) {
        m_lastSender = from;
        m_lastSenderText = hostText(from);
    }
    // The last datagram of a batch lets the next be announced, even when its text cannot be had.
    const auto resume = qScopeGuard([this] {
        if (m_nextUnread == m_batch->raw.count())
            resumeReading();
    });
    try {
        m_batch->takeText(i, data);
    } catch (const std::bad_alloc&) {
        throw Failure(ENOMEM, receiveFailureText(ENOMEM, m_localPort));
    }
    m_remoteHostIP = m_lastSenderText;
    m_remotePort = portOf(from);
}

QByteArrayView DatagramSocket::lastDatagram() const
{
    if (m_lastBatch == nullptr)
        return {};
    return QByteArrayView(m_lastBatch->raw.data(m_lastRead), static_cast<qsizetype>(m_lastBatch->raw.size(m_lastRead)));
}

std::uint64_t DatagramSocket::lastKeptAt() const
{
    if (m_lastBatch == nullptr)
        return kNotKept;
    return m_lastBatch->keptIn(m_lastRead, m_keeper.get());
}

void DatagramSocket::keepBigDatagramsIn(std::shared_ptr<DatagramKeeper> keeper)
{
    m_keeper = std::move(keeper);
    if (m_reader)
        m_reader->keepIn(m_keeper);
}

std::chrono::system_clock::time_point DatagramSocket::lastArrival() const
{
    if (m_lastBatch == nullptr)
        return {};
    return m_lastBatch->raw.arrival(m_lastRead);
}

void DatagramSocket::resumeReading()
{
    if (m_readNotifier != nullptr && !m_readNotifier->isEnabled())
        m_readNotifier->setEnabled(true);
}

void DatagramSocket::onReadable()
{
    // A handler that runs an event loop of its own must not start a round inside this one: the
    // datagrams would be announced out of order, or lost. The round under way looks again.
    if (m_announcing) {
        m_readNotifier->setEnabled(false);
        return;
    }
    QPointer<DatagramSocket> alive(this);
    m_announcing = true;
    announce();
    if (!alive)
        return;
    m_announcing = false;
    if (!m_batch || m_nextUnread >= m_batch->raw.count())
        resumeReading();
}

void DatagramSocket::announce()
{
    // Datagrams announced but not read yet stay first in line; announce no more until they are.
    if (m_batch && m_nextUnread < m_batch->raw.count()) {
        m_readNotifier->setEnabled(false);
        return;
    }
    ReceiveReader::Next next = m_reader->take();
    if (next.errorsWaiting) {
        drainErrorQueue(kErrorsPerWake);
        // Any left beyond this wake-up's share flag themselves again.
        m_reader->errorsDrained();
    }
    QPointer<DatagramSocket> alive(this);
    emitPendingErrors();
    if (!alive || !next.batch)
        return;
    // The batch announced last goes back, unless it holds the datagram read last, which
    // lastDatagram() still shows.
    if (m_batch) {
        if (m_lastBatch == m_batch.get()) {
            if (m_readBatch)
                m_reader->giveBack(std::move(m_readBatch));
            m_readBatch = std::move(m_batch);
        } else {
            m_reader->giveBack(std::move(m_batch));
        }
    }
    m_batch = std::move(next.batch);
    m_nextUnread = 0;
    if (const int error = m_batch->error; error != 0) {
        // The reader tells a run of the same failure once, and backs off meanwhile.
        raiseError(error, receiveFailureText(error, m_localPort));
        return;
    }
    noteDrops();
    const int count = m_batch->raw.count();
    // A read that took less than it could took everything there was.
    const bool dry = m_batch->queueEmpty;
    for (int i = 0; i < count; ++i) {
        Q_EMIT DataArrival(static_cast<std::int32_t>(m_batch->raw.size(i)));
        if (!alive)
            return;
    }
    if (m_nextUnread < count)
        m_readNotifier->setEnabled(false);
    if (dry) {
        checkDropsWhenDue();
        // The line follows the datagrams just announced, before any that comes later.
        emitPendingErrors();
    } else {
        m_dryCheck->start(std::chrono::duration_cast<std::chrono::milliseconds>(kDryCheckEvery));
    }
}

void DatagramSocket::checkDropsWhenDue()
{
    const Clock::time_point now = Clock::now();
    if (m_dropsCheckedAt != Clock::time_point{} && now - m_dropsCheckedAt < kDryCheckEvery) {
        if (!m_dryCheck->isActive())
            m_dryCheck->start(millisecondsUntil(m_dropsCheckedAt + kDryCheckEvery, now));
        return;
    }
    checkDrops();
}

void DatagramSocket::checkDrops()
{
    m_dryCheck->stop();
    m_dropsCheckedAt = Clock::now();
    std::uint32_t total = 0;
    if (m_fd >= 0 && m_engine->dropCount(m_fd, total) == 0)
        countDrops(total);
}

void DatagramSocket::startCountingDrops()
{
    // Before the socket is bound, no datagram can have been dropped on it.
    m_udpErrorsKnown = m_engine->udpErrorCounts(m_udpErrorsBefore) == 0;
    m_dropsBefore = 0;
}

void DatagramSocket::noteDrops()
{
    std::uint32_t total = 0;
    if (m_batch->raw.droppedSoFar(total))
        countDrops(total);
}

void DatagramSocket::countDrops(std::uint32_t total)
{
    // A running total of 32 bits: the difference holds across its wrap. A datagram queued
    // before the count was last read carries a smaller one, which tells nothing new.
    const auto grown = static_cast<std::uint32_t>(total - m_dropsSeen);
    if (grown == 0 || grown > std::numeric_limits<std::int32_t>::max())
        return;
    m_dropsUntold += grown;
    m_dropsSeen = total;
    tellDrops();
}

void DatagramSocket::tellDrops()
{
    if (m_dropsUntold == 0)
        return;
    const Clock::time_point now = Clock::now();
    if (m_dropsToldAt != Clock::time_point{} && now - m_dropsToldAt < m_timing.dropsTellEvery) {
        if (!m_dropsLater->isActive())
            m_dropsLater->start(millisecondsUntil(m_dropsToldAt + m_timing.dropsTellEvery, now));
        return;
    }
    m_dropsToldAt = now;
    const bool full = dropsMetOnlyFullBuffers();
    reportLater(failure::kDroppedBySystem, droppedBySystemText(m_dropsUntold, full));
    m_dropsUntold = 0;
}

bool DatagramSocket::dropsMetOnlyFullBuffers()
{
    // The counters are the namespace's, shared by every socket in it: they name the cause only
    // when they rule out every other one since a moment before these drops.
    UdpErrorCounts now;
    if (m_engine->udpErrorCounts(now) != 0)
        return false;
    const auto since = static_cast<std::uint32_t>(m_dropsSeen - m_dropsBefore);
    const bool full = m_udpErrorsKnown && onlyFullBuffersBetween(m_udpErrorsBefore, now, since);
    // The count a datagram carries can be older than this reading. Only when the socket's own
    // count still stands where it was seen do all drops yet to be told come after it.
    std::uint32_t total = 0;
    if (m_fd >= 0 && m_engine->dropCount(m_fd, total) == 0 && total == m_dropsSeen) {
        m_udpErrorsBefore = now;
        m_udpErrorsKnown = true;
        m_dropsBefore = total;
    }
    return full;
}

} // namespace wrenlow
