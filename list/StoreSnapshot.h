// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace wrenlow {

class DatagramKeeper;

// The lines a LineStore held when the snapshot was taken, for a reader on another thread. The
// store only appends: bytes and index entries of lines before `count` are never written again,
// chunks stay where they are, and the files only grow past them. What the store does move, the
// pointers to its chunks and index blocks and the index blocks it recycles, the snapshot holds
// copies of. It must not outlive its store.
struct StoreSnapshot {
    qsizetype count = 0;
    std::uint64_t end = 0;
    std::uint64_t ramLimit = UINT64_MAX;
    std::vector<const char*> chunks;
    std::vector<const std::uint64_t*> ramBlocks;
    std::uint64_t diskBlocks = 0;
    int indexFd = -1;
    std::vector<std::vector<std::uint64_t>> tail;
    bool spilling = false;
    std::uint64_t spillStart = 0;
    int spillFd = -1;
    std::shared_ptr<DatagramKeeper> keeper;

    // The entries of index block `block`: in place where it lies in memory, else read into
    // `held`. Empty when the index file cannot be read.
    std::span<const std::uint64_t> block(std::uint64_t block, std::vector<std::uint64_t>& held) const;
    // Where line `line`'s bytes start in the run of all text, with its flags; 0 or an errno.
    int entry(qsizetype line, std::uint64_t& where) const;
    // Bytes [start, start + size) of the run: in place where they lie whole in one chunk, else
    // read into `held`; null when the spill file cannot be read.
    const char* bytes(std::uint64_t start, std::uint64_t size, QByteArray& held) const;
    // The line's exact text, as LineStore::at() gives it. Throws Failure when it cannot be read.
    QString text(qsizetype line) const;
};

} // namespace wrenlow
