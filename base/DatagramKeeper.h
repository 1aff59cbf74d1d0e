// SPDX-License-Identifier: MIT
#pragma once

#include "DatagramSizes.h"

#include <QString>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace wrenlow {

// The place of a datagram that no keeper holds.
inline constexpr std::uint64_t kNotKept = UINT64_MAX;

// Keeps big datagrams' bytes in an unlinked file, written behind: the thread that reads the
// socket reserves space in order, the threads that decode the datagrams copy them there while their
// bytes are still in their caches, and a thread of the keeper's own writes each chunk to the
// file once it is full and copied, then reuses its memory. So a flood of big datagrams costs the
// window's thread no copy and no page fault, and the memory stays a few chunks.
//
// What it reserves never goes past what its owner allows, so the owner keeps the file within
// its disk limits. When no chunk is free, the file refuses a write or the limit is reached, it
// reserves nothing, and the caller keeps the bytes its own way.
class DatagramKeeper {
public:
    static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
    static constexpr std::size_t kChunks = 16;
    // The largest datagram there is fits many times over: no reservation spans two chunks.
    static_assert(kChunkBytes / kMaxPayloadIPv6 >= 16);

    struct Reservation {
        std::uint64_t at = 0;
        char* bytes = nullptr;
    };

    // Opens the file in `directory` (the system's temporary directory when empty); throws
    // std::system_error when it cannot. The writing thread starts with the first full chunk.
    explicit DatagramKeeper(const QString& directory = QString());
    ~DatagramKeeper();
    DatagramKeeper(const DatagramKeeper&) = delete;
    DatagramKeeper& operator=(const DatagramKeeper&) = delete;

    // Space for `size` bytes (at most kMaxPayloadIPv6) after all reserved before; none when there
    // is not.
    std::optional<Reservation> reserve(std::size_t size);
    // The bytes of the reservation at `at` are in place, or never will be: either way it is done.
    void copied(std::uint64_t at, std::size_t size);
    // Reads bytes of reservations that are done: 0, or the errno of a failed read of the file.
    int read(std::uint64_t at, std::size_t size, char* out) const;

    // Makes the memory of one more chunk and faults it in, for a thread with time to spare:
    // the first flood then finds its pages made. False once every chunk has its memory.
    bool warmOne();

    // Reservations end at or before this byte of the file; it only grows.
    void allowUpTo(std::uint64_t end);
    std::uint64_t allowed() const;
    // The file's descriptor, for asking about its file system; owned by the keeper.
    int fd() const { return m_fd; }
    // Why writing stopped: 0, or the errno of the write that failed. After a failure nothing
    // is reserved, and the chunk that failed stays in memory, so what was kept can still be read.
    int failure() const;

private:
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::uint64_t number = 0; // which kChunkBytes of the file it holds
        std::size_t used = 0;
        std::size_t done = 0;
        bool sealed = false;
        bool inUse = false;
    };

    void run();
    Chunk& slotOf(std::uint64_t number) { return m_chunks[number % kChunks]; }
    const Chunk& slotOf(std::uint64_t number) const { return m_chunks[number % kChunks]; }
    bool writable(const Chunk& chunk) const { return chunk.inUse && chunk.sealed && chunk.done == chunk.used; }

    int m_fd = -1;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::array<Chunk, kChunks> m_chunks;
    // The chunk reservations are made in, and the oldest not yet written.
    std::uint64_t m_current = 0;
    std::uint64_t m_oldest = 0;
    bool m_started = false;
    std::uint64_t m_allowed = 0;
    int m_failure = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace wrenlow
