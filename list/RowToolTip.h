// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QPoint;
class QRect;
class QWidget;

namespace wrenlow {

// What hovering a row shows: when its line was listed, its text wrapped, and the datagram's
// bytes in hex where the text does not show them exactly. Bounded by the row's screen, never by
// how many characters it reads.
struct RowToolTip {
    // Where the row's text does not show them exactly.
    std::optional<QByteArray> bytes;
    // The time, the byte count and where a sent line went.
    QString timeLine;
    // The line's exact text, or why it cannot be read.
    QString text;
    bool controlPictures = true;

    // As plain text, for a row whose top left is at `globalPos`.
    QString plainText(const QWidget* list, const QPoint& globalPos) const;
    // Shows it at `globalPos`, for as long as the mouse stays in `place` of `list`.
    void show(QWidget* list, const QPoint& globalPos, const QRect& place) const;
};

} // namespace wrenlow
