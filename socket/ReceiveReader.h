// SPDX-License-Identifier: MIT
#pragma once

#include "DatagramEngine.h"
#include "DatagramKeeper.h"
#include "ReceiveBatch.h"
#include "TextRooms.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wrenlow {

// Reads the socket's datagrams on a thread of its own, a few batches ahead of the thread that
// owns the socket, while a few more threads decode them: a big batch goes to the decoders as soon
// as it is read and to the owner once the reader has decoded its first datagram, the decoders
// take the rest in order, and the owner decodes itself any datagram no decoder has begun. So big
// datagrams are decoded by several threads at once, the reader stops reading for one datagram's
// decoding a batch at most, and the owner waits for at most the one datagram a decoder is on. At
// most kBatches batches exist, so memory stays bounded however fast datagrams come; with all of
// them in use, the reader stops reading and the kernel's buffer holds the rest.
//
// A batch takes about a wake-up's bytes while the owner keeps up, so that no datagram waits for
// the rest of a big batch. While a batch waits for the owner, the reader gathers into the one it
// holds, read after read, until every slot is filled or the owner has caught up: so the batches
// hold up to about 30 MiB of big datagrams, enough to read on while the owner paints a frame.
// The kernel's buffer alone holds a few milliseconds of them, and batches of just the few
// datagrams each read finds would hold well under one more. The decoders' texts take their
// rooms from kTextRooms shared ones, so they decode no further ahead of the owner than that,
// however far the reader reads.
//
// A socket that has been bound a while with nothing to read makes the rest of its batches and
// faults in the memory that big datagrams fill, a slot at a time between looks at the socket:
// on this kind of machine a page touched first costs microseconds, and a flood's first
// milliseconds would otherwise pay for thousands of them while the kernel's buffer fills.
//
// Where a keeper is given, each datagram of kKeepFrom bytes or more gets room there as it is
// read, and whoever decodes it copies it there after, while its bytes are in that thread's
// caches: the owner then keeps no copy of its own.
//
// The error queue is left to the owner, who keeps the state that judges its reports: when it
// has entries, the reader stops until the owner says they are drained. An error the kernel left
// pending without queueing a report (it does so when the receive buffer is full) the reader takes
// itself and reads on.
class ReceiveReader {
public:
    struct Batch {
        ReceiveBatch raw;
        // One per slot; [0, raw.count()) hold the datagrams' texts once decoded.
        std::vector<QString> texts = std::vector<QString>(ReceiveBatch::kSlots);
        // Where decoders' texts get their rooms, and the owner gives back its old ones.
        std::shared_ptr<TextRooms> textRooms;
        // Who decodes each datagram: claimed by a compare-and-swap from kWaiting.
        std::unique_ptr<std::atomic<std::uint8_t>[]> states { new std::atomic<std::uint8_t>[ ReceiveBatch::kSlots ] };
        // The next datagram a decoder may claim.
        std::atomic<int> nextClaim = 0;
        // Decoders at work in it, under the reader's mutex: it is reused only once they are done.
        int users = 0;
        // The decoders found no memory for its texts, under the reader's mutex: the owner
        // decodes the rest.
        bool leftToOwner = false;
        // The errno of a receive that failed, with no datagrams; 0 otherwise.
        int error = 0;
        // The read took less than it could, so the queue was empty, and nothing has been left
        // waiting in the queue since: once the reader stops for want of a batch, what the
        // batches it holds say of the queue is old.
        bool dry = false;
        // Slots [0, warmSlots) have their memory faulted in.
        int warmSlots = 0;
        // Each slot's room in the keeper, while its datagram is not copied there yet; and the
        // place of those copied.
        std::shared_ptr<DatagramKeeper> keeper;
        std::vector<DatagramKeeper::Room> rooms = std::vector<DatagramKeeper::Room>(ReceiveBatch::kSlots);
        std::vector<std::uint64_t> keptAt = std::vector<std::uint64_t>(ReceiveBatch::kSlots, kNotKept);

        explicit Batch(std::shared_ptr<TextRooms> sharedRooms) : textRooms(std::move(sharedRooms)) {}
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        ~Batch() { releaseRooms(); }
        // Rooms never copied to are done with: the keeper may write what lies around them.
        void releaseRooms();
    };
    static constexpr std::uint64_t kNotKept = UINT64_MAX;
    static constexpr std::size_t kKeepFrom = 4096;
    struct Next {
        bool errorsWaiting = false;
        std::unique_ptr<Batch> batch; // null when none is ready
    };

