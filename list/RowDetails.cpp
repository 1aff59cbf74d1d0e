// SPDX-License-Identifier: MIT
#include "RowDetails.h"

#include "GroupedNumber.h"
#include "VisibleText.h"

#include <QTimeZone>

#include <algorithm>
#include <chrono>

namespace wrenlow {

namespace {
constexpr char16_t Ellipsis = 0x2026;
constexpr char16_t ByteOrderMark = 0xFEFF;
} // namespace

QString listedTimeText(LineTime at, const QDateTime& now)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    const bool today = local.date() == now.toLocalTime().date();
    return local.toString(today ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString hexText(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex(' '));
}

bool textShowsBytes(const QString& text, QByteArrayView bytes)
{
    // The decoder turns every broken sequence into U+FFFD, whose bytes differ from what came;
    // a text that reads back as the same bytes was valid.
    if (text.contains(QChar(ByteOrderMark)) || text.toUtf8() != bytes)
        return false;
    // A marker's look says which character it stands for, not how it was encoded.
    return visibleText(text, text.size() * 16 + 1, false) == text;
}

QStringList hexRows(QByteArrayView bytes, qsizetype rows)
{
    QStringList out;
    rows = std::max<qsizetype>(rows, 1);
    const qsizetype shown = std::min(bytes.size(), kHexBytes);
    const qsizetype fullRows = (shown + kHexRowBytes - 1) / kHexRowBytes;
    const qsizetype hexRowsShown = fullRows + (bytes.size() > shown ? 1 : 0) <= rows ? fullRows : rows - 1;
    for (qsizetype row = 0; row < hexRowsShown; ++row)
        out += hexText(bytes.sliced(row * kHexRowBytes, std::min(kHexRowBytes, shown - row * kHexRowBytes)));
    const qsizetype left = bytes.size() - std::min(shown, hexRowsShown * kHexRowBytes);
    if (left > 0) {
        out += QString(QChar(Ellipsis))
            + (left == 1 ? QStringLiteral(" 1 more byte")
                         : QStringLiteral(" %1 more bytes").arg(groupedNumber(static_cast<std::uint64_t>(left))));
    }
    return out;
}

} // namespace wrenlow
