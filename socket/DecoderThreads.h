// SPDX-License-Identifier: MIT
#pragma once

#include <thread>
#include <vector>

namespace wrenlow {

class BatchPool;

// Threads that decode big batches' datagrams beside the reader and the owner, so that
// decoding keeps up with the reading of big datagrams: each takes the next datagram not yet
// claimed of the oldest batch offered, while the owner reads from the front too.
class DecoderThreads {
public:
    explicit DecoderThreads(BatchPool& pool) : m_pool(pool) {}
    // Joins the threads; the pool must have been stopped.
    ~DecoderThreads();
    DecoderThreads(const DecoderThreads&) = delete;
    DecoderThreads& operator=(const DecoderThreads&) = delete;

    // Starts up to `count`; with fewer, or none, the owner decodes what they would have.
    void start(int count);
    bool any() const { return !m_threads.empty(); }

private:
    void run();

    BatchPool& m_pool;
    std::vector<std::thread> m_threads;
};

} // namespace wrenlow