    // The owner holds one batch and the reader fills one: the rest is what is read ahead. The
    // first few are made with the reader, the rest when the owner falls behind or the socket
    // has been idle kWarmAfter.
    static constexpr int kFirstBatches = 3;
    static constexpr int kBatches = 8;
    // Decoders beside the reader and the owner, so that decoding keeps up with the reading of
    // big datagrams; fewer where the machine has fewer cores to run them on. They start with
    // the first big batch, so that a socket that never meets one has none.
    static constexpr int kMostDecoders = 3;
    // Texts decoded ahead of the owner, at most: each room holds the biggest datagram's text.
    static constexpr int kTextRooms = 64;
    // Long enough that a socket bound for a moment, as in a test, never warms.
    static constexpr std::chrono::milliseconds kWarmAfter{250};
    enum State : std::uint8_t { kWaiting, kDecoding, kDecoded, kOwnerDecodes };

    // The owner's side: the text of datagram `i` of a batch it took, decoded by a decoder or,
    // where none had begun it, into `text` here. `text` ends no bigger than about twice the
    // text; a decoder's room it takes whole is replaced by `text`'s old one.
    static void text(Batch& batch, int i, QString& text);
    // Where datagram `i`, whose text was taken, lies in `keeper`, or kNotKept: also when the
    // batch kept it in another one.
    static std::uint64_t keptAt(const Batch& batch, int i, const DatagramKeeper* keeper);

    // Starts the threads; throws std::system_error when it cannot, or when no eventfd can be had.
    ReceiveReader(std::shared_ptr<DatagramEngine> engine, int fd, std::size_t bytesPerBatch);
    // Stops and joins the threads: the socket may be closed afterwards.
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
    // For datagrams read from now on; null keeps none.
    void keepIn(std::shared_ptr<DatagramKeeper> keeper);
    // Errors found pending with no report queued: they name no datagram, so they claim none.
    std::uint64_t unqueuedReports() const { return m_unqueuedReports.load(std::memory_order_relaxed); }

private:
    void run();
    void decode();
    // The oldest handed-over batch with a datagram left to claim, or null; under the mutex.
    Batch* claimable();
    void publish(std::unique_ptr<Batch> batch);
    // Hands a batch being published to the decoders.
    void offer(Batch& batch);
    // Claims the batch's next datagram and decodes it; false once none is left to claim, or no
    // room for its text is free and `wait` is false, or once stopping.
    static bool decodeNext(Batch& batch, bool wait);
    static void decodeAndKeep(Batch& batch, int i, QString& text);
    // Rooms in the keeper for the batch's datagrams from `first` on.
    void takeRooms(Batch& batch, int first);
    std::shared_ptr<DatagramKeeper> currentKeeper();
    void flagErrors();
    // Takes the socket's pending error; true when reports wait on the error queue, or when that
    // cannot be told.
    bool errorsQueued();
    // Waits for the owner's word, up to `ms` (-1: as long as it takes); false once stopping.
    bool waitForOwner(int ms);
    void tellOwner();
    void tellReader();
    void stopThreads();
    void startDecoders();
    // Makes a batch, warms one slot of a free one, one text room, or one chunk of the keeper;
    // false once all are made and warm.
    bool warmNext(Batch* current);

    std::shared_ptr<DatagramEngine> m_engine;
    int m_fd;
    std::size_t m_bytesPerBatch;
    int m_toOwner = -1;
    int m_toReader = -1;

    std::shared_ptr<TextRooms> m_textRooms;
    std::mutex m_mutex;
    // Each holds room for every batch from the start, so that no thread meets a failed
    // allocation while it hands a batch on.
    std::vector<std::unique_ptr<Batch>> m_free;
    std::vector<std::unique_ptr<Batch>> m_filled; // oldest first
    // Handed over, in order, until given back; and given back while decoders were still in them.
    std::vector<Batch*> m_decodable;
    std::vector<std::unique_ptr<Batch>> m_returned;
    std::condition_variable m_work;
    bool m_errors = false;
    bool m_stopping = false;
    // The reader waits for a batch given back, or for the error queue to be drained.
    bool m_readerWaits = false;
    // The reader gathers datagrams into a batch until the owner takes the last one waiting.
    bool m_readerGathers = false;
    std::shared_ptr<DatagramKeeper> m_keeper;
    std::atomic<std::uint64_t> m_unqueuedReports = 0;

    std::thread m_thread;
    // The reader's own, until it is joined.
    int m_made = 0;
    bool m_decodersTried = false;
    std::vector<std::thread> m_decoders;
};

} // namespace wrenlow
