// SPDX-License-Identifier: MIT
#pragma once

#include "BatchPool.h"
#include "DatagramEngine.h"
#include "DecoderThreads.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace wrenlow {

// Reads the socket's datagrams on a thread of its own, a few batches ahead of the thread that
// owns the socket, while a few more threads decode them: a big batch goes to the decoders as soon
// as it is read and to the owner once the reader has decoded its first datagram, the decoders
// take the rest in order, and the owner decodes itself any datagram no decoder has begun. So big
// datagrams are decoded by several threads at once, the reader stops reading for one datagram's
// decoding a batch at most, and the owner waits for at most the one datagram a decoder is on.
// With every batch of the pool in use, the reader stops reading and the kernel's buffer holds
// the rest.
//
// A batch takes about a wake-up's bytes while the owner keeps up, so that no datagram waits for
// the rest of a big batch. While a batch waits for the owner, the reader gathers into the one it
// holds, read after read, until every slot is filled or the owner has caught up: so the batches
// hold up to kMostBytesAhead of big datagrams, enough to read on while the owner paints a frame.
// The kernel's buffer alone holds a few milliseconds of them, and batches of just the few
// datagrams each read finds would hold well under one more. The decoders' texts take their
// buffers from kTextBuffers shared ones, so they decode no further ahead of the owner than that,
// however far the reader reads.
//
// A socket that has been bound a while with nothing to read makes the rest of its batches and
// faults in the memory that big datagrams fill, a slot at a time between looks at the socket:
// on this kind of machine a page touched first costs microseconds, and a flood's first
// milliseconds would otherwise pay for thousands of them while the kernel's buffer fills.
//
// Where a keeper is given, each datagram of ReaderBatch::kKeepFrom bytes or more gets a reservation there
// as it is read, and whoever decodes it copies it there after, while its bytes are in that
// thread's caches: the owner then keeps no copy of its own.
//
// The error queue is left to the owner, who keeps the state that judges its reports: when it
// has entries, the reader stops until the owner says they are drained. An error the kernel left
// pending without queueing a report (it does so when the receive buffer is full) the reader takes
// itself and reads on.
class ReceiveReader {
public:
    using Next = BatchPool::Next;

    // The first few batches are made with the reader, the rest when the owner falls behind or
    // the socket has been idle kWarmAfter.
    static constexpr int kFirstBatches = 3;
    // Decoders beside the reader and the owner; fewer where the machine has fewer cores to run
    // them on. They start with the first big batch, so that a socket that never meets one has none.
    static constexpr int kMostDecoders = 3;
    // Texts decoded ahead of the owner, at most: each buffer holds the biggest datagram's text.
    static constexpr int kTextBuffers = 64;
    // Long enough that a socket bound for a moment, as in a test, never warms.
    static constexpr std::chrono::milliseconds kWarmAfter{250};
    static constexpr std::size_t kMostBytesAhead =
        static_cast<std::size_t>(BatchPool::kBatches - 1) * ReceiveBatch::kSlots * kReceiveSlotBytes;
    static_assert(kMostBytesAhead == 28 * 1024 * 1024, "the comment above says how far the reader reads ahead");

    // Starts the reader; throws std::system_error when it cannot, or when no eventfd can be
    // had, and std::bad_alloc without memory for its first batches.
    ReceiveReader(std::shared_ptr<DatagramEngine> engine, int fd, std::size_t bytesPerBatch);
    // Stops and joins the threads: the socket may be closed afterwards.
    ~ReceiveReader();
    ReceiveReader(const ReceiveReader&) = delete;
    ReceiveReader& operator=(const ReceiveReader&) = delete;

    // The owner's side, all from one thread: readyFd() is readable while take() has something.
    int readyFd() const { return m_pool.readyFd(); }
    Next take() { return m_pool.take(); }
    void giveBack(std::unique_ptr<ReaderBatch> batch) { m_pool.giveBack(std::move(batch)); }
    void errorsDrained() { m_pool.errorsDrained(); }
    // For datagrams read from now on; null keeps none.
    void keepIn(std::shared_ptr<DatagramKeeper> keeper) { m_pool.keepIn(std::move(keeper)); }
    // Errors found pending with no report queued: they name no datagram, so they claim none.
    std::uint64_t unqueuedReports() const { return m_unqueuedReports.load(std::memory_order_relaxed); }

private:
    void run();
    // Takes the socket's pending error; true when reports wait on the error queue, or when that
    // cannot be told. `taken`: a read took the pending error already.
    bool errorsQueued(bool taken = false);
    // Warms one slot of a batch, makes one batch, one text buffer, or one chunk of the keeper;
    // false once all are made and warm.
    bool warmNext(ReaderBatch* current);
    void startDecoders();

    std::shared_ptr<DatagramEngine> m_engine;
    int m_fd;
    std::size_t m_bytesPerBatch;
    BatchPool m_pool;
    std::atomic<std::uint64_t> m_unqueuedReports = 0;
    // The reader's own, until it is joined.
    bool m_decodersTried = false;
    DecoderThreads m_decoders;
    std::thread m_thread;
};

} // namespace wrenlow
