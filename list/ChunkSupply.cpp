// SPDX-License-Identifier: MIT
#include "ChunkSupply.h"

#include "PageFaults.h"

#include <algorithm>
#include <new>
#include <utility>

namespace wrenlow {

// A background thread fills a small stack of chunks and the owner pops them. setWanted() sets the
// target, take() removes the chunk added last, and run() makes one chunk at a time until the
// target is met. The counts and flags both threads use change only under m_mutex.
ChunkSupply::ChunkSupply(std::size_t chunkBytes) : m_chunkBytes(chunkBytes)
{
    m_thread = std::thread([this] { run(); });
}

ChunkSupply::~ChunkSupply()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void ChunkSupply::setWanted(std::size_t count)
{
    std::array<std::unique_ptr<char[]>, kMostReady> surplus;
    {
        const std::lock_guard lock(m_mutex);
        m_wanted = std::min(count, kMostReady);
        m_refused = false;
        // Pops from the top so that the slots below m_readyCount stay filled: with 4 ready and 1
        // wanted, slots 3, 2 and 1 move out and slot 0 stays.
        for (std::size_t i = 0; m_readyCount > m_wanted; ++i)
            surplus[i] = std::move(m_ready[--m_readyCount]);
    }
    m_wake.notify_one();
}

std::unique_ptr<char[]> ChunkSupply::take()
{
    std::unique_ptr<char[]> chunk;
    {
        const std::lock_guard lock(m_mutex);
        m_refused = false;
        if (m_readyCount == 0)
            return chunk;
        chunk = std::move(m_ready[--m_readyCount]);
    }
    m_wake.notify_one();
    return chunk;
}

std::size_t ChunkSupply::readyCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_readyCount;
}

std::size_t ChunkSupply::heldCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_readyCount + (m_making ? 1 : 0);
}

// The lock is never held while memory is allocated, faulted in or freed: the owner only ever
// waits for the few instructions that move a pointer.
void ChunkSupply::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The condition is tested before sleeping, so a change made while a chunk was being
        // allocated is not missed.
        m_wake.wait(lock, [this] { return m_stopping || (!m_refused && m_readyCount < m_wanted); });
        if (m_stopping)
            return;
        m_making = true;
        lock.unlock();
        std::unique_ptr<char[]> chunk(new (std::nothrow) char[m_chunkBytes]);
        if (chunk)
            faultIn(chunk.get(), m_chunkBytes);
        lock.lock();
        m_making = false;
        if (!chunk) {
            // Without this the loop would retry a failing allocation over and over.
            m_refused = true;
        } else if (!m_stopping && m_readyCount < m_wanted) {
            // Tested again because setWanted() or the destructor may have run while the lock was
            // released.
            m_ready[m_readyCount++] = std::move(chunk);
        } else {
            lock.unlock();
            chunk.reset();
            lock.lock();
        }
    }
}

} // namespace wrenlow
