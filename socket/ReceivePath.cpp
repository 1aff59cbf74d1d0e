// SPDX-License-Identifier: MIT
// DatagramSocket's receive path: batched reads announced one by one, bounded per wake-up, and
// the kernel's drops told as lines.
#include "DatagramSocket.h"

#include "ErrorDispatch.h"
#include "ErrorText.h"
#include "Failure.h"
#include "FailureNumbers.h"
#include "SocketPacing.h"
#include "Utf8Decoder.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>

namespace wrenlow {

namespace {

using pacing::Clock;
using pacing::millisecondsUntil;
using pacing::nextRetryMs;

// Each datagram costs the window time in proportion to its bytes, so a wake-up takes about this
// many bytes' worth: 64 small datagrams, but only a few of the largest, and the window paints
// and serves its events between them.
constexpr std::size_t kBytesPerWake = 256 * 1024;
// Once the queue runs dry, the kernel's drop count is read: at most this often, and this long
// after a wake-up that filled its batch, since no datagram may come to tell whether it was the
// last. No datagram carries the count of drops after it.
constexpr auto kDryCheckEvery = std::chrono::milliseconds(100);

} // namespace

void DatagramSocket::GetData(QString& data)
{
    if (!m_batch || m_nextUnread >= m_batch->count())
        throw Failure(failure::kNothingToRead, nothingToReadText());
    const int i = m_nextUnread++;
    m_lastRead = i;
    const PeerAddress& from = m_batch->sender(i);
    if (!sameHost(from, m_lastSender)) {
        m_lastSender = from;
        m_lastSenderText = hostText(from);
    }
    Utf8Decoder::decode(QByteArrayView(m_batch->data(i), static_cast<qsizetype>(m_batch->size(i))), data);
    m_remoteHostIP = m_lastSenderText;
    m_remotePort = portOf(from);
    if (m_nextUnread == m_batch->count())
        resumeReading();
}

QByteArrayView DatagramSocket::lastDatagram() const
{
    if (m_lastRead < 0 || !m_batch || m_lastRead >= m_batch->count())
        return {};
    return QByteArrayView(m_batch->data(m_lastRead), static_cast<qsizetype>(m_batch->size(m_lastRead)));
}

std::chrono::system_clock::time_point DatagramSocket::lastArrival() const
{
    if (m_lastRead < 0 || !m_batch || m_lastRead >= m_batch->count())
        return {};
    return m_batch->arrival(m_lastRead);
}

void DatagramSocket::pauseReading()
{
    m_readNotifier->setEnabled(false);
    m_receiveRetryMs = nextRetryMs(m_receiveRetryMs);
    QTimer::singleShot(m_receiveRetryMs, this, &DatagramSocket::resumeReading);
}

void DatagramSocket::resumeReading()
{
    if (m_readNotifier != nullptr && !m_readNotifier->isEnabled())
        m_readNotifier->setEnabled(true);
}

void DatagramSocket::onReadable()
{
    const int drained = drainErrorQueue(kErrorsPerWake);
    QPointer<DatagramSocket> alive(this);
    emitPendingErrors();
    if (!alive)
        return;
    // Datagrams announced but not read yet stay first in line; read no more until they are.
    if (m_nextUnread < m_batch->count()) {
        m_readNotifier->setEnabled(false);
        return;
    }
    const int error = m_engine->receive(m_fd, *m_batch);
    m_nextUnread = 0;
    m_lastRead = -1;
    if (error == EINTR)
        return;
    if (error == EAGAIN || error == EWOULDBLOCK) {
        m_receiveFailure = 0;
        // Woken with neither a datagram nor a report: back off rather than spin on it.
        if (drained == 0)
            pauseReading();
        return;
    }
    if (reportBorn(error)) {
        // The receive failed on behalf of a report still on the error queue; the report
        // itself says what happened, once.
        drainErrorQueue(kErrorsPerWake);
        emitPendingErrors();
        return;
    }
    if (error != 0) {
        // One line for a run of the same failure, not one per retry.
        pauseReading();
        if (error != m_receiveFailure) {
            m_receiveFailure = error;
            raiseError(error, receiveFailureText(error, m_localPort));
        }
        return;
    }
    m_receiveFailure = 0;
    m_receiveRetryMs = 0;
    noteDrops();
    const int count = m_batch->count();
    // A read that took less than it could took everything there was.
    const bool dry = count < m_batch->limit();
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i)
        bytes += m_batch->size(i) + 64; // per-datagram overhead, so small ones count too
    m_batch->setLimit(static_cast<int>(kBytesPerWake * static_cast<std::size_t>(count) / bytes));
    for (int i = 0; i < count; ++i) {
        Q_EMIT DataArrival(static_cast<std::int32_t>(m_batch->size(i)));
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

void DatagramSocket::noteDrops()
{
    std::uint32_t total = 0;
    if (m_batch->droppedSoFar(total))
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
    reportLater(ENOBUFS, droppedBySystemText(m_dropsUntold));
    m_dropsUntold = 0;
}

} // namespace wrenlow
