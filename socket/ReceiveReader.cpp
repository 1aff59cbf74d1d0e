// SPDX-License-Identifier: MIT
#include "ReceiveReader.h"

#include "ErrorDispatch.h"
#include "PageFaults.h"
#include "SocketPacing.h"
#include "Utf8Decoder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace wrenlow {

namespace {

using pacing::Clock;
using pacing::nextRetryMs;

// Each datagram counts this many bytes beyond its own towards a batch, so small ones count too.
constexpr std::size_t kBytesPerDatagram = 64;
// A batch of fewer bytes the owner decodes faster than a decoder can be woken for it.
constexpr std::size_t kDecodersFrom = 16 * 1024;
// The biggest datagram's text.
constexpr qsizetype kMostUnits = Utf8Decoder::roomFor(static_cast<qsizetype>(ReceiveBatch::kSlotBytes));

int makeEventFd()
{
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    return fd;
}

void post(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(fd, &one, sizeof one);
}

void clear(int fd)
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t r = ::read(fd, &count, sizeof count);
}

} // namespace

ReceiveReader::ReceiveReader(std::shared_ptr<DatagramEngine> engine, int fd, std::size_t bytesPerBatch)
    : m_engine(std::move(engine)), m_fd(fd), m_bytesPerBatch(bytesPerBatch),
      m_textRooms(std::make_shared<TextRooms>(kTextRooms, kMostUnits))
{
    m_toOwner = makeEventFd();
    try {
        m_toReader = makeEventFd();
        m_free.reserve(kBatches);
        m_filled.reserve(kBatches);
        m_decodable.reserve(kBatches);
        m_returned.reserve(kBatches);
        for (int i = 0; i < kFirstBatches; ++i)
            m_free.push_back(std::make_unique<Batch>(m_textRooms));
        m_made = kFirstBatches;
        m_thread = std::thread([this] { run(); });
    } catch (...) {
        stopThreads();
        ::close(m_toOwner);
        if (m_toReader >= 0)
            ::close(m_toReader);
        throw;
    }
}

ReceiveReader::~ReceiveReader()
{
    stopThreads();
    ::close(m_toOwner);
    ::close(m_toReader);
}

void ReceiveReader::stopThreads()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    m_textRooms->stop();
    if (m_thread.joinable()) {
        tellReader();
        m_thread.join();
    }
    for (std::thread& decoder : m_decoders)
        decoder.join();
}

ReceiveReader::Next ReceiveReader::take()
{
    clear(m_toOwner);
    Next next;
    std::lock_guard lock(m_mutex);
    next.errorsWaiting = m_errors;
    if (!m_filled.empty()) {
        next.batch = std::move(m_filled.front());
        m_filled.erase(m_filled.begin());
        // Caught up: a reader gathering for it hands its batch over.
        if (m_filled.empty() && m_readerGathers)
            tellReader();
    }
    // One batch a wake-up: what stays waiting wakes the owner again on its next pass.
    if (!m_filled.empty()) {
        tellOwner();
        // A batch read after it says more of the queue.
        if (next.batch)
            next.batch->dry = false;
    }
    return next;
}

void ReceiveReader::giveBack(std::unique_ptr<Batch> batch)
{
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_decodable, batch.get());
        batch->leftToOwner = false;
        if (batch->users > 0) {
            // The decoder still in it hands it on when it is done.
            m_returned.push_back(std::move(batch));
            return;
        }
        m_free.push_back(std::move(batch));
        // A reader at work finds it when it next looks; only one waiting for a batch is woken.
        if (!m_readerWaits)
            return;
    }
    tellReader();
}

void ReceiveReader::errorsDrained()
{
    {
        std::lock_guard lock(m_mutex);
        m_errors = false;
    }
    tellReader();
}

void ReceiveReader::keepIn(std::shared_ptr<DatagramKeeper> keeper)
{
    std::lock_guard lock(m_mutex);
    m_keeper = std::move(keeper);
}

std::shared_ptr<DatagramKeeper> ReceiveReader::currentKeeper()
{
    std::lock_guard lock(m_mutex);
    return m_keeper;
}

void ReceiveReader::Batch::releaseRooms()
{
    if (!keeper)
        return;
    for (int i = 0; i < raw.count(); ++i) {
        DatagramKeeper::Room& room = rooms[static_cast<std::size_t>(i)];
        if (room.bytes != nullptr) {
            keeper->copied(room.at, raw.size(i));
            room.bytes = nullptr;
        }
    }
    keeper.reset();
}

