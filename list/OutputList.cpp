// SPDX-License-Identifier: MIT
#include "OutputList.h"

#include "Failure.h"
#include "ListText.h"
#include "OutputListAccessible.h"
#include "VisibleText.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace wrenlow {

namespace {

// One pass of the event loop during a flood takes about a millisecond; this is many passes,
// and still too short for a listener to notice the wait.
constexpr int kAnnounceMs = 50;

// Room above and below the text of a row, as in the toolkit's own list boxes.
constexpr int kRowMargin = 1;
// Far more than fits across the row, far less than a datagram can carry.
constexpr qsizetype kShownUnits = 1024;

// The row's text cut to `width` with an ellipsis. Shaping all of a row's text only to cut it
// costs many times what the row shows, most of all for text of many scripts and marks, so only
// a start of it that is already too wide for the row is shaped: cutting that gives the same
// row. The start grows only while it still fits.
QString fittedText(const QFontMetrics& metrics, const QString& shown, int width)
{
    qsizetype take = std::max<qsizetype>(64, 2 * qsizetype(width) / std::max(1, metrics.averageCharWidth()));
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

} // namespace

OutputList::OutputList(QWidget* parent) : QWidget(parent)
{
    OutputListAccessible::installFactory();
    setEnabled(false);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setBackgroundRole(QPalette::Base);
    m_announceTimer = new QTimer(this);
    m_announceTimer->setSingleShot(true);
    connect(m_announceTimer, &QTimer::timeout, this, &OutputList::announce);
}

OutputList::~OutputList() = default;

void OutputList::addLine(const QString& line)
{
    const qsizetype first = m_lines.size();
    try {
        if (m_lost > 0)
            m_lines.appendPair(linesKeptAgainText(m_lost), line);
        else
            m_lines.append(line);
    } catch (const Failure&) {
        ++m_lost;
        if (!m_lossListed) {
            try {
                m_lines.appendReport(linesNotKeptText(m_lines.lastFailureReason()));
                m_lossListed = true;
                showRows(first);
            } catch (const Failure&) {
                // Nothing is left to keep even the report in; the next line tries it again.
            }
        }
        return;
    }
    m_lost = 0;
    m_lossListed = false;
    showRows(first);
}

void OutputList::showRows(qsizetype first)
{
    for (qsizetype row = first; row < m_lines.size() && row < visibleRows(); ++row)
        update(rowRect(row));
    if (!m_announceTimer->isActive()) {
        const qint64 since = m_sinceAnnounce.isValid() ? m_sinceAnnounce.elapsed() : kAnnounceMs;
        m_announceTimer->start(static_cast<int>(std::max<qint64>(0, kAnnounceMs - since)));
    }
}

// One event for every row added since the last: it names the newest, and the list's count
// tells how many came.
void OutputList::announce()
{
    const qsizetype newest = m_lines.size() - 1;
    if (newest < m_announced)
        return;
    m_announced = newest + 1;
    m_sinceAnnounce.start();
    // Assistive technology counts children in int; rows past that are not announced.
    if (newest < INT_MAX) {
        QAccessibleEvent created(this, QAccessible::ObjectCreated);
        created.setChild(static_cast<int>(newest));
        QAccessible::updateAccessibility(&created);
    }
}

std::uint64_t OutputList::lostLines() const
{
    return m_lost;
}

qsizetype OutputList::count() const
{
    return m_lines.size();
}

QString OutputList::line(qsizetype index) const
{
    return m_lines.at(index);
}

QString OutputList::shownText(qsizetype index) const
{
    return visibleText(line(index), kShownUnits, controlPictures());
}

int OutputList::visibleRows() const
{
    const int height = viewRect().height();
    return height > 0 ? (height + rowHeight() - 1) / rowHeight() : 0;
}

QRect OutputList::rowRect(qsizetype row) const
{
    const QRect view = viewRect();
    const qsizetype top = view.top() + row * rowHeight();
    return QRect(view.left(), static_cast<int>(std::clamp<qsizetype>(top, INT_MIN / 2, INT_MAX / 2)),
                 view.width(), rowHeight());
}

void OutputList::setRamBudget(std::size_t bytes)
{
    m_lines.setRamBudget(bytes);
}

void OutputList::setSpillDirectory(const QString& directory)
{
    m_lines.setSpillDirectory(directory);
}

void OutputList::setSpillCap(std::uint64_t bytes)
{
    m_lines.setSpillCap(bytes);
}

std::size_t OutputList::memoryBytes() const
{
    return m_lines.memoryBytes();
}

// Without them every control would show as the same empty box.
bool OutputList::drawsControlPictures(const QFont& font)
{
    const QFontMetrics metrics(font);
    for (char32_t picture = 0x2400; picture <= 0x2421; ++picture) {
        if (picture != 0x2420 && !metrics.inFontUcs4(picture))
            return false;
    }
    return true;
}

bool OutputList::controlPictures() const
{
    if (!m_controlPictures)
        m_controlPictures = drawsControlPictures(font());
    return *m_controlPictures;
}

void OutputList::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        m_controlPictures.reset();
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_rowHeight.reset();
        m_frameWidth.reset();
    }
    QWidget::changeEvent(event);
}

int OutputList::rowHeight() const
{
    if (!m_rowHeight)
        m_rowHeight = fontMetrics().height() + 2 * kRowMargin;
    return *m_rowHeight;
}

QRect OutputList::viewRect() const
{
    if (!m_frameWidth)
        m_frameWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int frame = *m_frameWidth;
    return rect().adjusted(frame, frame, -frame, -frame);
}

void OutputList::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect view = viewRect();
    painter.fillRect(rect(), palette().base());

    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    frame.frameShape = QFrame::StyledPanel;
    style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);

    // Only the rows the event touches, and never past the bottom of the view: the list does not
    // scroll, so no later row can ever come into view.
    const QRect dirty = event->rect() & view;
    if (dirty.isEmpty())
        return;
    const int height = rowHeight();
    const qsizetype first = (dirty.top() - view.top()) / height;
    const qsizetype last = std::min<qsizetype>({count() - 1, visibleRows() - 1,
                                                (dirty.bottom() - view.top()) / height});

    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const QFontMetrics metrics = fontMetrics();
    painter.setPen(palette().color(QPalette::Text));
    // A right-to-left payload must not move the sender's address from the start of its row.
    painter.setLayoutDirection(Qt::LeftToRight);
    for (qsizetype row = first; row <= last; ++row) {
        const QRect place = rowRect(row);
        const QRect text = place.adjusted(margin, 0, -margin, 0);
        QString shown;
        try {
            shown = shownText(row);
        } catch (const Failure& failure) {
            shown = visibleText(failure.description(), kShownUnits, controlPictures());
        }
        // Clipped, so that stacked marks cannot draw over the rows beside it.
        painter.setClipRect(place & view);
        painter.drawText(text,
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine
                             | Qt::TextForceLeftToRight,
                         fittedText(metrics, shown, text.width()));
    }
}

} // namespace wrenlow
