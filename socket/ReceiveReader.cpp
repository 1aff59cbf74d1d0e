// SPDX-License-Identifier: MIT
#include "ReceiveReader.h"

#include "ErrorDispatch.h"
#include "PageFaults.h"
#include "SocketPacing.h"
#include "Utf8Decoder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace wrenlow {

namespace {

using pacing::Clock;
using pacing::nextRetryMs;

// Each datagram counts this many bytes beyond its own towards a batch, so small ones count too.
constexpr std::size_t kBytesPerDatagram = 64;
// A batch of fewer bytes the owner decodes faster than a decoder can be woken for it.
constexpr std::size_t kDecodersFrom = 16 * 1024;
// After a read that filled its room, the next reads go without a look at the socket first, as
// a plain receive loop's would: under a flood of small datagrams the look costs as much again as
// a read's share of a datagram. Every so many reads it looks all the same, for the error queue
// and for words from the owner.
constexpr int kReadsWithoutLook = 8;
// Under a flood the owner is woken about once a millisecond rather than for every read. A
// thread woken often takes the reader's core as often, on a busy machine, for about the time
// the reader needs for a whole read; what waits meanwhile is a few batches, which the owner
// then takes one a pass of its event loop. A read of fewer datagrams than this is told at
// once, so that datagrams at a modest pace are listed without that delay.
constexpr auto kWakeEvery = std::chrono::milliseconds(1);
constexpr int kDeferFrom = 16;
// The biggest datagram's text.
constexpr qsizetype kMostUnits = Utf8Decoder::roomFor(static_cast<qsizetype>(kReceiveSlotBytes));

} // namespace

ReceiveReader::ReceiveReader(std::shared_ptr<DatagramEngine> engine, int fd, std::size_t bytesPerBatch)
    : m_engine(std::move(engine)), m_fd(fd), m_bytesPerBatch(bytesPerBatch),
      m_pool(std::make_shared<TextBufferPool>(kTextBuffers, kMostUnits), kFirstBatches), m_decoders(m_pool)
{
    m_thread = std::thread([this] { run(); });
}

ReceiveReader::~ReceiveReader()
{
    m_pool.stop();
    m_thread.join();
    // m_decoders joins its threads as it goes, after the pool stopped them.
}

void ReceiveReader::startDecoders()
{
    m_decodersTried = true;
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    m_decoders.start(std::clamp(cores - 2, 1, kMostDecoders));
}

bool ReceiveReader::errorsQueued(bool taken)
{
    // poll's POLLERR stands for the pending error as well as for the queue. A report that found
    // the receive buffer full was never queued, yet left its error pending: reading the error
    // queue never clears that, so it is taken here, and what is left is the queue.
    int pending = 0;
    if (m_engine->takePendingError(m_fd, pending) != 0)
        return true;
    Readiness now;
    if (m_engine->wait(m_fd, -1, 0, now) != 0)
        return true;
    if (!now.error && (pending != 0 || taken))
        m_unqueuedReports.fetch_add(1, std::memory_order_relaxed);
    return now.error;
}

bool ReceiveReader::warmNext(ReaderBatch* current)
{
    ReaderBatch* batch = m_pool.coldBatch(current);
    if (batch == nullptr) {
        if (!m_pool.allMade())
            return m_pool.makeOne();
        if (m_pool.textBuffers()->warmOne())
            return true;
        const std::shared_ptr<DatagramKeeper> keeper = m_pool.keeper();
        return keeper && keeper->warmOne();
    }
    const int i = batch->warmSlots++;
    faultIn(batch->raw.slot(i), kReceiveSlotBytes);
    return true;
}

