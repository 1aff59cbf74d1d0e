// SPDX-License-Identifier: MIT
#include "RowPainter.h"

#include "PrimingText.h"
#include "ReadableColour.h"
#include "Utf8Decoder.h"
#include "VisibleText.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWidget>

#include <algorithm>

namespace wrenlow {

namespace {

// Text needs 4.5:1 against its background to be readable; a little more, so that the
// anti-aliased edges of thin strokes still make it.
constexpr double kAimedContrast = 5.0;
// Red that reads as "failed" on a light and on a dark background.
constexpr QRgb kErrorOnLight = qRgb(0xB0, 0x00, 0x20);
constexpr QRgb kErrorOnDark = qRgb(0xFF, 0x7B, 0x7B);

constexpr int kRowTextFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextForceLeftToRight;

// The row's text cut to `width` with an ellipsis. Shaping all of a row's text only to cut it
// costs many times what the row shows, most of all for text of many scripts and marks, so only
// a start of it that is already too wide for the row is shaped: cutting that gives the same
// row. The start grows only while it still fits; it begins a little past what fits of
// characters of average width, since shaping costs by the character.
QString fittedText(const QFontMetrics& metrics, const QString& shown, int width)
{
    qsizetype take = std::max<qsizetype>(32, qsizetype(width) / std::max(1, metrics.averageCharWidth()) + 16);
    while (take < shown.size()) {
        // Never split a surrogate pair: half of one would shape as a stand-in of its own.
        const qsizetype cut = QChar::isHighSurrogate(shown.at(take - 1).unicode()) ? take + 1 : take;
        const QString start = shown.left(cut);
        const QString fitted = metrics.elidedText(start, Qt::ElideRight, width);
        if (fitted != start)
            return fitted;
        take *= 2;
    }
    return metrics.elidedText(shown, Qt::ElideRight, width);
}

QtMessageHandler g_beforePriming = nullptr;

// The toolkit says which scripts no installed font shapes as it loads the fonts: about rows no
// one asked for, that is noise on the terminal the program was started from.
void quietWhilePriming(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!message.contains(QLatin1String("OpenType support missing")))
        g_beforePriming(type, context, message);
}

} // namespace

bool drawsControlPictures(const QFont& font)
{
    const QFontMetrics metrics(font);
    for (char32_t picture = 0x2400; picture <= 0x2421; ++picture) {
        if (picture != 0x2420 && !metrics.inFontUcs4(picture))
            return false;
    }
    return true;
}

RowPainter::RowPainter(const QWidget* list, QPainter& painter)
    : m_list(list), m_painter(painter), m_metrics(list->fontMetrics())
{
    m_painter.fillRect(list->rect(), list->palette().base());

    QStyleOptionFrame frame;
    frame.initFrom(list);
    frame.lineWidth = list->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, list);
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    frame.frameShape = QFrame::StyledPanel;
    list->style()->drawPrimitive(QStyle::PE_Frame, &frame, &m_painter, list);

    const QColor background = list->palette().color(QPalette::Base);
    m_text = readableOn(list->palette().color(QPalette::Text), background, kAimedContrast);
    m_error = readableOn(luminance(background) > 0.5 ? QColor(kErrorOnLight) : QColor(kErrorOnDark), background,
                         kAimedContrast);
    m_margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    // A right-to-left payload must not move the sender's address from the start of its row.
    m_painter.setLayoutDirection(Qt::LeftToRight);
}

void RowPainter::paint(const QRect& place, const QRect& view, const QString& shown, bool failed, bool found, bool menu)
{
    const QPalette& palette = m_list->palette();
    const QRect room = place.adjusted(m_margin, 0, -m_margin, 0);
    // Clipped, so that stacked marks cannot draw over the rows beside it.
    m_painter.setClipRect(place & view);
    if (found) {
        m_painter.fillRect(place, palette.color(QPalette::Highlight));
        m_painter.setPen(
            readableOn(palette.color(QPalette::HighlightedText), palette.color(QPalette::Highlight), kAimedContrast));
    } else {
        m_painter.setPen(failed ? m_error : m_text);
    }
    if (menu) {
        // An outline: the row a menu is for is not a selected row.
        m_painter.save();
        m_painter.setPen(palette.color(QPalette::Highlight));
        m_painter.drawRect(place.adjusted(0, 0, -1, -1));
        m_painter.restore();
    }
    m_painter.drawText(room, kRowTextFlags, fittedText(m_metrics, shown, room.width()));
}

void RowPainter::prime(const QFont& font, const QSize& size, int row, bool controlPictures)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setLayoutDirection(Qt::LeftToRight);
    const QByteArray bytes = row == 0 ? QByteArray(4 * kShownUnits, 'x') : primingBytes(row, 4 * kShownUnits);
    const QString shown = visibleText(Utf8Decoder::decode(bytes), kShownUnits, controlPictures);
    g_beforePriming = qInstallMessageHandler(quietWhilePriming);
    painter.drawText(image.rect(), kRowTextFlags, fittedText(painter.fontMetrics(), shown, size.width()));
    qInstallMessageHandler(g_beforePriming);
}

} // namespace wrenlow
