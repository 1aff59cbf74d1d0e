// SPDX-License-Identifier: MIT
#pragma once

#include <QStringView>

#include <cstdint>

namespace wrenlow {

// The UTF-8 form of a text, written in one pass straight to where it is kept: at about the
// speed of a copy for ASCII, and without a branch per character for the rest, whose kinds in
// received text follow no pattern.
class Utf8Encoder {
public:
    // The bytes encode() may write for a text of `units` UTF-16 units: three a unit at most,
    // and one more for the last, which it writes as a whole word.
    static std::uint64_t room(qsizetype units) { return std::uint64_t(units) * 3 + 1; }

    // Writes the UTF-8 form of `text` to `out`, which has room() bytes, and returns its length;
    // or -1, having written part of it, when the text holds an unpaired surrogate, which UTF-8
    // cannot carry.
    static std::int64_t encode(QStringView text, char* out);
};

} // namespace wrenlow
