// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QString>

namespace wrenlow {

// Received bytes as text: the very text Qt's stateless UTF-8 decoder makes when it keeps a
// leading byte order mark, at a fraction of its cost on bytes that are not ASCII. Each
// well-formed sequence becomes its character; each byte that starts none (a stray
// continuation, an overlong form, an encoded surrogate, a cut sequence, a code point past
// U+10FFFF, a byte that never occurs in UTF-8) becomes a U+FFFD of its own.
class Utf8Decoder {
public:
    static QString decode(QByteArrayView bytes);
};

} // namespace wrenlow
