// SPDX-License-Identifier: MIT
#pragma once

#include "DatagramEngine.h"
#include "ReceiveBatch.h"

#include <QString>

#include <atomic>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wrenlow {

// Reads the socket's datagrams on a thread of its own, a batch or two ahead of the thread that
// owns the socket, and decodes them there as far as it gets: a batch is handed over as soon as
// it is read, the reader decodes it from its last datagram back while the owner takes texts from
// its first, and the owner decodes itself any datagram the reader has not reached. So big
// datagrams are decoded by two threads at once, and the owner never waits for more than the one
// datagram the reader is decoding. At most kBatches batches exist, so memory stays bounded
// however fast datagrams come; with all of them in use, the reader stops reading and the
// kernel's buffer holds the rest.
//
// The error queue is left to the owner, who keeps the state that judges its reports: when it
// has entries, the reader stops until the owner says they are drained.
class ReceiveReader {
public:
    struct Batch {
        ReceiveBatch raw;
        // One per slot; [0, raw.count()) hold the datagrams' texts once decoded.
        std::vector<QString> texts = std::vector<QString>(ReceiveBatch::kSlots);
        // Who decodes each datagram: claimed by a compare-and-swap from kWaiting.
        std::unique_ptr<std::atomic<std::uint8_t>[]> states { new std::atomic<std::uint8_t>[ ReceiveBatch::kSlots ] };
        // The errno of a receive that failed, with no datagrams; 0 otherwise.
        int error = 0;
        // The read took less than it could, so the queue was empty, and nothing has been left
        // waiting in the queue since: once the reader stops for want of a batch, what the
        // batches it holds say of the queue is old.
        bool dry = false;
    };
    struct Next {
        bool errorsWaiting = false;
        std::unique_ptr<Batch> batch; // null when none is ready
    };

    static constexpr int kBatches = 3;
    enum State : std::uint8_t { kWaiting, kReaderDecoding, kDecoded, kOwnerDecodes };

    // The owner's side: the text of datagram `i` of a batch it took, decoded by the reader or,
    // where the reader had not begun it, into `text` here. Swaps, so `text`'s old room goes back
    // with the batch to be reused.
    static void text(Batch& batch, int i, QString& text);

    // Starts the thread; throws std::system_error when it cannot, or when no eventfd can be had.
    ReceiveReader(std::shared_ptr<DatagramEngine> engine, int fd, std::size_t bytesPerBatch);
    // Stops and joins the thread: the socket may be closed afterwards.
    ~ReceiveReader();
    ReceiveReader(const ReceiveReader&) = delete;
    ReceiveReader& operator=(const ReceiveReader&) = delete;

    // Readable while take() has something for the owner; take() clears it.
    int readyFd() const { return m_toOwner; }

    // The owner's side, all from one thread.
    Next take();
    void giveBack(std::unique_ptr<Batch> batch);
    // The error queue was read as far as the owner reads it at a time; the reader looks again.
    void errorsDrained();

private:
    void run();
    void publish(std::unique_ptr<Batch> batch);
    void flagErrors();
    // Waits for the owner's word, up to `ms` (-1: as long as it takes); false once stopping.
    bool waitForOwner(int ms);
    void tellOwner();
    void tellReader();

    std::shared_ptr<DatagramEngine> m_engine;
    int m_fd;
    std::size_t m_bytesPerBatch;
    int m_toOwner = -1;
    int m_toReader = -1;

    std::mutex m_mutex;
    std::vector<std::unique_ptr<Batch>> m_free;
    std::deque<std::unique_ptr<Batch>> m_filled;
    bool m_errors = false;
    bool m_stopping = false;

    std::thread m_thread;
};

} // namespace wrenlow
