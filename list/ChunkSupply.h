// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

namespace wrenlow {

// Memory chunks of one size, allocated and faulted in ahead on a thread of its own, so that the
// thread that fills them copies into pages that are there already instead of taking a fault
// every 4 KiB. The owner says how many it wants ready and takes them one by one; it never
// waits for one: with none ready it allocates its own.
class ChunkSupply {
public:
    static constexpr std::size_t kMostReady = 4;

    // Starts the thread; throws std::system_error when it cannot.
    explicit ChunkSupply(std::size_t chunkBytes);
    // Stops and joins the thread, after the chunk it may be making; frees what is ready.
    ~ChunkSupply();
    ChunkSupply(const ChunkSupply&) = delete;
    ChunkSupply& operator=(const ChunkSupply&) = delete;

    // Keeps up to `count` chunks ready (at most kMostReady). Ready chunks past it are freed
    // here and now, so that memory the owner gives up is given up at once.
    void setWanted(std::size_t count);
    // A ready chunk of chunkBytes, or null when none is.
    std::unique_ptr<char[]> take();
    std::size_t readyCount() const;
    // Chunks held: ready, or being made for the chunks wanted. After setWanted() lowered the
    // count, a chunk being made may still come on top until it is done, then goes.
    std::size_t heldCount() const;

private:
    void run();

    const std::size_t m_chunkBytes;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::array<std::unique_ptr<char[]>, kMostReady> m_ready;
    std::size_t m_readyCount = 0;
    std::size_t m_wanted = 0;
    bool m_making = false;
    // Memory was refused: nothing more is made until the owner takes a chunk or asks anew.
    bool m_refused = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace wrenlow