void ReceiveReader::run()
{
    std::unique_ptr<ReaderBatch> current;
    int retryMs = 0;
    int reportedError = 0; // a run of the same failure is reported once
    int limit = ReceiveBatch::kSlots;
    const Clock::time_point warmFrom = Clock::now() + kWarmAfter;
    bool warming = true;
    // `current` holds datagrams not handed over yet, read while the owner was behind, and their
    // bytes as a batch counts them.
    bool gathering = false;
    std::size_t bytes = 0;
    // When the owner was last woken for a batch, and by when a wake-up owed is due.
    Clock::time_point lastWake{};
    bool owed = false;
    Clock::time_point owedBy{};
    // The last read filled its room, and how many reads went since the last look.
    bool more = false;
    int unlooked = 0;
    const auto handOver = [&] {
        // Big batches go to the decoders first, and to the owner once the reader decoded their
        // first datagram: so the decoders are ahead of the owner, which then seldom decodes on
        // its own thread.
        if (bytes >= kDecodersFrom && !m_decodersTried)
            startDecoders();
        if (bytes >= kDecodersFrom && m_decoders.any()) {
            m_pool.offer(*current);
            current->decodeNext(false);
        }
        const Clock::time_point now = Clock::now();
        const bool mayDefer = current->raw.count() >= kDeferFrom && now - lastWake < kWakeEvery;
        switch (m_pool.publish(std::move(current), mayDefer)) {
        case BatchPool::Wake::Woken:
            lastWake = now;
            owed = false;
            break;
        case BatchPool::Wake::Owed:
            if (!owed)
                owedBy = lastWake + kWakeEvery;
            owed = true;
            break;
        case BatchPool::Wake::AlreadyWoken:
            break;
        }
        gathering = false;
    };
    for (;;) {
        const BatchPool::Turn turn = m_pool.turn(current, gathering);
        if (turn.stopping)
            return;
        const bool blocked = turn.blocked;
        const bool ownerBehind = turn.ownerBehind;
        if (owed && (blocked || Clock::now() >= owedBy)) {
            // A no-op where the owner took the batches meanwhile, or turn() woke it.
            m_pool.wakeOwner();
            lastWake = Clock::now();
            owed = false;
        }
        // What was gathered goes over once the owner has caught up, and before the reader
        // stops for the error queue, which reports what came after it.
        if (gathering && (!ownerBehind || blocked)) {
            handOver();
            continue;
        }
        if (blocked) {
            if (!m_pool.waitForWord(-1))
                return;
            continue;
        }
        if (retryMs > 0) {
            const Clock::time_point until = Clock::now() + std::chrono::milliseconds(retryMs);
            for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
                if (!m_pool.waitForWord(static_cast<int>(left)))
                    return;
            }
        }
        // A gathering reader is told when the owner catches up; it warms nothing, as warming
        // writes into the slots it fills.
        int waitMs = -1;
        if (warming && !gathering) {
            const Clock::time_point now = Clock::now();
            waitMs = now < warmFrom
                ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(warmFrom - now).count())
                : 0;
        }
        if (owed) {
            const Clock::time_point now = Clock::now();
            const int due = now < owedBy
                ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(owedBy - now).count())
                : 0;
            waitMs = waitMs < 0 ? due : std::min(waitMs, due);
        }
        Readiness ready;
        const bool looked = !more || unlooked >= kReadsWithoutLook;
        more = false;
        if (!looked) {
            ++unlooked;
            ready.readable = true;
        } else if (const int failed = m_engine->wait(m_fd, m_pool.readerFd(), waitMs, ready); failed != 0) {
            if (failed != EINTR)
                retryMs = nextRetryMs(retryMs);
            continue;
        } else {
            unlooked = 0;
        }
        if (!ready.readable && !ready.error && !ready.other && !ready.woken) {
            // Nothing to read: a slot's worth of warming, then a look at the socket again.
            // Not while gathering: warming writes into the slots the batch fills.
            if (!gathering && Clock::now() >= warmFrom)
                warming = warmNext(current.get());
            continue;
        }
        if (ready.woken) {
            m_pool.clearReaderWord();
            continue;
        }
        // An error pending with nothing queued is no reason to stop: the datagrams wait.
        if (ready.error && errorsQueued()) {
            if (gathering)
                handOver();
            m_pool.flagErrors();
            continue;
        }
        if (!ready.readable) {
            if (!ready.error)
                retryMs = nextRetryMs(retryMs);
            continue;
        }
        if (!gathering) {
            current->releaseKeeperReservations();
            current->raw.restart();
            // While the owner is behind, the batch may fill every slot: it is handed over when
            // full or once the owner has caught up.
            current->raw.setLimit(ownerBehind ? ReceiveBatch::kSlots : limit);
            current->error = 0;
            current->queueEmpty = false;
            current->nextClaim.store(0, std::memory_order_relaxed);
            bytes = 0;
        }
        const int first = current->raw.count();
        const int error = m_engine->receive(m_fd, current->raw);
        if (error == EINTR)
            continue;
        if (reportBorn(error)) {
            // The read took the pending error, which a read without a look first meets before
            // poll can tell of it; reports may still wait on the queue.
            if (errorsQueued(true)) {
                if (gathering)
                    handOver();
                m_pool.flagErrors();
            }
            continue;
        }
        // The queue held no more after all: no failure, and nothing to back off from.
        if (!looked && (error == EAGAIN || error == EWOULDBLOCK)) {
            if (gathering)
                handOver();
            continue;
        }
        if (error != 0) {
            if (gathering) {
                // The failure is told by the read after, into a batch of its own.
                handOver();
                continue;
            }
            // Woken with nothing to read, or a failing receive: back off rather than spin.
            retryMs = nextRetryMs(retryMs);
            if (error != EAGAIN && error != EWOULDBLOCK && error != reportedError) {
                reportedError = error;
                current->error = error;
                m_pool.publish(std::move(current));
            }
            continue;
        }
        reportedError = 0;
        retryMs = 0;
        const int count = current->raw.count();
        std::size_t read = 0;
        std::size_t biggest = 0;
        for (int i = first; i < count; ++i) {
            read += current->raw.size(i) + kBytesPerDatagram;
            biggest = std::max(biggest, current->raw.size(i));
        }
        bytes += read;
        current->readFrom(first);
        // Looked up now, not before the wait for datagrams: one given meanwhile counts. A read of
        // none big enough to keep spares the pool's lock.
        if (biggest >= ReaderBatch::kKeepFrom)
            current->reserveInKeeper(m_pool.keeper(), first);
        // The next batch takes about the bytes of a wake-up, judged by this read's datagrams.
        if (read > 0)
            limit = static_cast<int>(m_bytesPerBatch * static_cast<std::size_t>(count - first) / read);
        // The queue is empty when the read took less than it could.
        current->queueEmpty = count < current->raw.limit();
        more = !current->queueEmpty;
        if (ownerBehind && count < current->raw.limit()) {
            gathering = true;
            continue;
        }
        handOver();
    }
}

} // namespace wrenlow
