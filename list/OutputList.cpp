// SPDX-License-Identifier: MIT
#include "OutputList.h"

#include "Failure.h"
#include "ListText.h"
#include "OutputListAccessible.h"
#include "OutputScrollBar.h"
#include "ReadableColour.h"
#include "VisibleText.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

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
// A flood appends far more lines than a screen can show; they reach the screen once a frame.
constexpr int kFrameMs = 16;
// While lines keep coming nobody reads them at sixty frames a second, and each frame's paint
// holds up the datagrams behind it: frames then come at most this often. A line after a pause
// still shows at the next frame.
constexpr qint64 kBusyFrameMs = 250;

// Text needs 4.5:1 against its background to be readable; a little more, so that the
// anti-aliased edges of thin strokes still make it.
constexpr double kAimedContrast = 5.0;
// Red that reads as "failed" on a light and on a dark background.
constexpr QRgb kErrorOnLight = qRgb(0xB0, 0x00, 0x20);
constexpr QRgb kErrorOnDark = qRgb(0xFF, 0x7B, 0x7B);

int clampedToInt(qsizetype value)
{
    return static_cast<int>(std::clamp<qsizetype>(value, 0, INT_MAX));
}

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

OutputList::OutputList(QWidget* parent) : QWidget(parent), m_bar(new OutputScrollBar(this))
{
    OutputListAccessible::installFactory();
    // Enabled, so that it gets the wheel and draws its text in full colour, yet never focused:
    // the tab order and both tab cycles stay as they are.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setBackgroundRole(QPalette::Base);

    m_bar->setObjectName(QStringLiteral("lstOutputScrollBar"));
    m_bar->setFocusPolicy(Qt::NoFocus);
    m_bar->setSingleStep(1);
    m_bar->hide();
    connect(m_bar, &QScrollBar::valueChanged, this, &OutputList::scrolledTo);
    m_announceTimer = new QTimer(this);
    m_announceTimer->setSingleShot(true);
    connect(m_announceTimer, &QTimer::timeout, this, &OutputList::announce);
}

OutputList::~OutputList() = default;

void OutputList::addLine(const QString& line, LineKind kind)
{
    const LineTime now = LineClock::now();
    keep([&] { m_lines.append(line, kind, now); },
         [&](const QString& report) { m_lines.appendPair(report, line, kind, now); });
}

void OutputList::addReceivedLine(QStringView sender, QByteArrayView datagram, LineTime arrived)
{
    keep([&] { m_lines.appendReceived(sender, datagram, arrived); },
         [&](const QString& report) { m_lines.appendReceivedPair(report, sender, datagram, arrived); });
}

template<typename Append, typename AppendAfterReport>
void OutputList::keep(Append append, AppendAfterReport appendAfterReport)
{
    const qsizetype first = m_lines.size();
    try {
        if (m_lost > 0)
            appendAfterReport(linesKeptAgainText(m_lost));
        else
            append();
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

void OutputList::showRows(qsizetype /*first*/)
{
    scheduleFrame();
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
    // Assistive technology counts children in int, the scroll bar among them; rows past that
    // are not announced.
    if (newest < INT_MAX - 1) {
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

LineKind OutputList::kind(qsizetype index) const
{
    return m_lines.kindAt(index);
}

std::optional<QByteArray> OutputList::datagram(qsizetype index) const
{
    return m_lines.datagramAt(index);
}

LineTime OutputList::time(qsizetype index) const
{
    return m_lines.timeAt(index);
}

QString OutputList::shownText(qsizetype index) const
{
    return visibleText(line(index), kShownUnits, controlPictures());
}

QString OutputList::wholeText(qsizetype index) const
{
    QString text;
    try {
        text = line(index);
    } catch (const Failure& failure) {
        text = failure.description();
    }
    return wrenlow::wholeText(text, controlPictures());
}

int OutputList::visibleRows() const
{
    const int height = viewRect().height();
    return height > 0 ? (height + rowHeight() - 1) / rowHeight() : 0;
}

int OutputList::fullRows() const
{
    return std::max(1, viewRect().height() / rowHeight());
}

qsizetype OutputList::lastTop() const
{
    return std::max<qsizetype>(0, count() - fullRows());
}

qsizetype OutputList::topRow() const
{
    return m_following ? lastTop() : std::min(m_top, lastTop());
}

bool OutputList::following() const
{
    return m_following;
}

QRect OutputList::rowRect(qsizetype row) const
{
    const QRect view = viewRect();
    const qsizetype top = view.top() + (row - topRow()) * rowHeight();
    return QRect(view.left(), static_cast<int>(std::clamp<qsizetype>(top, INT_MIN / 2, INT_MAX / 2)),
                 view.width(), rowHeight());
}

qsizetype OutputList::rowAt(const QPoint& point) const
{
    const QRect view = viewRect();
    if (!view.contains(point))
        return -1;
    const qsizetype row = topRow() + (point.y() - view.top()) / rowHeight();
    return row < count() ? row : -1;
}

QScrollBar* OutputList::scrollBar() const
{
    return m_bar;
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
        placeScrollBar();
        syncView();
        update();
    }
    QWidget::changeEvent(event);
}

void OutputList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeScrollBar();
    syncView();
}

void OutputList::placeScrollBar()
{
    const QRect inside = frameInside();
    const int width = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_bar);
    m_bar->setGeometry(inside.right() - width + 1, inside.top(), width, inside.height());
}

int OutputList::rowHeight() const
{
    if (!m_rowHeight)
        m_rowHeight = fontMetrics().height() + 2 * kRowMargin;
    return *m_rowHeight;
}

QRect OutputList::frameInside() const
{
    if (!m_frameWidth)
        m_frameWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int frame = *m_frameWidth;
    return rect().adjusted(frame, frame, -frame, -frame);
}

// The rows' part of the inside: the scroll bar, when it shows, takes the right of it, so the
// list keeps its place and size whatever it holds.
QRect OutputList::viewRect() const
{
    QRect view = frameInside();
    if (m_bar->isVisibleTo(this))
        view.setRight(m_bar->geometry().left() - 1);
    return view;
}

void OutputList::scheduleFrame()
{
    if (m_frame.isActive())
        return;
    const qint64 since = m_lastFrame.isValid() ? m_lastFrame.elapsed() : kBusyFrameMs;
    m_frame.start(static_cast<int>(std::max<qint64>(kFrameMs, kBusyFrameMs - since)), this);
}

void OutputList::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_frame.timerId()) {
        m_lastFrame.start();
        syncView();
    } else {
        QWidget::timerEvent(event);
    }
}

