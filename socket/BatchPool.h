// SPDX-License-Identifier: MIT
#pragma once

#include "ReaderBatch.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace wrenlow {

// The reader's batches and their way round: free, filled by the reader, decoded by the
// decoders, read by the owner and given back. At most kBatches exist, so memory stays bounded
// however fast datagrams come. Each thread is notified only when it has something to do: the
// owner through readyFd(), the reader through its own eventfd, the decoders by a condition.
class BatchPool {
public:
    static constexpr int kBatches = 8;

    // Makes `first` batches and the eventfds; throws std::system_error or std::bad_alloc.
    BatchPool(std::shared_ptr<TextBufferPool> textBuffers, int first);
    ~BatchPool();
    BatchPool(const BatchPool&) = delete;
    BatchPool& operator=(const BatchPool&) = delete;

    // The owner's side, all from one thread.
    struct Next {
        bool errorsWaiting = false;
        std::unique_ptr<ReaderBatch> batch; // null when none is ready
    };
    // Readable while take() has something for the owner; take() clears it.
    int readyFd() const { return m_notifyOwner; }
    Next take();
    void giveBack(std::unique_ptr<ReaderBatch> batch);
    // The error queue was read as far as the owner reads it at a time; the reader looks again.
    void errorsDrained();
    // For datagrams read from now on; null keeps none.
    void keepIn(std::shared_ptr<DatagramKeeper> keeper);

    // The reader's side, all from one thread.
    struct Turn {
        bool stopping = false;
        // No batch to read into, or errors wait for the owner: the reader waits for a word.
        bool blocked = false;
        // Filled batches wait for the owner.
        bool ownerBehind = false;
    };
    // Gives the reader a batch when it has none, making one while fewer than the most exist,
    // and says where things stand. `gathering`: the reader reads on into its batch while the
    // owner is behind, and is notified when the owner takes the last batch waiting.
    Turn turn(std::unique_ptr<ReaderBatch>& current, bool gathering);
    // What became of the owner's wake-up for a batch published.
    enum class Wake { Woken, AlreadyWoken, Owed };
    // With `mayDefer` the owner is not woken for the batch until wakeOwner(), until half the
    // batches wait, or until the reader must wait for one: the wake-up is owed meanwhile.
    Wake publish(std::unique_ptr<ReaderBatch> batch, bool mayDefer = false);
    void wakeOwner();
    void flagErrors();
    // Waits for a word to the reader, up to `ms` (-1: as long as it takes); false once stopping.
    bool waitForWord(int ms);
    // The reader's eventfd, for its own wait on the socket, and clearing it once readable.
    int readerFd() const { return m_notifyReader; }
    void clearReaderWord();
    std::shared_ptr<DatagramKeeper> keeper();
    // For warming: a free batch (or `current`) with slots not faulted in yet, or null; free
    // batches are the reader's alone until it takes them. And one more batch made, while fewer
    // than the most exist: false once they all are, or no memory is left for one.
    ReaderBatch* coldBatch(ReaderBatch* current);
    bool allMade() const { return m_made >= kBatches; }
    bool makeOne();

    // The decoders' side: offer() hands a batch being published to them; enter() waits for a
    // batch with a datagram left to claim and counts the decoder in, null once stopping;
    // leave() counts it out, and frees the batch if the owner gave it back meanwhile.
    void offer(ReaderBatch& batch);
    ReaderBatch* enter();
    void leave(ReaderBatch& batch);

    // Wakes every thread that waits, for good.
    void stop();
    std::shared_ptr<TextBufferPool> textBuffers() const { return m_textBuffers; }

private:
    // The oldest handed-over batch with a datagram left to claim, or null; under the mutex.
    ReaderBatch* claimable();
    void notifyOwner();
    void notifyReader();

    std::shared_ptr<TextBufferPool> m_textBuffers;
    int m_notifyOwner = -1;
    int m_notifyReader = -1;
    std::mutex m_mutex;
    std::condition_variable m_decodable;
    // Each holds room for every batch from the start, so that no thread meets a failed
    // allocation while it hands a batch on.
    std::vector<std::unique_ptr<ReaderBatch>> m_free;
    std::vector<std::unique_ptr<ReaderBatch>> m_filled; // oldest first
    // Handed to the decoders, in order, until given back; and given back while decoders were
    // still in them.
    std::vector<ReaderBatch*> m_offered;
    std::vector<std::unique_ptr<ReaderBatch>> m_returned;
    // Batches that exist; the reader's alone.
    int m_made = 0;
    bool m_errors = false;
    // Batches handed over before the error queue was flagged, which the owner takes first.
    std::size_t m_beforeErrors = 0;
    bool m_stopping = false;
    bool m_readerWaits = false;
    bool m_readerGathers = false;
    // Batches wait in m_filled that the owner was not woken for.
    bool m_wakeOwed = false;
    std::shared_ptr<DatagramKeeper> m_keeper;
};

} // namespace wrenlow
