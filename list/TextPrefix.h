// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>

#include <cstdint>

namespace wrenlow {

// The start of a UTF-8 text, read without reading all of it: what a row shows of a 64 KiB
// datagram costs a row's worth.
struct TextPrefix {
    // The bytes to read of a text for its first `units` UTF-16 units.
    static std::uint64_t bytesFor(qsizetype units);
    // Those of `bytes`, read so, whose text is the start of the whole text's and holds at least
    // `units` units; all of them where they are the whole text.
    static QByteArrayView of(QByteArrayView bytes, qsizetype units);
};

} // namespace wrenlow
