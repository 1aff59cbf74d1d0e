// SPDX-License-Identifier: MIT
#include "RowView.h"

#include "OutputList.h"
#include "OutputListAccessible.h"
#include "OutputScrollBar.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QStyle>
#include <QTimerEvent>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <climits>

namespace wrenlow {

namespace {

// Room above and below the text of a row, as in the toolkit's own list boxes.
constexpr int kRowMargin = 1;
// A flood appends far more lines than a screen can show; they reach the screen once a frame.
constexpr int kFrameMs = 16;
// While lines keep coming nobody reads them at sixty frames a second, and each frame's paint
// holds up the datagrams behind it: frames then come at most this often. A line after a pause
// still shows at the next frame.
constexpr qint64 kBusyFrameMs = 250;

int clampedToInt(qsizetype value)
{
    return static_cast<int>(std::clamp<qsizetype>(value, 0, INT_MAX));
}

} // namespace

RowView::RowView(OutputList* list) : m_list(list), m_bar(new OutputScrollBar(list))
{
    m_bar->setObjectName(QStringLiteral("lstOutputScrollBar"));
    m_bar->setFocusPolicy(Qt::NoFocus);
    m_bar->setSingleStep(1);
    m_bar->hide();
    connect(m_bar, &QScrollBar::valueChanged, this, &RowView::scrolledTo);
    hangScrollBar();
}

RowView::~RowView()
{
    if (m_bar->parentWidget() != m_list)
        delete m_bar;
}

// The scroll bar lies over the list's right edge but hangs beside it, under the list's parent,
// as the toolkit's own item views keep theirs apart from their items: to assistive technology
// the list's children are exactly its lines. A list of its own holds it itself.
void RowView::hangScrollBar()
{
    QWidget* home = m_list->parentWidget() != nullptr ? m_list->parentWidget() : m_list;
    if (m_bar->parentWidget() == home)
        return;
    const bool shown = !m_bar->isHidden();
    m_bar->setParent(home);
    placeScrollBar();
    m_bar->setVisible(shown);
    m_bar->raise();
}

bool RowView::barShown() const
{
    return !m_bar->isHidden();
}

int RowView::visibleRows() const
{
    const int height = viewRect().height();
    return height > 0 ? (height + rowHeight() - 1) / rowHeight() : 0;
}

int RowView::fullRows() const
{
    return std::max(1, viewRect().height() / rowHeight());
}

qsizetype RowView::lastTop() const
{
    return std::max<qsizetype>(0, m_list->count() - fullRows());
}

qsizetype RowView::wantedTop() const
{
    // While a row's menu is open the view holds, so that the row it is for stays where the
    // user pointed.
    if (m_list->menuRow() >= 0)
        return std::min(m_shownTop, lastTop());
    return m_following ? lastTop() : std::min(m_top, lastTop());
}

QRect RowView::rowRect(qsizetype row) const
{
    const QRect view = viewRect();
    const qsizetype top = view.top() + (row - topRow()) * rowHeight();
    return QRect(view.left(), static_cast<int>(std::clamp<qsizetype>(top, INT_MIN / 2, INT_MAX / 2)), view.width(),
                 rowHeight());
}

qsizetype RowView::rowAt(const QPoint& point) const
{
    const QRect view = viewRect();
    if (!view.contains(point))
        return -1;
    const qsizetype row = topRow() + (point.y() - view.top()) / rowHeight();
    // A line listed since the last frame is not on the screen yet.
    return row < std::min(m_list->count(), m_shownCount) ? row : -1;
}

std::pair<qsizetype, qsizetype> RowView::rowsIn(const QRect& area) const
{
    const QRect view = viewRect();
    const int height = rowHeight();
    const qsizetype top = topRow();
    const qsizetype first = top + (area.top() - view.top()) / height;
    const qsizetype last = std::min<qsizetype>(
        {m_list->count() - 1, top + visibleRows() - 1, top + (area.bottom() - view.top()) / height});
    return {first, last};
}

int RowView::rowHeight() const
{
    if (!m_rowHeight)
        m_rowHeight = m_list->fontMetrics().height() + 2 * kRowMargin;
    return *m_rowHeight;
}

QRect RowView::frameInside() const
{
    if (!m_frameWidth)
        m_frameWidth = m_list->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, m_list);
    const int frame = *m_frameWidth;
    return m_list->rect().adjusted(frame, frame, -frame, -frame);
}