void ReceiveReader::takeRooms(Batch& batch, int first)
{
    // Looked up now, not before the wait for datagrams: one given meanwhile counts. A batch's
    // rooms are all in one keeper; datagrams read into it after another was given get none.
    const std::shared_ptr<DatagramKeeper> keeper = currentKeeper();
    if (!keeper || (batch.keeper && batch.keeper != keeper))
        return;
    for (int i = first; i < batch.raw.count(); ++i) {
        const std::size_t size = batch.raw.size(i);
        if (size < kKeepFrom)
            continue;
        const std::optional<DatagramKeeper::Room> room = keeper->reserve(size);
        // Without room, the owner keeps the datagram its own way.
        if (!room)
            continue;
        batch.rooms[static_cast<std::size_t>(i)] = *room;
        batch.keeper = keeper;
    }
}

void ReceiveReader::decodeAndKeep(Batch& batch, int i, QString& text)
{
    const auto slot = static_cast<std::size_t>(i);
    const QByteArrayView bytes(batch.raw.data(i), static_cast<qsizetype>(batch.raw.size(i)));
    Utf8Decoder::decode(bytes, text);
    DatagramKeeper::Room& room = batch.rooms[slot];
    if (room.bytes != nullptr) {
        std::memcpy(room.bytes, bytes.data(), static_cast<std::size_t>(bytes.size()));
        batch.keeper->copied(room.at, static_cast<std::size_t>(bytes.size()));
        batch.keptAt[slot] = room.at;
        room.bytes = nullptr;
    }
}

std::uint64_t ReceiveReader::keptAt(const Batch& batch, int i, const DatagramKeeper* keeper)
{
    return batch.keeper.get() == keeper ? batch.keptAt[static_cast<std::size_t>(i)] : kNotKept;
}

void ReceiveReader::tellOwner()
{
    post(m_toOwner);
}

void ReceiveReader::tellReader()
{
    post(m_toReader);
}

void ReceiveReader::startDecoders()
{
    m_decodersTried = true;
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    const int decoders = std::clamp(cores - 2, 1, kMostDecoders);
    try {
        for (int i = 0; i < decoders; ++i)
            m_decoders.emplace_back([this] { decode(); });
    } catch (const std::system_error&) {
        // Those that started decode; with none, the owner decodes every datagram itself.
    }
}

void ReceiveReader::publish(std::unique_ptr<Batch> batch)
{
    {
        std::lock_guard lock(m_mutex);
        const bool told = !m_filled.empty();
        m_filled.push_back(std::move(batch));
        // The owner was told of the batches already waiting, and take() tells it again of those
        // it leaves: one word a wake-up is enough.
        if (told)
            return;
    }
    tellOwner();
}

void ReceiveReader::offer(Batch& batch)
{
    {
        std::lock_guard lock(m_mutex);
        m_decodable.push_back(&batch);
    }
    // One decoder is woken; it wakes the next while work is left.
    m_work.notify_one();
}

bool ReceiveReader::decodeNext(Batch& batch, bool wait)
{
    // The room first: a datagram claimed is decoded at once, and one not claimed is left to
    // the owner, who never waits for a room.
    if (batch.nextClaim.load(std::memory_order_relaxed) >= batch.raw.count())
        return false;
    QString room;
    if (!batch.textRooms->take(room, wait))
        return false;
    const int i = batch.nextClaim.fetch_add(1, std::memory_order_relaxed);
    std::uint8_t waiting = kWaiting;
    // Unless another claimed the last one meanwhile, or the owner got here first and decodes
    // it itself.
    if (i >= batch.raw.count()
        || !batch.states[static_cast<std::size_t>(i)].compare_exchange_strong(waiting, kDecoding,
                                                                              std::memory_order_acquire)) {
        batch.textRooms->giveBack(room);
        return i < batch.raw.count();
    }
    QString& text = batch.texts[static_cast<std::size_t>(i)];
    text.swap(room);
    // What the slot held, a room not given back when its datagram went unread.
    if (!room.isNull())
        batch.textRooms->giveBack(room);
    decodeAndKeep(batch, i, text);
    batch.states[static_cast<std::size_t>(i)].store(kDecoded, std::memory_order_release);
    return true;
}

ReceiveReader::Batch* ReceiveReader::claimable()
{
    for (Batch* batch : m_decodable)
        if (!batch->leftToOwner && batch->nextClaim.load(std::memory_order_relaxed) < batch->raw.count())
            return batch;
    return nullptr;
}

