// SPDX-License-Identifier: MIT
#include "StoreSnapshot.h"

#include "DatagramKeeper.h"
#include "Failure.h"
#include "FileBytes.h"
#include "LineEntry.h"
#include "LineIndex.h"
#include "ListText.h"
#include "SystemWords.h"
#include "Utf8Decoder.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wrenlow {


// Finds a line's entry and bytes wherever they lay when the snapshot was taken, and turns them
// into text. Index blocks are numbered straight through three places: memory, the index file, then
// the copied tail. The text is one run of bytes that goes from the chunks into the spill file at
// `spillStart`. A line's size is the distance from its own offset to the next line's, so text()
// fetches two entries, then the bytes, and decodes them by the first entry's flags.
std::span<const std::uint64_t> StoreSnapshot::block(std::uint64_t block, std::vector<std::uint64_t>& held) const
{
    if (block < ramBlocks.size())
        return {ramBlocks[block], LineIndex::kBlockWords};
    block -= ramBlocks.size();
    if (block < diskBlocks) {
        held.resize(LineIndex::kBlockWords);
        if (readAll(indexFd, reinterpret_cast<char*>(held.data()), LineStore::kIndexBlockBytes,
                    block * LineStore::kIndexBlockBytes)
            != 0)
            return {};
        // The span points into `held`, so it lasts only until the caller changes that vector.
        return held;
    }
    block -= diskBlocks;
    return block < tail.size() ? std::span<const std::uint64_t>(tail[block]) : std::span<const std::uint64_t>();
}

int StoreSnapshot::entry(qsizetype line, std::uint64_t& where) const
{
    // The last line has no successor, so the end of the text stands in and its size comes out like
    // any other's.
    if (line >= count) {
        where = end;
        return 0;
    }
    std::uint64_t b = static_cast<std::uint64_t>(line) / LineIndex::kBlockLines;
    const std::size_t slot = static_cast<std::size_t>(line) % LineIndex::kBlockLines * LineIndex::kEntryWords;
    if (b < ramBlocks.size()) {
        where = ramBlocks[b][slot];
        return 0;
    }
    b -= ramBlocks.size();
    // Reads just the one word, not the whole block as block() does.
    if (b < diskBlocks)
        return readAll(indexFd, reinterpret_cast<char*>(&where), sizeof where,
                       (b * LineIndex::kBlockWords + slot) * sizeof(std::uint64_t));
    b -= diskBlocks;
    if (b >= tail.size())
        return EIO;
    where = tail[b][slot];
    return 0;
}

const char* StoreSnapshot::bytes(std::uint64_t start, std::uint64_t size, QByteArray& held) const
{
    // `ramLimit` can cut a chunk short: with chunks of 100 bytes and a limit of 250, chunk 2
    // offers 50.
    const auto chunkSize = [this](std::size_t chunk) {
        return std::min<std::uint64_t>(LineStore::kChunkBytes, ramLimit - chunk * LineStore::kChunkBytes);
    };
    const bool inFile = spilling && start >= spillStart;
    if (!inFile && size > 0) {
        const std::size_t chunk = start / LineStore::kChunkBytes;
        const std::uint64_t offset = start % LineStore::kChunkBytes;
        if (offset + size <= chunkSize(chunk))
            return chunks[chunk] + offset;
    }
    // The buffer only grows, so it may be longer than `size` after an earlier, larger read.
    if (std::uint64_t(held.size()) < size)
        held.resize(static_cast<qsizetype>(size));
    char* out = held.data();
    // The part in memory, then the part in the file.
    while (size > 0 && !(spilling && start >= spillStart)) {
        const std::size_t chunk = start / LineStore::kChunkBytes;
        const std::uint64_t offset = start % LineStore::kChunkBytes;
        std::uint64_t piece = std::min(size, chunkSize(chunk) - offset);
        // A chunk may have room beyond `spillStart`, but the bytes from there on are in the file.
        if (spilling)
            piece = std::min(piece, spillStart - start);
        std::memcpy(out, chunks[chunk] + offset, piece);
        out += piece;
        start += piece;
        size -= piece;
    }
    // The file's offset 0 is `spillStart`; the loop has brought `start` at least that far, so the
    // subtraction cannot wrap.
    if (size > 0 && readAll(spillFd, out, size, start - spillStart) != 0)
        return nullptr;
    return held.constData();
}

namespace {

QString decodeUtf8(QByteArrayView bytes)
{
    // A leading U+FEFF is part of the text, not a byte order mark to drop.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

} // namespace

QString StoreSnapshot::text(qsizetype line) const
{
    const auto fail = [line](int error) { return Failure(error, cannotReadText(line + 1, systemWords(error))); };
    std::uint64_t first = 0;
    std::uint64_t next = 0;
    if (const int error = entry(line, first))
        throw fail(error);
    if (const int error = entry(line + 1, next))
        throw fail(error);
    // Flags share the word with the offset, so both entries are masked before they are subtracted.
    const std::uint64_t start = first & ~LineEntry::kFlagBits;
    const std::uint64_t size = (next & ~LineEntry::kFlagBits) - start;
    QByteArray held;
    const char* stored = bytes(start, size, held);
    if (stored == nullptr)
        throw fail(errno != 0 ? errno : EIO);
    const QByteArrayView all(stored, static_cast<qsizetype>(size));
    if (first & LineEntry::kUtf16Flag) {
        QString text(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
        // Copied bytewise, since nothing here aligns `stored` for 16-bit units.
        std::memcpy(text.data(), stored, static_cast<std::size_t>(size / 2) * 2);
        return text;
    }
    if (!(first & LineEntry::kDatagramFlag))
        return decodeUtf8(all);
    if (all.isEmpty())
        return QString();
    // The first byte gives the sender's length, capped at what follows it: in 10 bytes, a length
    // of 12 yields 9 sender bytes and an empty datagram.
    const auto senderBytes = std::min<qsizetype>(static_cast<unsigned char>(all[0]), all.size() - 1);
    const QByteArrayView sender = all.sliced(1, senderBytes);
    QByteArrayView datagram = all.sliced(1 + senderBytes);
    // Declared out here because `datagram` becomes a view of it and is decoded after the branch
    // ends.
    QByteArray kept;
    if (first & LineEntry::kKeptFlag) {
        std::uint64_t at = 0;
        std::uint32_t keptSize = 0;
        // A kept datagram's line holds only its place in the keeper, an 8-byte position and a
        // 4-byte size.
        if (datagram.size() != qsizetype(DatagramEntry::Kept::kBytes) || !keeper)
            throw fail(EIO);
        std::memcpy(&at, datagram.data(), sizeof at);
        std::memcpy(&keptSize, datagram.data() + sizeof at, sizeof keptSize);
        kept = QByteArray(static_cast<qsizetype>(keptSize), Qt::Uninitialized);
        if (const int error = keeper->read(at, keptSize, kept.data()))
            throw fail(error);
        datagram = kept;
    }
    return decodeUtf8(sender) + Utf8Decoder::decode(datagram);
}

} // namespace wrenlow