// The rows' part of the inside: the scroll bar, when it shows, takes the right of it, so the
// list keeps its place and size whatever it holds.
QRect RowView::viewRect() const
{
    QRect view = frameInside();
    if (barShown())
        view.setRight(m_barRect.left() - 1);
    return view;
}

void RowView::placeScrollBar()
{
    const QRect inside = frameInside();
    const int width = m_list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_bar);
    m_barRect = QRect(inside.right() - width + 1, inside.top(), width, inside.height());
    m_bar->setGeometry(m_bar->parentWidget() == m_list ? m_barRect : m_barRect.translated(m_list->pos()));
}

void RowView::listRestyled()
{
    m_rowHeight.reset();
    m_frameWidth.reset();
    placeScrollBar();
    sync();
    m_list->update();
}

void RowView::listMoved()
{
    placeScrollBar();
}

void RowView::listResized()
{
    placeScrollBar();
    sync();
}

void RowView::listHidden()
{
    if (m_bar->parentWidget() != m_list)
        m_bar->hide();
}

void RowView::listReparented()
{
    hangScrollBar();
}

void RowView::scheduleFrame()
{
    if (m_frame.isActive())
        return;
    const qint64 since = m_lastFrame.isValid() ? m_lastFrame.elapsed() : kBusyFrameMs;
    m_frame.start(static_cast<int>(std::max<qint64>(kFrameMs, kBusyFrameMs - since)), this);
}

void RowView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_frame.timerId()) {
        m_lastFrame.start();
        sync();
    } else {
        QObject::timerEvent(event);
    }
}

void RowView::sync()
{
    m_frame.stop();
    const qsizetype last = lastTop();
    m_syncing = true;
    m_bar->setRange(0, clampedToInt(last));
    m_bar->setPageStep(std::max(1, fullRows()));
    const qsizetype top = wantedTop();
    m_bar->setValue(clampedToInt(top));
    m_syncing = false;

    // Beside a hidden list it would show on its own.
    const bool needsBar = last > 0 && (m_bar->parentWidget() == m_list || !m_list->isHidden());
    if (needsBar != barShown()) {
        m_bar->setVisible(needsBar);
        if (needsBar && QAccessible::isActive()) {
            QAccessibleEvent appeared(m_bar, QAccessible::ObjectCreated);
            QAccessible::updateAccessibility(&appeared);
        }
        // The rows changed width: every one of them is cut anew.
        m_list->update();
    }

    // Painted now rather than at the window's next update: until then a click would land on
    // rows the screen does not show yet.
    if (top != m_shownTop) {
        m_shownTop = top;
        m_shownCount = m_list->count();
        m_list->repaint(viewRect());
        // The row under the mouse now holds another line than the tooltip shows.
        if (QToolTip::isVisible() && m_list->underMouse())
            QToolTip::hideText();
    } else {
        // Only new lines that landed in view need painting.
        const qsizetype first = std::max(m_shownCount, top);
        const qsizetype end = std::min(m_list->count(), top + visibleRows());
        m_shownCount = m_list->count();
        if (first < end)
            m_list->repaint(rowRect(first).united(rowRect(end - 1)) & viewRect());
    }
    // Once a frame, so that a flood moves the accessible rows no more often than the painted.
    OutputListAccessible::viewChanged(m_list);
}

void RowView::follow()
{
    m_following = true;
    sync();
}

void RowView::hold(qsizetype row)
{
    m_top = topRow();
    m_following = false;
    const qsizetype top = topRow();
    if (row < top || row >= top + fullRows())
        m_top = std::clamp<qsizetype>(row - fullRows() / 2, 0, lastTop());
    sync();
}

void RowView::updateRow(qsizetype row)
{
    if (row >= 0)
        m_list->update(rowRect(row) & viewRect());
}

void RowView::scrolledTo(int value)
{
    if (m_syncing)
        return;
    // The scroll bar's end may lag a frame behind the lines: its end is the end all the same.
    // A found line holds the view: a flood must not carry it away.
    m_following = value >= m_bar->maximum() && m_list->foundLine() < 0;
    m_top = value;
    sync();
}

void RowView::wheel(QWheelEvent* event)
{
    // The scroll bar turns wheel clicks into rows the way the toolkit does everywhere else.
    event->ignore();
    if (barShown())
        QCoreApplication::sendEvent(m_bar, event);
}

} // namespace wrenlow
