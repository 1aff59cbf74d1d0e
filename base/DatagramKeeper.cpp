// SPDX-License-Identifier: MIT
#include "DatagramKeeper.h"

#include "FileBytes.h"
#include "PageFaults.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <unistd.h>

namespace wrenlow {

DatagramKeeper::DatagramKeeper(const QString& directory)
{
    m_fd = openUnnamedFile(directory);
    // The destructor does not run when the constructor throws, and with no descriptor there is
    // nothing to close.
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "datagram file");
}

DatagramKeeper::~DatagramKeeper()
{
    {
        // Set under the lock, or the writer could test the flag, miss the notification and then
        // sleep for good.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Joined without the lock, which run() needs to wake and return, and before the file is
    // closed, since a write may still be under way. Chunks not yet written are dropped.
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_fd);
}

std::optional<DatagramKeeper::Reservation> DatagramKeeper::reserve(std::size_t size)
{
    std::lock_guard lock(m_mutex);
    if (m_failure != 0 || size > kMaxPayloadIPv6)
        return std::nullopt;
    // A datagram that does not fit whole goes to the start of the next chunk. With 1,000,000 bytes
    // used, 60,000 more would pass 1,048,576, so they get place 1,048,576 in chunk 1, and the rest
    // of chunk 0 stays unused.
    const bool fits = m_started && slotOf(m_current).used + size <= kChunkBytes;
    const std::uint64_t number = fits || !m_started ? m_current : m_current + 1;
    const std::uint64_t at = number * kChunkBytes + (fits ? slotOf(m_current).used : 0);
    // Checked before anything changes, so the same request can succeed after allowUpTo() raises
    // the limit.
    if (at + size > m_allowed)
        return std::nullopt;
    if (!fits) {
        // The next chunk's memory is free once the writer is done with what it held before.
        Chunk& next = slotOf(number);
        // Slots repeat every kChunks numbers: chunk 16 needs the slot of chunk 0, which must be
        // written by then.
        if (next.inUse)
            return std::nullopt;
        if (!next.bytes) {
            try {
                next.bytes = std::make_unique_for_overwrite<char[]>(kChunkBytes);
            } catch (const std::bad_alloc&) {
                return std::nullopt;
            }
        }
        if (m_started) {
            // The writer starts with the first full chunk, so that a keeper that never fills
            // one costs no thread. Without it, what was kept stays in memory and no more is.
            if (!m_thread.joinable()) {
                try {
                    m_thread = std::thread([this] { run(); });
                } catch (const std::system_error& e) {
                    // m_failure must not be 0 here, since 0 means that nothing failed.
                    m_failure = e.code().value() != 0 ? e.code().value() : EAGAIN;
                    return std::nullopt;
                }
            }
            // Sealed only now that the next chunk has its memory: a refusal above leaves the
            // current one open for smaller datagrams. If all its copies are already done, no later
            // copied() would wake the writer, so it is woken here.
            Chunk& full = slotOf(m_current);
            full.sealed = true;
            if (writable(full))
                m_wake.notify_one();
        }
        next.number = number;
        next.used = 0;
        next.done = 0;
        next.sealed = false;
        next.inUse = true;
        m_current = number;
        m_started = true;
    }
    Chunk& chunk = slotOf(m_current);
    Reservation reservation{at, chunk.bytes.get() + chunk.used};
    // The caller fills the bytes after the lock is released. They stay in place because a chunk is
    // written and reused only once `done` has caught up with `used`.
    chunk.used += size;
    return reservation;
}

void DatagramKeeper::copied(std::uint64_t at, std::size_t size)
{
    std::lock_guard lock(m_mutex);
    Chunk& chunk = slotOf(at / kChunkBytes);
    // Only the sum counts, so copies may finish in any order, but each must report the size it
    // reserved.
    chunk.done += size;
    if (writable(chunk))
        m_wake.notify_one();
}

int DatagramKeeper::read(std::uint64_t at, std::size_t size, char* out) const
{
    {
        std::lock_guard lock(m_mutex);
        const Chunk& chunk = slotOf(at / kChunkBytes);
        // The slot may meanwhile hold a later chunk, so the number must match too. Copying under
        // the lock keeps the slot from being reused halfway.
        if (chunk.inUse && chunk.number == at / kChunkBytes) {
            std::memcpy(out, chunk.bytes.get() + at % kChunkBytes, size);
            return 0;
        }
    }
    // Written, since its chunk's memory was given up only after.
    return readAll(m_fd, out, size, at);
}

bool DatagramKeeper::warmOne()
{
    {
        std::lock_guard lock(m_mutex);
        if (std::none_of(m_chunks.begin(), m_chunks.end(), [](const Chunk& c) { return !c.bytes; }))
            return false;
    }
    std::unique_ptr<char[]> bytes;
    try {
        bytes = std::make_unique_for_overwrite<char[]>(kChunkBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Outside the lock: the memory is no chunk's yet.
    faultIn(bytes.get(), kChunkBytes);
    // reserve() may have made the last missing memory while the lock was free, so the chunks are
    // searched again. If none lacks it, the new block is freed on return.
    std::lock_guard lock(m_mutex);
    for (Chunk& chunk : m_chunks) {
        if (!chunk.bytes) {
            chunk.bytes = std::move(bytes);
            return true;
        }
    }
    return false;
}

void DatagramKeeper::allowUpTo(std::uint64_t end)
{
    std::lock_guard lock(m_mutex);
    m_allowed = std::max(m_allowed, end);
}

std::uint64_t DatagramKeeper::allowed() const
{
    std::lock_guard lock(m_mutex);
    return m_allowed;
}

int DatagramKeeper::failure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void DatagramKeeper::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] {
            const Chunk& oldest = slotOf(m_oldest);
            // After a failure the writer only waits for the end and does not try the chunk again.
            return m_stopping || (m_failure == 0 && oldest.number == m_oldest && writable(oldest));
        });
        if (m_stopping)
            return;
        Chunk& oldest = slotOf(m_oldest);
        const char* bytes = oldest.bytes.get();
        const std::size_t used = oldest.used;
        // Reservations, copies and reads go on during a slow write. m_oldest can be read without
        // the lock because only this thread changes it.
        lock.unlock();
        // The chunk is the writer's alone meanwhile: sealed, copied, and not given out again.
        const int error = writeAll(m_fd, bytes, used, m_oldest * kChunkBytes);
        lock.lock();
        if (error != 0) {
            m_failure = error;
            // The chunk stays in use and m_oldest stays put, so read() still finds its bytes in
            // memory.
            continue;
        }
        // The memory itself is kept for the next chunk that falls on this slot.
        oldest.inUse = false;
        ++m_oldest;
    }
}

} // namespace wrenlow
