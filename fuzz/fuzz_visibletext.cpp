// SPDX-License-Identifier: MIT
// What a row of the output list shows of an entry, for any text a datagram can carry.
#include "Properties.h"
#include "VisibleText.h"

#include <cstdint>

using namespace wrenlow::fuzz;

namespace {

// A marker such as "<U+202E>" is the longest stand-in a single character gets.
constexpr qsizetype kLongestStandIn = 10;

// The entry holds nothing that needs a stand-in (presentation selectors may, by context), so the row must show it as it is.
bool plainText(const QString& entry)
{
    for (qsizetype i = 0; i < entry.size(); ++i) {
        const char16_t u = entry.at(i).unicode();
        if (QChar::isSurrogate(u) || u < 0x20 || (u >= 0x7F && u < 0xA0) || u == 0x2028 || u == 0x2029 || u == 0xFE0E
            || u == 0xFE0F || QChar::category(u) == QChar::Other_Format)
            return false;
    }
    return true;
}

void check(const QString& entry, qsizetype limit)
{
    const QString shown = wrenlow::visibleText(entry, limit);
    const qsizetype bad = firstForbidden(shown);
    if (bad >= 0)
        fail("a row shows no raw control or direction characters",
             QStringLiteral("unit %1 of the shown text is U+%2")
                 .arg(bad)
                 .arg(static_cast<uint>(shown.at(bad).unicode()), 4, 16, QChar(u'0')));
    require(shown.size() <= limit + kLongestStandIn + 1, "the shown text is bounded by the limit");
    if (entry.isEmpty())
        require(shown.isEmpty(), "an empty entry shows as an empty row");

    if (!plainText(entry))
        return;
    if (entry.size() <= limit) {
        require(shown == entry, "plain text shows unchanged");
        return;
    }
    // Cut: a prefix of the entry, short by at most one unit, then an ellipsis.
    require(shown.endsWith(QChar(0x2026)), "a cut entry ends with an ellipsis");
    const QString kept = shown.chopped(1);
    require(entry.startsWith(kept), "a cut entry shows a prefix of itself");
    require(kept.size() >= limit - 1 || limit <= 1, "a cut entry shows as much as the limit allows");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString utf8 = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString utf16 = utf16From(data, size);
    for (const qsizetype limit : {qsizetype{1}, qsizetype{2}, qsizetype{9}, qsizetype{1024}}) {
        check(utf8, limit);
        check(utf16, limit);
    }
    return 0;
}
