// SPDX-License-Identifier: MIT
#include "ByteRun.h"

#include "StoreSnapshot.h"

#include "ChunkSupply.h"

#include <cstring>
#include <exception>
#include <new>

namespace wrenlow {

static_assert(LineStore::kMostChunksAhead == ChunkSupply::kMostReady);

ByteRun::ByteRun(const SpillFiles& files) : m_file(files) {}

ByteRun::~ByteRun() = default;

void ByteRun::restore(const Mark& at)
{
    m_end = at.end;
    m_spilling = at.spilling;
    m_spillStart = at.spillStart;
    m_chunks.resize(at.chunks);
    m_chunkBytesHeld = at.chunkBytesHeld;
    m_ramLimit = at.ramLimit;
    m_file.restore(at.file);
}

void ByteRun::setBudget(std::uint64_t bytes)
{
    m_budget = bytes;
    prepareAhead();
}

bool ByteRun::growRam(std::uint64_t upTo)
{
    const std::size_t had = m_chunks.size();
    bool missed = false;
    bool refused = false;
    try {
        while (m_chunks.size() * kChunkBytes < upTo && m_ramLimit == UINT64_MAX) {
            const std::uint64_t start = m_chunks.size() * kChunkBytes;
            const std::uint64_t capacity = m_budget + kReportRoom;
            if (capacity <= start)
                break;
            const std::uint64_t wanted = std::min<std::uint64_t>(kChunkBytes, capacity - start);
            std::unique_ptr<char[]> chunk;
            if (wanted == kChunkBytes && m_chunksWanted > 0) {
                chunk = m_supply->take();
                missed = missed || !chunk;
            }
            if (!chunk)
                chunk = std::make_unique_for_overwrite<char[]>(wanted);
            m_chunks.push_back(std::move(chunk));
            m_chunkBytesHeld += wanted;
            if (wanted < kChunkBytes)
                m_ramLimit = start + wanted;
        }
    } catch (const std::bad_alloc&) {
        refused = true;
    }
    if (m_chunks.size() != had)
        grewChunks(missed);
    return !refused && upTo <= std::min<std::uint64_t>(m_chunks.size() * kChunkBytes, m_ramLimit);
}

void ByteRun::grewChunks(bool missed)
{
    if (missed)
        m_depth = std::min(m_depth + 1, LineStore::kMostChunksAhead);
    // Not before the second chunk, so that the many small stores never start a thread.
    if (!m_supply && !m_supplyTried && m_chunks.size() >= 2) {
        m_supplyTried = true;
        try {
            m_supply = std::make_unique<ChunkSupply>(kChunkBytes);
        } catch (const std::exception&) {
            // No memory or no thread: the run makes every chunk itself.
        }
    }
    prepareAhead();
}

// Asks for as many chunks ahead as the depth says and the budget has room for, one chunk short
// of its end: index blocks the budget gives up in the meantime still fit beside them.
void ByteRun::prepareAhead()
{
    if (!m_supply)
        return;
    std::size_t wanted = 0;
    if (!m_spilling && m_ramLimit == UINT64_MAX) {
        const std::uint64_t next = m_chunks.size() * kChunkBytes;
        const std::uint64_t capacity = m_budget + kReportRoom;
        if (capacity >= next + 2 * kChunkBytes)
            wanted = static_cast<std::size_t>(std::min<std::uint64_t>(m_depth, (capacity - next) / kChunkBytes - 1));
    }
    if (wanted != m_chunksWanted) {
        m_chunksWanted = wanted;
        m_supply->setWanted(wanted);
    }
}

void ByteRun::copyToRam(std::span<const Piece> pieces)
{
    std::uint64_t at = m_end;
    for (Piece piece : pieces) {
        while (piece.size > 0) {
            const std::size_t chunk = at / kChunkBytes;
            const std::uint64_t offset = at % kChunkBytes;
            const std::uint64_t part = std::min(piece.size, chunkSize(chunk) - offset);
            std::memcpy(m_chunks[chunk].get() + offset, piece.bytes, part);
            piece.bytes += part;
            piece.size -= part;
            at += part;
        }
    }
}

Refusal ByteRun::copyToFile(std::span<const Piece> pieces, std::uint64_t size, bool report)
{
    if (Refusal refusal = m_file.open())
        return refusal;
    // A failed write may leave bytes past the end; the next line overwrites them.
    const std::uint64_t offset = m_spilling ? m_end - m_spillStart : 0;
    if (Refusal refusal = m_file.grow(offset + size + (report ? 0 : kReportRoom)))
        return refusal;
    if (Refusal refusal = m_file.write(pieces, offset))
        return refusal;
    if (!m_spilling) {
        m_spilling = true;
        m_spillStart = m_end;
        // Memory takes no more lines now.
        prepareAhead();
    }
    return {};
}

Refusal ByteRun::place(std::span<const Piece> pieces, bool report)
{
    const std::uint64_t size = Piece::sizeOf(pieces);
    // An empty line still leaves the room for a report after it, which a lower budget or file
    // size limit may have taken since the line before.
    if (size == 0 && report)
        return {};
    if (!m_spilling) {
        const std::uint64_t limit = m_budget + (report ? kReportRoom : 0);
        if (m_end + size <= limit && ensureRam(m_end + size + (report ? 0 : kReportRoom))) {
            copyToRam(pieces);
            return {};
        }
    }
    return copyToFile(pieces, size, report);
}

int ByteRun::read(std::uint64_t start, std::uint64_t size, char* out) const
{
    if (inFile(start))
        return m_file.read(start - m_spillStart, size, out);
    while (size > 0) {
        const std::size_t chunk = start / kChunkBytes;
        const std::uint64_t offset = start % kChunkBytes;
        const std::uint64_t piece = std::min(size, chunkSize(chunk) - offset);
        std::memcpy(out, m_chunks[chunk].get() + offset, piece);
        out += piece;
        start += piece;
        size -= piece;
    }
    return 0;
}

std::size_t ByteRun::memoryBytes() const
{
    return m_chunkBytesHeld + m_chunks.capacity() * sizeof(m_chunks[0]) + (m_supply ? sizeof(ChunkSupply) : 0)
        + m_chunksWanted * kChunkBytes;
}

std::size_t ByteRun::preparedBytes() const
{
    return m_supply ? m_supply->readyCount() * kChunkBytes : 0;
}

void ByteRun::fillSnapshot(StoreSnapshot& snapshot) const
{
    snapshot.end = m_end;
    snapshot.ramLimit = m_ramLimit;
    for (const std::unique_ptr<char[]>& chunk : m_chunks)
        snapshot.chunks.push_back(chunk.get());
    snapshot.spilling = m_spilling;
    snapshot.spillStart = m_spillStart;
    snapshot.spillFd = m_file.fd();
}

} // namespace wrenlow
