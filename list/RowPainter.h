// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QFontMetrics>
#include <QString>

class QFont;
class QPainter;
class QRect;
class QSize;
class QWidget;

namespace wrenlow {

// How much of its line a row shows at most: far more than fits across the row, far less than a
// datagram can carry.
constexpr qsizetype kShownUnits = 1024;

// Whether the font can draw the Control Pictures rows show control characters with: without
// them every control would show as the same empty box.
bool drawsControlPictures(const QFont& font);

// Draws the list's frame, then its rows: each one line of text, left to right whatever it
// holds, cut to the row's width with an ellipsis.
class RowPainter {
public:
    RowPainter(const QWidget* list, QPainter& painter);

    // `failed`: an error line, or one that cannot be read. `found`: the selected line.
    // `menu`: the line a menu is open for.
    void paint(const QRect& place, const QRect& view, const QString& shown, bool failed, bool found, bool menu);
    // Draws a row of priming text as paint() would, onto an image no one sees, so that the
    // fonts it needs are loaded; row 0 is printable text.
    static void prime(const QFont& font, const QSize& size, int row, bool controlPictures);

private:
    const QWidget* m_list;
    QPainter& m_painter;
    QColor m_text;
    QColor m_error;
    QFontMetrics m_metrics;
    int m_margin = 0;
};

} // namespace wrenlow
