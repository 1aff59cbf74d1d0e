// SPDX-License-Identifier: MIT
#pragma once

#include "LineStore.h"
#include "Refusal.h"
#include "SpillFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace wrenlow {

class ChunkSupply;
class SpillFiles;
struct StoreSnapshot;

// All of the store's text as one run of bytes in the order of the lines. Its first part lies
// in memory, chunk k holding bytes [k * kChunkBytes, ...); from the spill start on, it lies in
// the file. Every line but a report leaves kReportRoom free after it, in memory or allocated
// in the file, so that a report needs neither memory nor disk that could be refused.
class ByteRun {
public:
    static constexpr std::size_t kChunkBytes = LineStore::kChunkBytes;
    static constexpr std::size_t kReportRoom = LineStore::kReportRoom;

    explicit ByteRun(const SpillFiles& files);
    ~ByteRun();
    ByteRun(const ByteRun&) = delete;
    ByteRun& operator=(const ByteRun&) = delete;

    // What an append may change on its way to a refusal.
    struct Mark {
        std::uint64_t end;
        bool spilling;
        std::uint64_t spillStart;
        std::size_t chunks;
        std::uint64_t chunkBytesHeld;
        std::uint64_t ramLimit;
        SpillFile::Mark file;
    };
    Mark mark() const
    {
        return {m_end, m_spilling, m_spillStart, m_chunks.size(), m_chunkBytesHeld, m_ramLimit, m_file.mark()};
    }
    // Allocates nothing and cannot fail: the chunks only shrink back.
    void restore(const Mark& at);

    // Room for text in memory, which the store's budget leaves beside the index; chunks are
    // made ready ahead within it.
    void setBudget(std::uint64_t bytes);

    // Where a line of at most `size` bytes can be written in place: in memory, in one chunk,
    // leaving the room for reports unless it is one. Null where place() must take it.
    char* roomInRam(std::uint64_t size, bool report)
    {
        if (m_spilling || m_end + size > m_budget + (report ? kReportRoom : 0)
            || !ensureRam(m_end + size + (report ? 0 : kReportRoom)))
            return nullptr;
        const std::size_t chunk = m_end / kChunkBytes;
        const std::uint64_t offset = m_end % kChunkBytes;
        return offset + size <= chunkSize(chunk) ? m_chunks[chunk].get() + offset : nullptr;
    }
    // Writes a line at the end, in memory while the budget allows, else to the file.
    Refusal place(std::span<const Piece> pieces, bool report);
    Refusal place(const char* bytes, std::uint64_t size, bool report)
    {
        const Piece piece{bytes, size};
        return place(std::span(&piece, 1), report);
    }
    // The line just written at the end, in place or by place(), now ends the run.
    void added(std::uint64_t size) { m_end += size; }

    std::uint64_t end() const { return m_end; }
    // 0 or the errno of a failed read from the file.
    int read(std::uint64_t start, std::uint64_t size, char* out) const;
    // Null unless the bytes lie whole in one chunk in memory.
    const char* inPlace(std::uint64_t start, std::uint64_t size) const
    {
        if (inFile(start) || size == 0)
            return nullptr;
        const std::size_t chunk = start / kChunkBytes;
        const std::uint64_t offset = start % kChunkBytes;
        return offset + size <= chunkSize(chunk) ? m_chunks[chunk].get() + offset : nullptr;
    }

    // The chunks' bytes, without those asked for ahead.
    std::uint64_t chunkBytesHeld() const { return m_chunkBytesHeld; }
    // Heap memory the run holds, the chunks asked for ahead included.
    std::size_t memoryBytes() const;
    // Of those asked for ahead, the bytes of the chunks ready now.
    std::size_t preparedBytes() const;
    std::uint64_t spilledBytes() const { return m_spilling ? m_end - m_spillStart : 0; }
    std::uint64_t fileBytes() const { return m_file.allocated(); }
    // For a reader on another thread: where the chunks lie now, and where the file takes over.
    void fillSnapshot(StoreSnapshot& snapshot) const;

private:
    bool inFile(std::uint64_t start) const { return m_spilling && start >= m_spillStart; }
    std::uint64_t chunkSize(std::size_t chunk) const
    {
        return std::min<std::uint64_t>(kChunkBytes, m_ramLimit - chunk * kChunkBytes);
    }
    // Grows the memory part to hold bytes [0, upTo); false when the budget or the memory does
    // not allow it.
    bool ensureRam(std::uint64_t upTo)
    {
        return upTo <= std::min<std::uint64_t>(m_chunks.size() * kChunkBytes, m_ramLimit) || growRam(upTo);
    }
    bool growRam(std::uint64_t upTo);
    void grewChunks(bool missed);
    void prepareAhead();
    void copyToRam(std::span<const Piece> pieces);
    Refusal copyToFile(std::span<const Piece> pieces, std::uint64_t size, bool report);

    std::uint64_t m_budget = 0;
    std::vector<std::unique_ptr<char[]>> m_chunks;
    std::uint64_t m_chunkBytesHeld = 0;
    // Once the run outgrows its first chunk, the next ones are made ready ahead, as many as
    // `m_depth`: one at first, one more each time lines came faster than the supply could keep
    // up. Those asked for count as memory held from the moment they are asked for.
    std::unique_ptr<ChunkSupply> m_supply;
    bool m_supplyTried = false;
    std::size_t m_depth = 1;
    std::size_t m_chunksWanted = 0;
    // Where the memory part must end because its last chunk was cut short by the budget.
    std::uint64_t m_ramLimit = UINT64_MAX;

    std::uint64_t m_end = 0;
    bool m_spilling = false;
    std::uint64_t m_spillStart = 0;
    SpillFile m_file;
};

} // namespace wrenlow
