// SPDX-License-Identifier: MIT
#include "TextBoxPainter.h"

#include "TextBox.h"
#include "TextBoxGeometry.h"

#include <QGuiApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <QTimerEvent>

#include <algorithm>

namespace wrenlow {

// Draws the panel, then the text with its selection, then the cursor, and runs the timer that
// blinks it. Painting places the view before reading the line, scroll and cursor from it. Each
// timer tick flips a flag and asks for a repaint, and the next paint weighs that flag with focus,
// read-only state and selection.
TextBoxPainter::TextBoxPainter(TextBox& box, const TextBoxGeometry& geometry) : m_box(box), m_geometry(geometry) {}

void TextBoxPainter::paint()
{
    QPainter painter(&m_box);
    QStyleOptionFrame panel;
    m_box.initStyleOption(&panel);
    m_box.style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, &m_box);
    m_geometry.place();
    const TextBoxGeometry::Rects g = m_geometry.rects();
    painter.setClipRect(g.contents);

    const StretchView& view = m_geometry.view();
    const QTextLine line = view.line();
    // As QLineEdit: the baseline stays where the box's font puts it, whatever fonts the text needs.
    const QPoint topLeft =
        g.line.topLeft() - QPoint(view.scroll(), qRound(line.ascent()) - m_box.fontMetrics().ascent());
    QList<QTextLayout::FormatRange> selection;
    if (m_box.hasSelectedText()) {
        // The selection counts from the start of the whole text, the layout from view.first().
        // With 1000 to 1400 in view and 900 to 1100 selected, the range starts at 0 with length
        // 100; a selection wholly outside the view leaves start at or past end and adds no range.
        const qsizetype start = std::max<qsizetype>(m_box.selectionStart(), view.first());
        const qsizetype end = std::min<qsizetype>(m_box.selectionEnd(), view.end());
        if (start < end) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(start - view.first());
            range.length = static_cast<int>(end - start);
            range.format.setBackground(m_box.palette().brush(QPalette::Highlight));
            range.format.setForeground(m_box.palette().brush(QPalette::HighlightedText));
            selection.append(range);
        }
    }
    painter.setPen(m_box.palette().text().color());
    view.layout().draw(&painter, topLeft, selection, g.contents);
    if (cursorShown())
        view.layout().drawCursor(&painter, topLeft, view.layoutCursor(),
                                 m_box.style()->pixelMetric(QStyle::PM_TextCursorWidth, &panel));
}

void TextBoxPainter::restartBlink()
{
    m_blinkOn = true;
    m_blink.stop();
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // The flash time covers a full on and off cycle, so 1000 ms flips every 500. Below 2 the half
    // would be 0 or negative; the timer then stays stopped and the cursor stays lit.
    if (m_box.drawsItself() && m_box.hasFocus() && !m_box.isReadOnly() && flash >= 2)
        m_blink.start(flash / 2, &m_box);
}

bool TextBoxPainter::blinked(const QTimerEvent* event)
{
    // The box receives this timer's events along with those of its other timers, so the id tells
    // them apart.
    if (event->timerId() != m_blink.timerId())
        return false;
    m_blinkOn = !m_blinkOn;
    m_box.update();
    return true;
}

bool TextBoxPainter::cursorShown() const
{
    if (!m_box.hasFocus() || m_box.isReadOnly() || !m_blinkOn || m_geometry.view().preedit().hideCursor)
        return false;
    QStyleOptionFrame panel;
    m_box.initStyleOption(&panel);
    // With text selected, the style decides whether the cursor shows as well.
    return !m_box.hasSelectedText() || m_box.style()->styleHint(QStyle::SH_BlinkCursorWhenTextSelected, &panel, &m_box);
}

} // namespace wrenlow