void ReceiveReader::decode()
{
    for (;;) {
        Batch* batch = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_work.wait(lock, [&] { return m_stopping || (batch = claimable()) != nullptr; });
            if (m_stopping)
                return;
            ++batch->users;
        }
        if (batch->raw.count() - batch->nextClaim.load(std::memory_order_relaxed) > 1)
            m_work.notify_one();
        while (decodeNext(*batch, true)) {}
        bool freed = false;
        {
            std::lock_guard lock(m_mutex);
            // Datagrams left unclaimed mean no room could be had: the decoders would only try
            // again and again, so the owner decodes them.
            if (!m_stopping && batch->nextClaim.load(std::memory_order_relaxed) < batch->raw.count())
                batch->leftToOwner = true;
            if (--batch->users == 0) {
                const auto it = std::find_if(m_returned.begin(), m_returned.end(),
                                             [&](const std::unique_ptr<Batch>& b) { return b.get() == batch; });
                if (it != m_returned.end()) {
                    batch->leftToOwner = false;
                    m_free.push_back(std::move(*it));
                    m_returned.erase(it);
                    freed = m_readerWaits;
                }
            }
        }
        if (freed)
            tellReader();
    }
}

void ReceiveReader::flagErrors()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_errors)
            return;
        m_errors = true;
    }
    tellOwner();
}

bool ReceiveReader::errorsQueued()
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
    if (!now.error && pending != 0)
        m_unqueuedReports.fetch_add(1, std::memory_order_relaxed);
    return now.error;
}

void ReceiveReader::text(Batch& batch, int i, QString& text)
{
    std::atomic<std::uint8_t>& state = batch.states[static_cast<std::size_t>(i)];
    std::uint8_t seen = kWaiting;
    if (state.compare_exchange_strong(seen, kOwnerDecodes, std::memory_order_acquire)) {
        decodeAndKeep(batch, i, text);
        return;
    }
    // At most the one datagram a decoder is on: tens of microseconds.
    while (seen == kDecoding) {
        std::this_thread::yield();
        seen = state.load(std::memory_order_acquire);
    }
    QString& decoded = batch.texts[static_cast<std::size_t>(i)];
    // A room holds the biggest datagram's text: lent for a short one, it would cost a caller
    // that keeps its texts that much for each. A text that fills most of its room is handed over
    // as it is, and the caller's old string goes back in its place.
    if (decoded.size() < decoded.capacity() / 2) {
        text = QString(decoded.constData(), decoded.size());
    } else {
        text.swap(decoded);
    }
    batch.textRooms->giveBack(decoded);
}

bool ReceiveReader::warmNext(Batch* current)
{
    // Free batches are the reader's alone until it takes them, as is the one it holds.
    constexpr int kSlots = ReceiveBatch::kSlots;
    Batch* batch = current != nullptr && current->warmSlots < kSlots ? current : nullptr;
    {
        std::lock_guard lock(m_mutex);
        for (const std::unique_ptr<Batch>& free : m_free)
            if (batch == nullptr && free->warmSlots < kSlots)
                batch = free.get();
    }
    if (batch == nullptr) {
        if (m_made >= kBatches) {
            if (m_textRooms->warmOne())
                return true;
            const std::shared_ptr<DatagramKeeper> keeper = currentKeeper();
            return keeper && keeper->warmOne();
        }
        try {
            auto made = std::make_unique<Batch>(m_textRooms);
            std::lock_guard lock(m_mutex);
            m_free.push_back(std::move(made));
        } catch (const std::bad_alloc&) {
            return false;
        }
        ++m_made;
        return true;
    }
    const int i = batch->warmSlots++;
    faultIn(batch->raw.slot(i), ReceiveBatch::kSlotBytes);
    return true;
}

bool ReceiveReader::waitForOwner(int ms)
{
    pollfd word{m_toReader, POLLIN, 0};
    if (::poll(&word, 1, ms) > 0)
        clear(m_toReader);
    std::lock_guard lock(m_mutex);
    return !m_stopping;
}

