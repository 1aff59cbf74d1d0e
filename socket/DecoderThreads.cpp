// SPDX-License-Identifier: MIT
#include "DecoderThreads.h"

#include "BatchPool.h"

#include <exception>

namespace wrenlow {

// Runs threads that decode batches from the pool until enter returns null. The destructor waits
// for each of them, so a pool that is still running would block it.
DecoderThreads::~DecoderThreads()
{
    for (std::thread& thread : m_threads)
        thread.join();
}

void DecoderThreads::start(int count)
{
    try {
        // Reserving comes first, so a lack of memory for the list shows before a thread exists.
        m_threads.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] { run(); });
    } catch (const std::exception&) {
        // Those that started decode: no thread, no memory.
    }
}

void DecoderThreads::run()
{
    while (ReaderBatch* batch = m_pool.enter()) {
        while (batch->decodeNext(true)) {}
        m_pool.leave(*batch);
    }
}

} // namespace wrenlow
