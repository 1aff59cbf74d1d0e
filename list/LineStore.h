// SPDX-License-Identifier: MIT
#pragma once

#include "LineKind.h"

#include "DatagramKeeper.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace wrenlow {

struct StoreSnapshot;

// When a line was listed: the wall clock, as the user reads it beside other programs' logs.
using LineClock = std::chrono::system_clock;
using LineTime = LineClock::time_point;

// Append-only store of the output list's exact texts, packed as UTF-8 in large chunks with a
// small index per line, so that a million listed lines cost little memory and appending is O(1).
// A received datagram is kept as the bytes it carried, read as text only when its line is, and
// every line keeps the moment it was listed.
// Past a memory budget, which covers text and index alike, later lines go to unlinked temporary
// files instead. Those stop at a cap and before their disk runs low, so a flood that never ends
// fills neither the memory nor the disk.
class LineStore {
public:
    static constexpr std::size_t kDefaultRamBudget = std::size_t{256} << 20;
    // The temporary files together never grow past this, nor so far that their file system
    // keeps less than kSpillMarginPercent of its size, or less than kMinSpillMargin, free.
    static constexpr std::uint64_t kDefaultSpillCap = std::uint64_t{16} << 30;
    static constexpr std::uint64_t kSpillMarginPercent = 10;
    static constexpr std::uint64_t kMinSpillMargin = std::uint64_t{1} << 30;
    // On a file system in memory (tmpfs) the files are memory too: there they stop at this.
    static constexpr std::uint64_t kDefaultInMemorySpillCap = kDefaultRamBudget;
    // Held back beyond every other line, so that a report of the store's own always fits.
    static constexpr std::size_t kReportRoom = 4096;
    // The budget covers the text and the index, which comes in blocks of this size: those in
    // memory, and two more kept for when the index goes to disk.
    static constexpr std::size_t kIndexBlockBytes = std::size_t{32} << 10;
    // A line's index entry: where its bytes start, with its kind, and when it was listed.
    static constexpr std::size_t kIndexEntryBytes = 16;
    // Text in memory lies in chunks of this size: large enough that the allocator hands out
    // whole pages straight from the system, which then cost memory only as lines fill them.
    // Once a store fills more than one, a thread of its own makes up to kMostChunksAhead of
    // the next ones ready ahead, within the budget.
    static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
    static constexpr std::size_t kMostChunksAhead = 4;

    LineStore();
    // An empty spill directory means the system's temporary directory.
    explicit LineStore(std::size_t ramBudget, QString spillDirectory = QString());
    ~LineStore();
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;

    // Throws Failure when the text cannot be kept; the store is then as it was before.
    void append(const QString& text, LineKind kind = LineKind::Received, LineTime listed = LineClock::now());
    // A received line: the sender's part (address, port and marker) as text, then the datagram
    // as it came, which reads back decoded with the socket's own decoder. Where the datagram's
    // bytes already lie in this store's keeper, at `keptAt`, the line only points there.
    void appendReceived(QStringView sender, QByteArrayView datagram, LineTime arrived, std::uint64_t keptAt = kNotKept);
    // Append both or neither, so that a report (an error line) stays next to the line it is
    // about.
    void appendPair(const QString& report, const QString& line, LineKind kind = LineKind::Received,
                    LineTime listed = LineClock::now());
    void appendReceivedPair(const QString& report, QStringView sender, QByteArrayView datagram, LineTime arrived,
                            std::uint64_t keptAt = kNotKept);
    // A sent line the same way: the destination's part as text, then the datagram that went.
    void appendSent(QStringView destination, QByteArrayView datagram, LineTime listed = LineClock::now());
    void appendSentPair(const QString& report, QStringView destination, QByteArrayView datagram,
                        LineTime listed = LineClock::now());
    // Where the socket copies big datagrams for this store, in the spill directory; made at the
    // first call, null when it cannot be. Its file counts towards the cap and the disk's margin
    // by what it may grow to, which the store allows a step at a time.
    std::shared_ptr<DatagramKeeper> datagramKeeper();
    static constexpr std::uint64_t kKeeperStep = std::uint64_t{64} << 20;
    // For a short report (at most kReportRoom bytes) of the store's own, an error line: it may
    // use the room held back, so it is kept where no other line can be. Throws Failure only
    // when the disk fails outright.
    void appendReport(const QString& text);
    // Why the last append failed, in words a line can quote: the system's, or the cap's.
    QString lastFailureReason() const;
    qsizetype size() const;
    // Throws Failure when a line kept on disk can no longer be read.
    QString at(qsizetype index) const;
    // The same line's first `units` UTF-16 units at least, or all of it, reading no more of its
    // bytes than those take: what a row shows of a 64 KiB datagram costs a row's worth.
    QString startOf(qsizetype index, qsizetype units) const;
    LineKind kindAt(qsizetype index) const;
    // The bytes a received line's datagram carried; none for other lines, nor when they can no
    // longer be read.
    std::optional<QByteArray> datagramAt(qsizetype index) const;
    // Whether it carries one, without reading it.
    bool hasDatagramAt(qsizetype index) const;
    LineTime timeAt(qsizetype index) const;
    // The lines listed now, for a reader on another thread while this one goes on appending
    // (StoreSnapshot). Valid while the store lives.
    StoreSnapshot snapshot() const;

    // Both apply to lines appended later. Once lines have gone to disk, later lines follow them
    // there whatever the budget, so that the text stays in the order it arrived.
    void setRamBudget(std::size_t bytes);
    void setSpillDirectory(const QString& directory);
    void setSpillCap(std::uint64_t bytes);
    void setInMemorySpillCap(std::uint64_t bytes);

    // Heap memory the store holds: text chunks, those asked for ahead included, index and
    // working buffer.
    std::size_t memoryBytes() const;
    // Of those asked for ahead, the bytes of the chunks ready now.
    std::size_t preparedBytes() const;
    // Bytes of line text kept in the temporary file.
    std::uint64_t spilledBytes() const;
    // Bytes the temporary files take on disk, room allocated ahead included.
    std::uint64_t spillFileBytes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace wrenlow
