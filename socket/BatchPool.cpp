// SPDX-License-Identifier: MIT
#include "BatchPool.h"

#include "EventWord.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace wrenlow {

BatchPool::BatchPool(std::shared_ptr<TextBufferPool> textBuffers, int first) : m_textBuffers(std::move(textBuffers))
{
    m_notifyOwner = makeEventWord();
    try {
        m_notifyReader = makeEventWord();
        m_free.reserve(kBatches);
        m_filled.reserve(kBatches);
        m_offered.reserve(kBatches);
        m_returned.reserve(kBatches);
        for (int i = 0; i < first; ++i)
            m_free.push_back(std::make_unique<ReaderBatch>(m_textBuffers));
        m_made = first;
    } catch (...) {
        ::close(m_notifyOwner);
        if (m_notifyReader >= 0)
            ::close(m_notifyReader);
        throw;
    }
}

BatchPool::~BatchPool()
{
    ::close(m_notifyOwner);
    ::close(m_notifyReader);
}

void BatchPool::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_decodable.notify_all();
    m_textBuffers->stop();
    notifyReader();
}

BatchPool::Next BatchPool::take()
{
    clearEventWord(m_notifyOwner);
    Next next;
    std::lock_guard lock(m_mutex);
    // Awake: it takes what waits, and notifies itself of what it leaves.
    m_wakeOwed = false;
    // The owner tells the reports before the batch it takes with them: so not before the
    // batches read ahead of them.
    next.errorsWaiting = m_errors && m_beforeErrors == 0;
    if (!m_filled.empty()) {
        next.batch = std::move(m_filled.front());
        m_filled.erase(m_filled.begin());
        if (m_beforeErrors > 0)
            --m_beforeErrors;
        // Caught up: a reader gathering for it hands its batch over.
        if (m_filled.empty() && m_readerGathers)
            notifyReader();
    }
    // One batch a wake-up: what stays waiting wakes the owner again on its next pass.
    if (!m_filled.empty()) {
        notifyOwner();
        // A batch read after it says more of the queue.
        if (next.batch)
            next.batch->queueEmpty = false;
    } else if (m_errors && !next.errorsWaiting) {
        notifyOwner();
    }
    return next;
}

void BatchPool::giveBack(std::unique_ptr<ReaderBatch> batch)
{
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_offered, batch.get());
        batch->leftToOwner = false;
        if (batch->decoderReferences > 0) {
            // The decoder still in it frees it when it leaves.
            m_returned.push_back(std::move(batch));
            return;
        }
        m_free.push_back(std::move(batch));
        // A reader at work finds it when it next looks; only one waiting for a batch is notified.
        if (!m_readerWaits)
            return;
    }
    notifyReader();
}

void BatchPool::errorsDrained()
{
    {
        std::lock_guard lock(m_mutex);
        m_errors = false;
    }
    notifyReader();
}

void BatchPool::keepIn(std::shared_ptr<DatagramKeeper> keeper)
{
    std::lock_guard lock(m_mutex);
    m_keeper = std::move(keeper);
}

std::shared_ptr<DatagramKeeper> BatchPool::keeper()
{
    std::lock_guard lock(m_mutex);
    return m_keeper;
}

BatchPool::Turn BatchPool::turn(std::unique_ptr<ReaderBatch>& current, bool gathering)
{
    std::lock_guard lock(m_mutex);
    Turn turn;
    turn.stopping = m_stopping;
    if (m_stopping)
        return turn;
    if (!current && !m_free.empty()) {
        current = std::move(m_free.back());
        m_free.pop_back();
    }
    // The owner is behind: one more batch, while fewer than the most exist.
    if (!current && m_made < kBatches) {
        try {
            current = std::make_unique<ReaderBatch>(m_textBuffers);
            ++m_made;
        } catch (const std::bad_alloc&) {
            m_made = kBatches; // the batches there are will do
        }
    }
    turn.blocked = !current || m_errors;
    turn.ownerBehind = !m_filled.empty();
    // Only the owner frees a batch.
    if (!current && m_wakeOwed) {
        m_wakeOwed = false;
        notifyOwner();
    }
    m_readerWaits = turn.blocked;
    m_readerGathers = gathering && turn.ownerBehind && !m_errors;
    if (!current)
        for (const std::unique_ptr<ReaderBatch>& waiting : m_filled)
            waiting->queueEmpty = false;
    return turn;
}

