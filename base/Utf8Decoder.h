// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QString>

namespace wrenlow {

// Received bytes as text. Each well-formed sequence becomes its character, a leading byte
// order mark included (it is part of what was sent). Broken UTF-8 follows the Unicode
// Standard's "U+FFFD substitution of maximal subparts": one U+FFFD for each longest start of
// a sequence that could still have become well formed, and one for each byte that starts
// none. So "E2 82" is one U+FFFD, not Qt's two, as browsers and most decoders read it.
class Utf8Decoder {
public:
    static QString decode(QByteArrayView bytes);
    // The same text into `text`, reusing its room when no other string shares it, so that a
    // stream of datagrams is decoded without an allocation each.
    static void decode(QByteArrayView bytes, QString& text);
    // The room decode() needs in `text` for this many bytes: a sequence never yields more
    // units than it has bytes, and one unit may be written past them.
    static constexpr qsizetype roomFor(qsizetype bytes) { return bytes + 1; }
    // The same text by the blocks of 16 alone, as a machine without AVX2 decodes it, whatever
    // this one has: decode() takes the blocks of 32 wherever the processor offers them, so
    // only this reaches the other path over whole buffers there.
    static QString decodeWithoutAvx2(QByteArrayView bytes);
};

} // namespace wrenlow