void OutputList::syncView()
{
    m_frame.stop();
    const qsizetype last = lastTop();
    m_syncing = true;
    m_bar->setRange(0, clampedToInt(last));
    m_bar->setPageStep(std::max(1, fullRows()));
    m_bar->setValue(clampedToInt(m_following ? last : m_top));
    m_syncing = false;

    const bool needsBar = last > 0;
    if (needsBar != m_bar->isVisibleTo(this)) {
        m_bar->setVisible(needsBar);
        if (needsBar && QAccessible::isActive()) {
            QAccessibleEvent appeared(m_bar, QAccessible::ObjectCreated);
            QAccessible::updateAccessibility(&appeared);
        }
        // The rows changed width: every one of them is cut anew.
        update();
    }

    const qsizetype top = topRow();
    if (top != m_shownTop) {
        update(viewRect());
        // The row under the mouse now holds another line than the tooltip shows.
        if (QToolTip::isVisible() && underMouse())
            QToolTip::hideText();
    } else {
        // Only new lines that landed in view need painting.
        const qsizetype first = std::max(m_shownCount, top);
        const qsizetype end = std::min(count(), top + visibleRows());
        if (first < end)
            update(rowRect(first).united(rowRect(end - 1)) & viewRect());
    }
    m_shownCount = count();
    m_shownTop = top;
}

void OutputList::scrolledTo(int value)
{
    if (m_syncing)
        return;
    // The scroll bar's end may lag a frame behind the lines: its end is the end all the same.
    m_following = value >= m_bar->maximum();
    m_top = value;
    syncView();
}

void OutputList::wheelEvent(QWheelEvent* event)
{
    // The scroll bar turns wheel clicks into rows the way the toolkit does everywhere else.
    event->ignore();
    if (m_bar->isVisibleTo(this))
        QCoreApplication::sendEvent(m_bar, event);
}

bool OutputList::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const qsizetype row = rowAt(help->pos());
        if (row < 0) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        // As rich text only so that markup a datagram carries shows as typed.
        const QString tip = QStringLiteral("<p style=\"white-space:pre-wrap\">")
            + wholeText(row).toHtmlEscaped() + QStringLiteral("</p>");
        QToolTip::showText(help->globalPos(), tip, this, rowRect(row) & viewRect());
        return true;
    }
    return QWidget::event(event);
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

    // Only the rows the event touches.
    const QRect dirty = event->rect() & view;
    if (dirty.isEmpty())
        return;
    const int height = rowHeight();
    const qsizetype top = topRow();
    const qsizetype first = top + (dirty.top() - view.top()) / height;
    const qsizetype last = std::min<qsizetype>({count() - 1, top + visibleRows() - 1,
                                                top + (dirty.bottom() - view.top()) / height});

    const QColor background = palette().color(QPalette::Base);
    const QColor text = readableOn(palette().color(QPalette::Text), background, kAimedContrast);
    const QColor error = readableOn(luminance(background) > 0.5 ? QColor(kErrorOnLight)
                                                                 : QColor(kErrorOnDark),
                                    background, kAimedContrast);

    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const QFontMetrics metrics = fontMetrics();
    // A right-to-left payload must not move the sender's address from the start of its row.
    painter.setLayoutDirection(Qt::LeftToRight);
    for (qsizetype row = first; row <= last; ++row) {
        const QRect place = rowRect(row);
        const QRect room = place.adjusted(margin, 0, -margin, 0);
        QString shown;
        bool failed = kind(row) == LineKind::Error;
        try {
            shown = shownText(row);
        } catch (const Failure& failure) {
            shown = visibleText(failure.description(), kShownUnits, controlPictures());
            failed = true;
        }
        painter.setPen(failed ? error : text);
        // Clipped, so that stacked marks cannot draw over the rows beside it.
        painter.setClipRect(place & view);
        painter.drawText(room,
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine
                             | Qt::TextForceLeftToRight,
                         fittedText(metrics, shown, room.width()));
    }
}

} // namespace wrenlow
