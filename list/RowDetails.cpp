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
    return allVisibleText(text, false) == text;
}

QString byteCountText(qsizetype bytes)
{
    return bytes == 1
        ? QStringLiteral("1 byte")
        : QStringLiteral("%1 bytes").arg(groupedNumber(static_cast<std::uint64_t>(std::max<qsizetype>(bytes, 0))));
}

namespace {

// Offset, hex and characters; the hex of a short last row is padded so that its characters
// stand under those of the rows above. Half-way through a full row's hex, one more space, as
// dumps have it.
QString dumpRow(QByteArrayView bytes, qsizetype offset, qsizetype rowBytes)
{
    QString row = QStringLiteral("%1 ").arg(offset, 4, 16, QLatin1Char('0'));
    QString ascii;
    for (qsizetype i = 0; i < rowBytes; ++i) {
        if (rowBytes > 8 && i == rowBytes / 2)
            row += u' ';
        if (i < bytes.size()) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            row += QStringLiteral(" %1").arg(byte, 2, 16, QLatin1Char('0'));
            ascii += byte >= 0x20 && byte < 0x7F ? QChar(char16_t(byte)) : QChar(u'.');
        } else {
            row += QStringLiteral("   ");
        }
    }
    return row + QStringLiteral("  |") + ascii + u'|';
}

} // namespace

QStringList hexRows(QByteArrayView bytes, qsizetype rows, qsizetype rowBytes)
{
    QStringList out;
    rows = std::max<qsizetype>(rows, 1);
    rowBytes = std::clamp<qsizetype>(rowBytes, 1, kHexRowBytes);
    const qsizetype shown = std::min(bytes.size(), kHexBytes);
    const qsizetype fullRows = (shown + rowBytes - 1) / rowBytes;
    const qsizetype hexRowsShown = fullRows + (bytes.size() > shown ? 1 : 0) <= rows ? fullRows : rows - 1;
    for (qsizetype row = 0; row < hexRowsShown; ++row) {
        const qsizetype offset = row * rowBytes;
        out += dumpRow(bytes.sliced(offset, std::min(rowBytes, shown - offset)), offset, rowBytes);
    }
    const qsizetype left = bytes.size() - std::min(shown, hexRowsShown * rowBytes);
    if (left > 0) {
        out += QString(QChar(Ellipsis))
            + (left == 1 ? QStringLiteral(" 1 more byte")
                         : QStringLiteral(" %1 more bytes").arg(groupedNumber(static_cast<std::uint64_t>(left))));
    }
    return out;
}

} // namespace wrenlow
