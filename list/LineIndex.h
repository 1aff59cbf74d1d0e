// SPDX-License-Identifier: MIT
#pragma once

#include "LineEntry.h"
#include "LineStore.h"
#include "Refusal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace wrenlow {

class SpillFiles;
struct StoreSnapshot;

// The store's index, one entry a line, in blocks. Blocks stay in memory while the budget has
// room for them; after the first that does not fit, the full ones go to the index file and
// only the block being filled stays, with a spare kept for a report: one that storing failed
// then needs no memory that could be refused.
class LineIndex {
public:
    static constexpr std::size_t kBlockBytes = LineStore::kIndexBlockBytes;

    explicit LineIndex(const SpillFiles& files) : m_files(files) {}
    ~LineIndex();
    LineIndex(const LineIndex&) = delete;
    LineIndex& operator=(const LineIndex&) = delete;

    // What an append may change on its way to a refusal.
    struct Mark {
        qsizetype count;
        std::size_t ramBlocks;
        std::uint64_t diskBlocks;
        std::size_t tail;
        bool spare;
        bool open;
    };
    Mark mark() const
    {
        return {m_count, m_ramBlocks.size(), m_diskBlocks, m_tail.size(), m_spare != nullptr, m_fd >= 0};
    }
    // Allocates nothing and cannot fail: the vectors only shrink back, and the tail takes its
    // blocks back into room it had.
    void restore(const Mark& at);
    // The append since the mark is kept: blocks it wrote to the file may go, one as the spare.
    void keep();

    qsizetype size() const { return m_count; }
    // 0 or the errno of a failed read of a block in the file.
    int entry(qsizetype line, LineEntry& value) const
    {
        auto block = static_cast<std::uint64_t>(line) / kBlockLines;
        const std::size_t slot = static_cast<std::size_t>(line) % kBlockLines * kEntryWords;
        std::uint64_t words[kEntryWords] = {};
        if (block < m_ramBlocks.size()) {
            std::memcpy(words, &m_ramBlocks[block][slot], sizeof words);
        } else if (block -= m_ramBlocks.size(); block < m_diskBlocks) {
            if (const int error = readFromFile(block, slot, words))
                return error;
        } else {
            std::memcpy(words, &m_tail[block - m_diskBlocks][slot], sizeof words);
        }
        value.where = words[0];
        value.listed = static_cast<std::int64_t>(words[1]);
        return 0;
    }
    // A slot for the next entry, and for any line but a report, the spare block back in place.
    // `ramFree` is what the budget leaves beside the text for blocks in memory.
    Refusal makeRoom(bool report, std::uint64_t ramFree)
    {
        const bool newBlock = blocks() <= static_cast<std::uint64_t>(m_count) / kBlockLines;
        if (!newBlock && !onDisk())
            return {};
        return grow(newBlock, report, ramFree);
    }
    // Into the slot made for it.
    void add(const LineEntry& value)
    {
        auto block = static_cast<std::uint64_t>(m_count) / kBlockLines;
        const std::size_t slot = static_cast<std::size_t>(m_count) % kBlockLines * kEntryWords;
        std::uint64_t* words = block < m_ramBlocks.size() ? &m_ramBlocks[block][slot]
                                                          : &m_tail[block - m_ramBlocks.size() - m_diskBlocks][slot];
        words[0] = value.where;
        words[1] = static_cast<std::uint64_t>(value.listed);
        ++m_count;
    }

    std::size_t ramBlocks() const { return m_ramBlocks.size(); }
    std::uint64_t fileBytes() const { return m_diskBlocks * kBlockBytes; }
    // Heap memory the blocks hold, the tail's, the spare and those waiting to be kept included.
    std::size_t memoryBytes() const;

    // For a reader on another thread: where the blocks lie now, and copies of those in the tail,
    // which go to the file and come back written over as the spare.
    void fillSnapshot(StoreSnapshot& snapshot) const;

    // Small enough that the two blocks kept in memory once the index goes to the file are a
    // trifle even beside a small budget.
    static constexpr std::size_t kBlockWords = kBlockBytes / sizeof(std::uint64_t);
    static constexpr std::size_t kEntryWords = LineStore::kIndexEntryBytes / sizeof(std::uint64_t);
    static constexpr std::size_t kBlockLines = kBlockWords / kEntryWords;

private:
    using Block = std::unique_ptr<std::uint64_t[]>;

    std::uint64_t blocks() const { return m_ramBlocks.size() + m_diskBlocks + m_tail.size(); }
    bool onDisk() const { return m_diskBlocks > 0 || !m_tail.empty(); }
    int readFromFile(std::uint64_t block, std::size_t slot, std::uint64_t* words) const;
    Refusal grow(bool newBlock, bool report, std::uint64_t ramFree);
    Refusal flushTail(std::size_t keep);

    const SpillFiles& m_files;
    qsizetype m_count = 0;
    // Blocks [0, ramBlocks) stay in memory; the next diskBlocks lie in the file; the rest are
    // the tail: the block being filled, after one whose write failed during a report.
    std::vector<Block> m_ramBlocks;
    std::uint64_t m_diskBlocks = 0;
    std::vector<Block> m_tail;
    Block m_spare;
    // Blocks written to the file by the append under way, held until it is kept, so that a
    // refusal can take them back.
    std::vector<Block> m_flushed;
    int m_fd = -1;
};

} // namespace wrenlow
