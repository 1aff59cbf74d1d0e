// SPDX-License-Identifier: MIT
#pragma once

#include "LineStore.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace wrenlow {

// What a row tells beyond its text: when its line was listed and the bytes a datagram carried.

// The moment in the local time zone to the millisecond, "14:03:17.412", with the date in front
// ("2026-12-24 14:03:17.412") when it is not the day of `now`.
QString listedTimeText(LineTime at, const QDateTime& now = QDateTime::currentDateTime());

// Two lowercase hex digits a byte, separated by spaces.
QString hexText(QByteArrayView bytes);

// Whether the row's text shows the datagram's bytes as they are: not when they are no valid
// UTF-8, begin with a byte order mark or hold any character the row shows as a marker.
bool textShowsBytes(const QString& text, QByteArrayView bytes);

// "1 byte", "65,507 bytes".
QString byteCountText(qsizetype bytes);

// The first kHexBytes bytes as a hex dump, `rowBytes` to a row (kHexRowBytes, or half of it
// where a screen is too narrow): each row the offset, the bytes in hex and, between bars, the
// same bytes as ASCII with a dot for every byte that is no printable ASCII. Then
// "… N more bytes"; at most `rows` rows in all, the last of them the count of the bytes left
// out when they do not all fit.
constexpr qsizetype kHexBytes = 256;
constexpr qsizetype kHexRowBytes = 16;
QStringList hexRows(QByteArrayView bytes, qsizetype rows = kHexBytes / kHexRowBytes + 1,
                    qsizetype rowBytes = kHexRowBytes);

} // namespace wrenlow
