// SPDX-License-Identifier: MIT
#include "ChunkSupply.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <utility>
#include <sys/mman.h>
#include <unistd.h>

namespace wrenlow {

namespace {

std::uintptr_t pageBytes()
{
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

} // namespace

bool adviseWrite(char* bytes, std::size_t size)
{
    if (size == 0)
        return true;
    // The kernel takes whole pages; the ones at the ends also hold memory beside the range,
    // which faulting in leaves as it was.
    const std::uintptr_t page = pageBytes();
    const auto first = reinterpret_cast<std::uintptr_t>(bytes) & ~(page - 1);
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(bytes) + size + page - 1) & ~(page - 1);
    int result = 0;
    do
        result = ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
    while (result != 0 && errno == EINTR);
    // Any other failure (no memory, say) leaves the pages to be faulted in as they are filled.
    return result == 0 || errno != EINVAL;
}

void touchPages(char* bytes, std::size_t size)
{
    const std::uintptr_t page = pageBytes();
    for (std::size_t at = 0; at < size;) {
        static_cast<volatile char*>(bytes)[at] = 0;
        at += page - (reinterpret_cast<std::uintptr_t>(bytes + at) & (page - 1));
    }
}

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
        m_wake.wait(lock, [this] { return m_stopping || (!m_refused && m_readyCount < m_wanted); });
        if (m_stopping)
            return;
        m_making = true;
        lock.unlock();
        std::unique_ptr<char[]> chunk(new (std::nothrow) char[m_chunkBytes]);
        if (chunk && !adviseWrite(chunk.get(), m_chunkBytes))
            touchPages(chunk.get(), m_chunkBytes);
        lock.lock();
        m_making = false;
        if (!chunk) {
            m_refused = true;
        } else if (!m_stopping && m_readyCount < m_wanted) {
            m_ready[m_readyCount++] = std::move(chunk);
        } else {
            lock.unlock();
            chunk.reset();
            lock.lock();
        }
    }
}

} // namespace wrenlow
