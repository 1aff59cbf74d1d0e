// SPDX-License-Identifier: MIT
#pragma once

#include "LineKind.h"
#include "LineStore.h"
#include "StoreSnapshot.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <span>
#include <vector>

namespace wrenlow {

// The lines of a store snapshot one after another, each as the store keeps it: its kind, when
// it was listed, and its bytes, for a reader on another thread that writes them elsewhere.
// Like the snapshot, it must not outlive the store.
class LineSnapshot {
public:
    LineSnapshot() = default;
    explicit LineSnapshot(StoreSnapshot store) : m_store(std::move(store)) {}
    LineSnapshot(LineSnapshot&&) noexcept = default;
    LineSnapshot& operator=(LineSnapshot&&) noexcept = default;

    qsizetype size() const { return m_store.count; }

    // One line as the store keeps it.
    struct Line {
        LineKind kind = LineKind::Received;
        LineTime listed;
        // A datagram's line: `head` is the line's text before the datagram (the sender or the
        // destination) in UTF-8, and `bytes` the datagram as it came or went.
        bool datagram = false;
        QByteArrayView head;
        // Otherwise the text, in UTF-8, or as UTF-16 units where UTF-8 could not carry it.
        bool utf16 = false;
        QByteArrayView bytes;
    };
    // Throws Failure when a line kept on disk can no longer be read. The views hold until the
    // next read.
    const Line& read(qsizetype index);
    // The line's exact text, as the store's at() gives it.
    static QString textOf(const Line& line);

private:
    // The entry's two words; 0 or an errno.
    int entry(qsizetype line, std::uint64_t& where, std::int64_t& listed);
    // Bytes [start, start + size) of the run, as StoreSnapshot::bytes() gives them; null with
    // errno set when they cannot be read.
    const char* bytes(std::uint64_t start, std::uint64_t size);

    StoreSnapshot m_store;
    // Lines are mostly read in order: an index block on disk is read once for all its lines.
    std::vector<std::uint64_t> m_heldBlock;
    std::span<const std::uint64_t> m_block;
    std::uint64_t m_blockNumber = UINT64_MAX;
    QByteArray m_held;
    // Lines in the spill file are read a large piece at a time, [m_aheadStart, m_aheadEnd) of
    // the run, not one call each.
    QByteArray m_ahead;
    std::uint64_t m_aheadStart = 0;
    std::uint64_t m_aheadEnd = 0;
    QByteArray m_kept;
    Line m_line;
};

} // namespace wrenlow
