// SPDX-License-Identifier: MIT
#include "TextPrefix.h"

#include <algorithm>

namespace wrenlow {

// A sequence takes at most three bytes a unit (four for two), and one more shows where the
// last sequence ends.
std::uint64_t TextPrefix::bytesFor(qsizetype units)
{
    const auto wanted = static_cast<std::uint64_t>(std::max<qsizetype>(units, 0));
    return wanted >= UINT64_MAX / 4 ? UINT64_MAX : 3 * wanted + 4;
}

// No sequence takes in a byte that could begin one, so the text breaks before any such byte;
// and where the last four bytes all continue one, the last stands alone.
QByteArrayView TextPrefix::of(QByteArrayView bytes, qsizetype units)
{
    const std::uint64_t read = bytesFor(units);
    if (std::uint64_t(bytes.size()) < read)
        return bytes;
    const auto last = static_cast<qsizetype>(read - 1);
    for (qsizetype cut = last; cut >= last - 3; --cut)
        if ((bytes[cut] & 0xC0) != 0x80)
            return bytes.first(cut);
    return bytes.first(last);
}

} // namespace wrenlow
