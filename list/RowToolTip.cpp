// SPDX-License-Identifier: MIT
#include "RowToolTip.h"

#include "RowDetails.h"
#include "VisibleText.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QStringList>
#include <QToolTip>
#include <QWidget>

#include <algorithm>

namespace wrenlow {

namespace {

// What a tool tip's window takes around its text: its frame, its margins and the document's.
constexpr int kTipChrome = 24;
// Room between the text of a tool tip and its bytes.
constexpr int kTipParagraphGap = 12;
// Tries at a tool tip that fits its screen, each with fewer lines than the last.
constexpr int kTipTries = 4;

struct TipLines {
    QStringList text; // the time, then the line's text
    QStringList hex;
};

QRect roomOnScreen(const QWidget* widget, const QPoint& globalPos)
{
    const QScreen* screen = QGuiApplication::screenAt(globalPos);
    if (screen == nullptr)
        screen = widget->screen();
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 640, 480);
}

QFont hexFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(QToolTip::font().pointSizeF());
    return font;
}

qsizetype linesFor(const QRect& room)
{
    return std::max(QFontMetrics(QToolTip::font()).lineSpacing(), QFontMetrics(hexFont()).lineSpacing()) > 0
        ? (room.height() - kTipChrome - kTipParagraphGap)
            / std::max(QFontMetrics(QToolTip::font()).lineSpacing(), QFontMetrics(hexFont()).lineSpacing())
        : 0;
}

// The time, the text's lines, then the hex rows: at most `maxLines` in all, each narrow enough
// for the room.
TipLines tipLines(const RowToolTip& tip, const QRect& room, qsizetype maxLines)
{
    const QFontMetrics metrics(QToolTip::font());
    const int width = room.width() - kTipChrome;
    const auto fits = [&](QStringView text) { return metrics.horizontalAdvance(text.toString()) <= width; };
    // Never less than the time, two lines of text and one of bytes, however small the screen.
    const qsizetype textAndBytes = std::max<qsizetype>(maxLines - 1, 3);
    QStringList hex;
    if (tip.bytes) {
        // Half the bytes a row where a whole row of them is wider than the screen.
        const QFontMetrics hexMetrics(hexFont());
        const qsizetype rowBytes =
            hexMetrics.horizontalAdvance(hexRows(QByteArray(kHexRowBytes, '.')).constFirst()) <= width
            ? kHexRowBytes
            : kHexRowBytes / 2;
        const qsizetype rows = std::min<qsizetype>(hexRows(*tip.bytes, kHexBytes, rowBytes).size(), textAndBytes - 2);
        hex = hexRows(*tip.bytes, rows, rowBytes);
    }
    QStringList text{tip.timeLine};
    text += boundedWholeText(tip.text, tip.controlPictures, textAndBytes - hex.size(), fits);
    return {text, hex};
}

} // namespace

QString RowToolTip::plainText(const QWidget* list, const QPoint& globalPos) const
{
    const QRect room = roomOnScreen(list, globalPos);
    const TipLines lines = tipLines(*this, room, linesFor(room));
    return (lines.text + lines.hex).join(u'\n');
}

// A tip taller or wider than the screen would be placed partly off it, its start (the sender)
// first. Should the toolkit's tip still come out too big (fonts that stand in for missing
// glyphs can be taller), it is shown again with fewer lines.
void RowToolTip::show(QWidget* list, const QPoint& globalPos, const QRect& place) const
{
    const QRect room = roomOnScreen(list, globalPos);
    const QRect screen =
        QGuiApplication::screenAt(globalPos) != nullptr ? QGuiApplication::screenAt(globalPos)->geometry() : room;
    qsizetype maxLines = linesFor(room);
    for (int attempt = 0; attempt < kTipTries; ++attempt) {
        const TipLines lines = tipLines(*this, room, maxLines);
        // As rich text only so that markup a datagram carries shows as typed; "pre", so that
        // the tip breaks its lines where they were measured and nowhere else.
        QString tip = QStringLiteral("<p style=\"white-space:pre\">") + lines.text.join(u'\n').toHtmlEscaped()
            + QStringLiteral("</p>");
        if (!lines.hex.isEmpty()) {
            // In a face of their own, so that no text can pass for them.
            tip += QStringLiteral("<p style=\"white-space:pre; font-family:'%1'\">")
                       .arg(hexFont().family().toHtmlEscaped())
                + lines.hex.join(u'\n').toHtmlEscaped() + QStringLiteral("</p>");
        }
        QToolTip::showText(globalPos, tip, list, place);
        const QWidget* shown = nullptr;
        for (const QWidget* top : QApplication::topLevelWidgets()) {
            if (top->inherits("QTipLabel") && top->isVisible())
                shown = top;
        }
        if (shown == nullptr || screen.contains(shown->frameGeometry()))
            return;
        const int over = shown->frameGeometry().height() - room.height();
        const int spacing = std::max(1, QFontMetrics(QToolTip::font()).lineSpacing());
        maxLines = std::max<qsizetype>(3, maxLines - std::max(1, over / spacing + 1));
    }
}

} // namespace wrenlow
