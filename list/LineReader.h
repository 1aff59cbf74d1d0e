// SPDX-License-Identifier: MIT
#pragma once

#include "LineEntry.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace wrenlow {

class ByteRun;
class DatagramKeeper;
class LineIndex;

// Reads the store's lines back: each from its entry in the index and its bytes in the run, a
// kept datagram's from the keeper. It changes nothing, so every way of reading lines, one at a
// time or all of them in a row, goes through it.
class LineReader {
public:
    LineReader(const LineIndex& index, const ByteRun& run, const DatagramKeeper* keeper)
        : m_index(index), m_run(run), m_keeper(keeper)
    {
    }

    // The line's first `units` UTF-16 units at least, or all of it, reading no more of its
    // bytes than those take. Throws Failure when its bytes can no longer be read.
    QString startOf(qsizetype index, qsizetype units) const;
    // A received line's datagram; none for other lines, nor when it can no longer be read.
    std::optional<QByteArray> datagramAt(qsizetype index) const;

private:
    struct Stored {
        LineEntry entry;
        const char* bytes;
        std::uint64_t size;
    };
    // The line's stored bytes, in place where they lie whole in memory, else copied to `held`.
    Stored stored(qsizetype index, QByteArray& held) const;
    // A datagram entry's bytes after the sender's part, or their first `most`: `stored` itself,
    // or read from the keeper into `kept`.
    QByteArrayView datagramOf(qsizetype index, const Stored& line, QByteArrayView stored, QByteArray& kept,
                              std::uint64_t most = UINT64_MAX) const;

    const LineIndex& m_index;
    const ByteRun& m_run;
    const DatagramKeeper* m_keeper;
};

} // namespace wrenlow