void ReceiveReader::run()
{
    std::unique_ptr<Batch> current;
    int retryMs = 0;
    int toldError = 0; // a run of the same failure is told once
    int limit = ReceiveBatch::kSlots;
    const Clock::time_point warmFrom = Clock::now() + kWarmAfter;
    bool warming = true;
    // `current` holds datagrams not handed over yet, read while the owner was behind, and their
    // bytes as a batch counts them.
    bool gathering = false;
    std::size_t bytes = 0;
    const auto handOver = [&] {
        // Big batches go to the decoders first, and to the owner once the reader decoded their
        // first datagram: so the decoders are ahead of the owner, which then seldom decodes on
        // its own thread.
        if (bytes >= kDecodersFrom && !m_decodersTried)
            startDecoders();
        if (bytes >= kDecodersFrom && !m_decoders.empty()) {
            offer(*current);
            decodeNext(*current, false);
        }
        publish(std::move(current));
        gathering = false;
    };
    for (;;) {
        bool blocked = false;
        bool ownerBehind = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            if (!current && !m_free.empty()) {
                current = std::move(m_free.back());
                m_free.pop_back();
            }
            // The owner is behind: one more batch, while fewer than the most exist.
            if (!current && m_made < kBatches) {
                try {
                    current = std::make_unique<Batch>(m_textRooms);
                    ++m_made;
                } catch (const std::bad_alloc&) {
                    m_made = kBatches; // the batches there are will do
                }
            }
            blocked = !current || m_errors;
            ownerBehind = !m_filled.empty();
            m_readerWaits = blocked;
            m_readerGathers = gathering && ownerBehind && !m_errors;
            if (!current)
                for (const std::unique_ptr<Batch>& waiting : m_filled)
                    waiting->dry = false;
        }
        // What was gathered goes over once the owner has caught up, and before the reader
        // stops for the error queue, which reports what came after it.
        if (gathering && (!ownerBehind || blocked)) {
            handOver();
            continue;
        }
        if (blocked) {
            if (!waitForOwner(-1))
                return;
            continue;
        }
        if (retryMs > 0) {
            const Clock::time_point until = Clock::now() + std::chrono::milliseconds(retryMs);
            for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
                if (!waitForOwner(static_cast<int>(left)))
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
        Readiness ready;
        if (const int failed = m_engine->wait(m_fd, m_toReader, waitMs, ready); failed != 0) {
            if (failed != EINTR)
                retryMs = nextRetryMs(retryMs);
            continue;
        }
        if (!ready.readable && !ready.error && !ready.other && !ready.woken) {
            // Nothing to read: a slot's worth of warming, then a look at the socket again.
            if (Clock::now() >= warmFrom)
                warming = warmNext(current.get());
            continue;
        }
        if (ready.woken) {
            clear(m_toReader);
            continue;
        }
        // An error pending with nothing queued is no reason to stop: the datagrams wait.
        if (ready.error && errorsQueued()) {
            if (gathering)
                handOver();
            flagErrors();
            continue;
        }
        if (!ready.readable) {
            if (!ready.error)
                retryMs = nextRetryMs(retryMs);
            continue;
        }
        if (!gathering) {
            current->releaseRooms();
            current->raw.restart();
            // While the owner is behind, the batch may fill every slot: it is handed over when
            // full or once the owner has caught up.
            current->raw.setLimit(ownerBehind ? ReceiveBatch::kSlots : limit);
            current->error = 0;
            current->dry = false;
            current->nextClaim.store(0, std::memory_order_relaxed);
            bytes = 0;
        }
        const int first = current->raw.count();
        const int error = m_engine->receive(m_fd, current->raw);
        if (error == EINTR)
            continue;
        if (reportBorn(error)) {
            // The read took the pending error; reports may still wait on the queue.
            if (errorsQueued()) {
                if (gathering)
                    handOver();
                flagErrors();
            }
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
            if (error != EAGAIN && error != EWOULDBLOCK && error != toldError) {
                toldError = error;
                current->error = error;
                publish(std::move(current));
            }
            continue;
        }
        toldError = 0;
        retryMs = 0;
        const int count = current->raw.count();
        std::size_t read = 0;
        for (int i = first; i < count; ++i) {
            read += current->raw.size(i) + kBytesPerDatagram;
            current->states[static_cast<std::size_t>(i)].store(kWaiting, std::memory_order_relaxed);
            current->keptAt[static_cast<std::size_t>(i)] = kNotKept;
        }
        bytes += read;
        takeRooms(*current, first);
        // The next batch takes about the bytes of a wake-up, judged by this read's datagrams.
        limit = static_cast<int>(m_bytesPerBatch * static_cast<std::size_t>(count - first) / read);
        // The queue is empty when the read took less than it could.
        current->dry = count < current->raw.limit();
        if (ownerBehind && count < current->raw.limit()) {
            gathering = true;
            continue;
        }
        handOver();
    }
}

} // namespace wrenlow
