// SPDX-License-Identifier: MIT
#include "ReaderBatch.h"

#include "Utf8Decoder.h"

#include <cstring>
#include <thread>

namespace wrenlow {

void ReaderBatch::readFrom(int first)
{
    for (int i = first; i < raw.count(); ++i) {
        claims[static_cast<std::size_t>(i)].store(kWaiting, std::memory_order_relaxed);
        keptAt[static_cast<std::size_t>(i)] = kNotKept;
    }
}

void ReaderBatch::reserveInKeeper(const std::shared_ptr<DatagramKeeper>& in, int first)
{
    // A batch's reservations are all in one keeper; datagrams read into it after another was given
    // get none.
    if (!in || (keeper && keeper != in))
        return;
    for (int i = first; i < raw.count(); ++i) {
        const std::size_t size = raw.size(i);
        if (size < kKeepFrom)
            continue;
        const std::optional<DatagramKeeper::Reservation> reservation = in->reserve(size);
        // Without one, the owner keeps the datagram its own way.
        if (!reservation)
            continue;
        keeperReservations[static_cast<std::size_t>(i)] = *reservation;
        keeper = in;
    }
}

void ReaderBatch::releaseKeeperReservations()
{
    if (!keeper)
        return;
    for (int i = 0; i < raw.count(); ++i) {
        DatagramKeeper::Reservation& reservation = keeperReservations[static_cast<std::size_t>(i)];
        if (reservation.bytes != nullptr) {
            keeper->copied(reservation.at, raw.size(i));
            reservation.bytes = nullptr;
        }
    }
    keeper.reset();
}

void ReaderBatch::decodeAndKeep(int i, QString& text)
{
    const auto slot = static_cast<std::size_t>(i);
    const QByteArrayView bytes(raw.data(i), static_cast<qsizetype>(raw.size(i)));
    Utf8Decoder::decode(bytes, text);
    DatagramKeeper::Reservation& reservation = keeperReservations[slot];
    if (reservation.bytes != nullptr) {
        std::memcpy(reservation.bytes, bytes.data(), static_cast<std::size_t>(bytes.size()));
        keeper->copied(reservation.at, static_cast<std::size_t>(bytes.size()));
        keptAt[slot] = reservation.at;
        reservation.bytes = nullptr;
    }
}

bool ReaderBatch::decodeNext(bool wait)
{
    // The buffer first: a datagram claimed is decoded at once, and one not claimed is left to
    // the owner, who never waits for a buffer.
    if (nextClaim.load(std::memory_order_relaxed) >= raw.count())
        return false;
    QString buffer;
    if (!textBuffers->take(buffer, wait))
        return false;
    const int i = nextClaim.fetch_add(1, std::memory_order_relaxed);
    std::uint8_t waiting = kWaiting;
    // Unless another claimed the last one meanwhile, or the owner got here first and decodes
    // it itself.
    if (i >= raw.count()
        || !claims[static_cast<std::size_t>(i)].compare_exchange_strong(waiting, kDecoding, std::memory_order_acquire)) {
        textBuffers->giveBack(buffer);
        return i < raw.count();
    }
    QString& text = texts[static_cast<std::size_t>(i)];
    text.swap(buffer);
    // What the slot held, a buffer not given back when its datagram went unread.
    if (!buffer.isNull())
        textBuffers->giveBack(buffer);
    decodeAndKeep(i, text);
    claims[static_cast<std::size_t>(i)].store(kDecoded, std::memory_order_release);
    return true;
}

void ReaderBatch::takeText(int i, QString& text)
{
    std::atomic<std::uint8_t>& claim = claims[static_cast<std::size_t>(i)];
    std::uint8_t seen = kWaiting;
    if (claim.compare_exchange_strong(seen, kOwnerDecodes, std::memory_order_acquire)) {
        decodeAndKeep(i, text);
        return;
    }
    // At most the one datagram a decoder is on: tens of microseconds.
    while (seen == kDecoding) {
        std::this_thread::yield();
        seen = claim.load(std::memory_order_acquire);
    }
    QString& decoded = texts[static_cast<std::size_t>(i)];
    // A buffer holds the biggest datagram's text: lent for a short one, it would cost a caller
    // that keeps its texts that much for each. A text that fills most of its buffer is handed
    // over as it is, and the caller's old string goes back in its place.
    if (decoded.size() < decoded.capacity() / 2)
        text = QString(decoded.constData(), decoded.size());
    else
        text.swap(decoded);
    textBuffers->giveBack(decoded);
}

std::uint64_t ReaderBatch::keptIn(int i, const DatagramKeeper* in) const
{
    return keeper.get() == in ? keptAt[static_cast<std::size_t>(i)] : kNotKept;
}

} // namespace wrenlow