BatchPool::Wake BatchPool::publish(std::unique_ptr<ReaderBatch> batch, bool mayDefer)
{
    {
        std::lock_guard lock(m_mutex);
        const bool waiting = !m_filled.empty();
        m_filled.push_back(std::move(batch));
        // The owner was notified of the batches already waiting, and take() notifies it again
        // of those it leaves: one word a wake-up is enough.
        if (waiting && !m_wakeOwed)
            return Wake::AlreadyWoken;
        // Half the batches stay the reader's, to read on while the owner is woken and catches up.
        m_wakeOwed = mayDefer && m_filled.size() < static_cast<std::size_t>(kBatches / 2);
        if (m_wakeOwed)
            return Wake::Owed;
    }
    notifyOwner();
    return Wake::Woken;
}

void BatchPool::wakeOwner()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_wakeOwed)
            return;
        m_wakeOwed = false;
    }
    notifyOwner();
}

void BatchPool::flagErrors()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_errors)
            return;
        m_errors = true;
        m_beforeErrors = m_filled.size();
        m_wakeOwed = false;
    }
    notifyOwner();
}

bool BatchPool::waitForWord(int ms)
{
    pollfd word{m_notifyReader, POLLIN, 0};
    if (::poll(&word, 1, ms) > 0)
        clearEventWord(m_notifyReader);
    std::lock_guard lock(m_mutex);
    return !m_stopping;
}

void BatchPool::clearReaderWord()
{
    clearEventWord(m_notifyReader);
}

ReaderBatch* BatchPool::coldBatch(ReaderBatch* current)
{
    constexpr int kSlots = ReceiveBatch::kSlots;
    if (current != nullptr && current->warmSlots < kSlots)
        return current;
    std::lock_guard lock(m_mutex);
    for (const std::unique_ptr<ReaderBatch>& free : m_free)
        if (free->warmSlots < kSlots)
            return free.get();
    return nullptr;
}

bool BatchPool::makeOne()
{
    if (m_made >= kBatches)
        return false;
    try {
        auto made = std::make_unique<ReaderBatch>(m_textBuffers);
        std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(made));
    } catch (const std::bad_alloc&) {
        return false;
    }
    ++m_made;
    return true;
}

void BatchPool::offer(ReaderBatch& batch)
{
    {
        std::lock_guard lock(m_mutex);
        m_offered.push_back(&batch);
    }
    // One decoder is woken; it wakes the next while work is left.
    m_decodable.notify_one();
}

ReaderBatch* BatchPool::claimable()
{
    for (ReaderBatch* batch : m_offered)
        if (!batch->leftToOwner && batch->nextClaim.load(std::memory_order_relaxed) < batch->raw.count())
            return batch;
    return nullptr;
}

ReaderBatch* BatchPool::enter()
{
    ReaderBatch* batch = nullptr;
    {
        std::unique_lock lock(m_mutex);
        m_decodable.wait(lock, [&] { return m_stopping || (batch = claimable()) != nullptr; });
        if (m_stopping)
            return nullptr;
        ++batch->decoderReferences;
    }
    if (batch->raw.count() - batch->nextClaim.load(std::memory_order_relaxed) > 1)
        m_decodable.notify_one();
    return batch;
}

void BatchPool::leave(ReaderBatch& batch)
{
    bool freed = false;
    {
        std::lock_guard lock(m_mutex);
        // Datagrams left unclaimed mean no room could be had: the decoders would only try
        // again and again, so the owner decodes them.
        if (!m_stopping && batch.nextClaim.load(std::memory_order_relaxed) < batch.raw.count())
            batch.leftToOwner = true;
        if (--batch.decoderReferences == 0) {
            const auto it = std::find_if(m_returned.begin(), m_returned.end(),
                                         [&](const std::unique_ptr<ReaderBatch>& b) { return b.get() == &batch; });
            if (it != m_returned.end()) {
                batch.leftToOwner = false;
                m_free.push_back(std::move(*it));
                m_returned.erase(it);
                freed = m_readerWaits;
            }
        }
    }
    if (freed)
        notifyReader();
}

void BatchPool::notifyOwner()
{
    signalEventWord(m_notifyOwner);
}

void BatchPool::notifyReader()
{
    signalEventWord(m_notifyReader);
}

} // namespace wrenlow
