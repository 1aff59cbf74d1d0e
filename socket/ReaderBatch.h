// SPDX-License-Identifier: MIT
#pragma once

#include "DatagramKeeper.h"
#include "ReceiveBatch.h"
#include "TextBufferPool.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace wrenlow {

// One read's datagrams on their way from the reader to the owner, and who decodes each: a
// decoder or the owner claims a datagram by a compare-and-swap, so each is decoded once, by
// whoever comes first.
struct ReaderBatch {
    enum Claim : std::uint8_t { kWaiting, kDecoding, kDecoded, kOwnerDecodes };
    // Datagrams of this size and more get a reservation in the keeper as they are read.
    static constexpr std::size_t kKeepFrom = 4096;

    ReceiveBatch raw;
    // One per slot; [0, raw.count()) hold the datagrams' texts once decoded.
    std::vector<QString> texts = std::vector<QString>(ReceiveBatch::kSlots);
    // Where decoders' texts get their buffers, and the owner gives back its old ones.
    std::shared_ptr<TextBufferPool> textBuffers;
    std::unique_ptr<std::atomic<std::uint8_t>[]> claims { new std::atomic<std::uint8_t>[ReceiveBatch::kSlots] };
    // The next datagram a decoder may claim: decoders claim from the front, as the owner reads.
    std::atomic<int> nextClaim = 0;
    // The errno of a receive that failed, with no datagrams; 0 otherwise.
    int error = 0;
    // The read took less than it could, so the socket's queue was empty, and nothing has been
    // left waiting in it since: once the reader stops for want of a batch, what the batches
    // it holds say of the queue is old.
    bool queueEmpty = false;
    // Slots [0, warmSlots) have their memory faulted in.
    int warmSlots = 0;
    // Decoders at work in it, and whether they gave it up for want of buffers for its texts: both
    // under the pool's mutex.
    int decoderReferences = 0;
    bool leftToOwner = false;
    // Each slot's reservation in the keeper, while its datagram is not copied there yet; and the
    // place of those copied.
    std::shared_ptr<DatagramKeeper> keeper;
    std::vector<DatagramKeeper::Reservation> keeperReservations =
        std::vector<DatagramKeeper::Reservation>(ReceiveBatch::kSlots);
    std::vector<std::uint64_t> keptAt = std::vector<std::uint64_t>(ReceiveBatch::kSlots, kNotKept);

    explicit ReaderBatch(std::shared_ptr<TextBufferPool> sharedBuffers) : textBuffers(std::move(sharedBuffers)) {}
    ReaderBatch(const ReaderBatch&) = delete;
    ReaderBatch& operator=(const ReaderBatch&) = delete;
    ~ReaderBatch() { releaseKeeperReservations(); }

    // Datagrams [first, count) were just read: none is claimed or kept yet.
    void readFrom(int first);
    // Reservations in `keeper` for the datagrams from `first` on, where they are big enough and
    // it has space; none when the batch already has reservations in another keeper.
    void reserveInKeeper(const std::shared_ptr<DatagramKeeper>& keeper, int first);
    // Reservations never copied to are done with: the keeper may write what lies around them.
    void releaseKeeperReservations();

    // A decoder's side: claims the next datagram and decodes it; false once none is left to
    // claim, or once no buffer for its text is free and `wait` is false, or the pool stopped.
    bool decodeNext(bool wait);
    // The owner's side: the text of datagram `i`, decoded by a decoder or, where none had
    // begun it, into `text` here. `text` ends no bigger than about twice the text; a decoder's
    // buffer it takes whole is replaced by `text`'s old one.
    void takeText(int i, QString& text);
    // Where datagram `i`, whose text was taken, lies in `in`, or kNotKept: also when the
    // batch kept it in another keeper.
    std::uint64_t keptIn(int i, const DatagramKeeper* in) const;

private:
    void decodeAndKeep(int i, QString& text);
};

} // namespace wrenlow
