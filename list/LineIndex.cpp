// SPDX-License-Identifier: MIT
#include "LineIndex.h"

#include "StoreSnapshot.h"

#include "FileBytes.h"
#include "SpillFiles.h"

#include <cerrno>
#include <iterator>
#include <new>
#include <unistd.h>

namespace wrenlow {

// Holds the index entries in blocks that run in line order from memory through the file to the
// tail. grow() provides a slot for add(), and once memory takes no more blocks, flushTail() moves
// full ones to the end of the file. A block written stays in m_flushed until the append ends, so
// the caller takes a mark first and ends with keep(), or with restore() after a refusal.
static_assert(sizeof(LineEntry) == LineStore::kIndexEntryBytes);

LineIndex::~LineIndex()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Say the one tail block was written out and a new one started: 1 in the tail + 1 flushed - 1 at
// the mark = 1 added. That one must leave the back before the written block returns to the front.
void LineIndex::restore(const Mark& at)
{
    m_count = at.count;
    m_ramBlocks.resize(at.ramBlocks);
    // Blocks started since are the last of the tail: one of them may be the spare again.
    for (std::size_t added = m_tail.size() + m_flushed.size() - at.tail; added > 0; --added) {
        if (!m_spare)
            m_spare = std::move(m_tail.back());
        m_tail.pop_back();
    }
    if (!at.spare)
        m_spare.reset();
    // Blocks written since were the first of the tail.
    m_tail.insert(m_tail.begin(), std::make_move_iterator(m_flushed.begin()), std::make_move_iterator(m_flushed.end()));
    m_flushed.clear();
    m_diskBlocks = at.diskBlocks;
    restoreFile(m_fd, at.open, m_diskBlocks * kBlockBytes);
}

void LineIndex::keep()
{
    for (Block& block : m_flushed) {
        if (!m_spare)
            m_spare = std::move(block);
    }
    m_flushed.clear();
}

int LineIndex::readFromFile(std::uint64_t block, std::size_t slot, std::uint64_t* words) const
{
    return readAll(m_fd, reinterpret_cast<char*>(words), kEntryWords * sizeof(std::uint64_t),
                   (block * kBlockWords + slot) * sizeof(std::uint64_t));
}

Refusal LineIndex::grow(bool newBlock, bool report, std::uint64_t ramFree)
{
    try {
        // The 3 stands for this block and two more, the later tail block and its spare: with 5
        // blocks held, 8 must fit.
        if (newBlock && !onDisk() && (m_ramBlocks.size() + 3) * kBlockBytes <= ramFree) {
            m_ramBlocks.push_back(std::make_unique_for_overwrite<std::uint64_t[]>(kBlockWords));
            return {};
        }
        if (!newBlock && !onDisk())
            return {};
        if (report) {
            // Should the file refuse the full block, it waits in memory, and the spare takes
            // the report.
            if (newBlock) {
                (void)flushTail(0);
                if (!m_spare)
                    m_spare = std::make_unique_for_overwrite<std::uint64_t[]>(kBlockWords);
                m_tail.push_back(std::move(m_spare));
            }
            return {};
        }
        // Without a new block, the last one is still being filled and stays; only a full one left
        // by a report's failed write goes out.
        if (Refusal refusal = flushTail(newBlock ? 0 : 1))
            return refusal;
        if (newBlock)
            m_tail.push_back(m_spare ? std::move(m_spare)
                                     : std::make_unique_for_overwrite<std::uint64_t[]>(kBlockWords));
        if (!m_spare)
            m_spare = std::make_unique_for_overwrite<std::uint64_t[]>(kBlockWords);
    } catch (const std::bad_alloc&) {
        // The tail may have gained a block by now; restore() takes it off again.
        return Refusal::of(ENOMEM);
    }
    return {};
}

// Writes the tail's blocks but the last `keep` to the file, oldest first.
Refusal LineIndex::flushTail(std::size_t keep)
{
    while (m_tail.size() > keep) {
        if (m_fd < 0)
            m_fd = m_files.open();
        if (m_fd < 0)
            return Refusal::of(errno);
        if (Refusal refusal = m_files.roomFor(m_fd, kBlockBytes))
            return refusal;
        // Room is made before the write, so that the push_back below cannot throw once the block
        // is counted as in the file.
        try {
            m_flushed.reserve(m_flushed.size() + 1);
        } catch (const std::bad_alloc&) {
            return Refusal::of(ENOMEM);
        }
        if (const int error = writeAll(m_fd, reinterpret_cast<const char*>(m_tail.front().get()), kBlockBytes,
                                       m_diskBlocks * kBlockBytes))
            return Refusal::of(error);
        ++m_diskBlocks;
        m_flushed.push_back(std::move(m_tail.front()));
        m_tail.erase(m_tail.begin());
    }
    return {};
}

std::size_t LineIndex::memoryBytes() const
{
    const std::size_t blocksHeld = m_ramBlocks.size() + m_tail.size() + m_flushed.size() + (m_spare ? 1 : 0);
    return blocksHeld * kBlockBytes + m_ramBlocks.capacity() * sizeof(m_ramBlocks[0])
        + m_tail.capacity() * sizeof(m_tail[0]);
}

void LineIndex::fillSnapshot(StoreSnapshot& snapshot) const
{
    // Addresses stay good while m_ramBlocks grows, since growing moves the owning pointers and not
    // the blocks.
    for (const Block& block : m_ramBlocks)
        snapshot.ramBlocks.push_back(block.get());
    snapshot.diskBlocks = m_diskBlocks;
    snapshot.indexFd = m_fd;
    for (const Block& block : m_tail)
        snapshot.tail.emplace_back(block.get(), block.get() + kBlockWords);
}

} // namespace wrenlow
