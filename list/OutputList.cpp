// SPDX-License-Identifier: MIT
#include "OutputList.h"

#include "AllLinesCopy.h"
#include "Failure.h"
#include "FoundLine.h"
#include "LineNotice.h"
#include "ListText.h"
#include "OutputListAccessible.h"
#include "OutputScrollBar.h"
#include "RowDetails.h"
#include "RowMenu.h"
#include "RowPainter.h"
#include "RowToolTip.h"
#include "RowView.h"
#include "Utf8Decoder.h"
#include "VisibleText.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace wrenlow {

namespace {

// Drawing text off screen waits this long while lines pour in: its first rows hold the thread
// for up to tens of milliseconds, longer than the receive buffer lasts in a flood.
constexpr int kPrimeYieldMs = 250;
// More lines than this between two rows drawn off screen is a flood, not a conversation.
constexpr qsizetype kPrimeYieldLines = 256;

} // namespace

// The view is made in the initializer list because RowMenu and FoundLine are handed its raw
// pointer in the body, and it has to exist by then. The helpers report back through signals, and
// each choice made in the menu goes through runRowAction(), the same entry point assistive
// technology uses.
OutputList::OutputList(QWidget* parent) : QWidget(parent), m_view(std::make_unique<RowView>(this))
{
    OutputListAccessible::installFactory();
    // Enabled, so that it gets the wheel and draws its text in full colour, yet never focused:
    // the tab order and both tab cycles stay as they are.
    setFocusPolicy(Qt::NoFocus);
    // With this attribute Qt does not fill the background before paintEvent(), so the painting
    // there has to cover the exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setBackgroundRole(QPalette::Base);

    m_notice = new LineNotice(this);
    m_menu = std::make_unique<RowMenu>(this, m_view.get());
    connect(m_menu.get(), &RowMenu::chosen, this, &OutputList::runRowAction);
    m_found = std::make_unique<FoundLine>(this, m_view.get(), m_lines);
    connect(m_found.get(), &FoundLine::searched, this, &OutputList::lineSearched);
    // The copier reads rows through textOrFailure(), so one unreadable line becomes its failure
    // text instead of ending the copy with an exception. Control pictures are asked for through a
    // callback because the answer changes with the font.
    m_copy = std::make_unique<AllLinesCopy>(
        kCopyAllUnits, [this](qsizetype row) { return textOrFailure(row); }, [this] { return controlPictures(); });
    connect(m_copy.get(), &AllLinesCopy::copied, this, &OutputList::allLinesCopied);
    m_primeTimer = new QTimer(this);
    m_primeTimer->setSingleShot(true);
    connect(m_primeTimer, &QTimer::timeout, this, &OutputList::primeRow);
}

// Defaulted here and not in the header, where the helper classes are only forward declared:
// unique_ptr needs the complete types to delete them.
OutputList::~OutputList() = default;

void OutputList::addLine(const QString& line, LineKind kind)
{
    // Read once before storing, so the line carries the same time whether it goes in alone or
    // behind a loss report.
    const LineTime now = LineClock::now();
    keep([&] { m_lines.append(line, kind, now); },
         [&](const QString& report) { m_lines.appendPair(report, line, kind, now); });
}

void OutputList::addSentLine(QStringView destination, QByteArrayView datagram)
{
    const LineTime now = LineClock::now();
    keep([&] { m_lines.appendSent(destination, datagram, now); },
         [&](const QString& report) { m_lines.appendSentPair(report, destination, datagram, now); });
}

void OutputList::addReceivedLine(QStringView sender, QByteArrayView datagram, LineTime arrived, std::uint64_t keptAt)
{
    keep([&] { m_lines.appendReceived(sender, datagram, arrived, keptAt); },
         [&](const QString& report) { m_lines.appendReceivedPair(report, sender, datagram, arrived, keptAt); });
}

// Runs one append and does the bookkeeping for lines that fail. If three lines in a row fail,
// m_lost goes to 1, 2, 3 and only the first failure lists an error line, provided that line itself
// can be stored. The fourth line then goes in through appendAfterReport() with a report of 3 lost
// lines, and the count returns to 0.
template<typename Append, typename AppendAfterReport>
void OutputList::keep(Append append, AppendAfterReport appendAfterReport)
{
    // Taken before anything is appended: showRows() needs the index of the first new row, and a
    // report can make that two rows instead of one.
    const qsizetype first = m_lines.size();
    try {
        if (m_lost > 0)
            appendAfterReport(linesKeptAgainText(m_lost));
        else
            append();
    } catch (const Failure&) {
        // A failed appendAfterReport() lands here too, so its line joins the count and the next
        // report covers it as well.
        ++m_lost;
        if (!m_lossListed) {
            try {
                m_lines.appendReport(linesNotKeptText(m_lines.lastFailureReason()));
                // Set only after the report is stored; if storing it throws, the flag stays false
                // and the next lost line tries again.
                m_lossListed = true;
                showRows(first);
            } catch (const Failure&) {
                // Nothing is left to keep even the report in; the next line tries it again.
            }
        }
        return;
    }
    // Reached only when the append succeeded, so a throw can't wipe the count before it has been
    // reported.
    m_lost = 0;
    m_lossListed = false;
    showRows(first);
}

// The new rows are those from `first` up to the current size. With 10 lines listed and a report
// plus a line appended, `first` is 10 and the notice gets 10 and 12.
void OutputList::showRows(qsizetype first)
{
    m_view->scheduleFrame();
    m_notice->listed(first, m_lines.size());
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
    // A row looks one unit past what it shows, to keep a surrogate pair whole.
    return visibleText(m_lines.startOf(index, kShownUnits + 1), kShownUnits, controlPictures());
}

// Gives the failure's description in place of a line that can't be read, so that tool tips and
// copying have something to show and need no handling of their own.
QString OutputList::textOrFailure(qsizetype row) const
{
    try {
        return line(row);
    } catch (const Failure& failure) {
        return failure.description();
    }
}

// Builds the time, then the byte count if the row has a datagram, then the destination if the row
// was sent and the callback has words for it. An empty answer from the callback adds no trailing
// comma.
QString OutputList::timeLine(qsizetype row) const
{
    QString line = listedTimeText(time(row));
    // However much of the text or its bytes the tip has room for, the whole length is here.
    if (const std::optional<QByteArray> bytes = datagram(row))
        line += QStringLiteral(", ") + byteCountText(bytes->size());
    if (m_sentTo && kind(row) == LineKind::Sent)
        if (const QString to = m_sentTo(row); !to.isEmpty())
            line += QStringLiteral(", ") + to;
    return line;
}

// Decodes the datagram again and compares the result with the bytes. None therefore has two
// meanings: the row has no datagram, or its text already shows the bytes exactly.
std::optional<QByteArray> OutputList::bytesToShow(qsizetype row) const
{
    std::optional<QByteArray> bytes = datagram(row);
    if (bytes && textShowsBytes(Utf8Decoder::decode(*bytes), *bytes))
        return std::nullopt;
    return bytes;
}

// Both hovering and wholeText() go through here, which keeps the tip on screen and its plain-text
// form built from the same parts.
RowToolTip OutputList::toolTip(qsizetype row) const
{
    return RowToolTip{bytesToShow(row), timeLine(row), textOrFailure(row), controlPictures()};
}

QString OutputList::wholeText(qsizetype index) const
{
    return toolTip(index).plainText(this, mapToGlobal(rowRect(index).topLeft()));
}

// Leaves the line's text out, because the accessible item already gives that as its name.
QString OutputList::rowDescription(qsizetype index) const
{
    QStringList words{timeLine(index)};
    if (const std::optional<QByteArray> bytes = bytesToShow(index))
        words += hexRows(*bytes);
    return words.join(u'\n');
}

int OutputList::visibleRows() const
{
    return m_view->visibleRows();
}

qsizetype OutputList::topRow() const
{
    return m_view->topRow();
}

bool OutputList::following() const
{
    return m_view->following();
}

QRect OutputList::rowRect(qsizetype row) const
{
    return m_view->rowRect(row);
}

qsizetype OutputList::rowAt(const QPoint& point) const
{
    return m_view->rowAt(point);
}

QScrollBar* OutputList::scrollBar() const
{
    return m_view->scrollBar();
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

bool OutputList::controlPictures() const
{
    // Worked out on first use and then kept until changeEvent() drops it; the member is mutable so
    // that const readers can fill it.
    if (!m_controlPictures)
        m_controlPictures = drawsControlPictures(font());
    return *m_controlPictures;
}

void OutputList::changeEvent(QEvent* event)
{
    // Dropped before the view is told, so anything that asks while the rows are restyled gets the
    // answer for the new font. A style change alone keeps the cached answer.
    if (event->type() == QEvent::FontChange)
        m_controlPictures.reset();
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_view->listRestyled();
    QWidget::changeEvent(event);
}

void OutputList::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    m_view->listMoved();
}

void OutputList::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_view->sync();
}

// Draws one row off screen per timer shot, or puts it off. If 100 lines were listed at the last
// shot and 400 are now, the 300 new ones exceed 256 and it waits 250 ms; if only 50 more come in
// that time, it draws.
void OutputList::primeRow()
{
    // A flood soon after start comes before the rows are drawn, not into the middle of them.
    if (count() - m_countAtPrime > kPrimeYieldLines) {
        // Moves the baseline on, so the next shot judges only the lines that came during the wait,
        // not the whole flood again.
        m_countAtPrime = count();
        m_primeTimer->start(kPrimeYieldMs);
        return;
    }
    m_countAtPrime = count();
    // The width is held to at least 64, so a list that is still very narrow or has an empty view
    // gets a usable drawing size.
    RowPainter::prime(font(), QSize(std::max(m_view->viewRect().width(), 64), m_view->rowHeight()), m_primedRows,
                      controlPictures());
    // A zero timer returns to the event loop between rows. After the last row the scroll bar is
    // primed and the timer is left stopped; m_primedRows is no longer 0, so paintEvent() doesn't
    // start it again.
    if (++m_primedRows < kPrimingRows)
        m_primeTimer->start(0);
    else
        m_view->scrollBar()->prime();
}

void OutputList::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_view->listHidden();
}

void OutputList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_view->listResized();
}

void OutputList::wheelEvent(QWheelEvent* event)
{
    m_view->wheel(event);
}

bool OutputList::event(QEvent* event)
{
    // The scroll bar is a sibling of the list, so the view has to hear of a new parent. The event
    // still goes on to QWidget below.
    if (event->type() == QEvent::ParentChange)
        m_view->listReparented();
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const qsizetype row = rowAt(help->pos());
        // Away from any row, a tip left from an earlier row is taken down. Ignoring the event
        // while returning true marks it as handled here without a tip of its own.
        if (row < 0) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        // Cut to the view, because rowRect() also answers for rows that lie partly or wholly
        // outside it.
        toolTip(row).show(this, help->globalPos(), rowRect(row) & m_view->viewRect());
        return true;
    }
    return QWidget::event(event);
}

void OutputList::contextMenuEvent(QContextMenuEvent* event)
{
    const qsizetype row = rowAt(event->pos());
    if (row < 0) {
        // An ignored context menu event passes on to the parent widget, which may have a menu of
        // its own.
        event->ignore();
        return;
    }
    m_menu->popup(row, rowActions(row), event->globalPos());
    event->accept();
}

void OutputList::openRowMenu(qsizetype row)
{
    if (row < 0 || row >= count())
        return;
    const QRect view = m_view->viewRect();
    // Empty when the row is scrolled out of view; the menu then opens at the view's top left
    // corner instead of somewhere off the list.
    const QRect place = rowRect(row) & view;
    QMenu* menu = m_menu->popup(row, rowActions(row), mapToGlobal(place.isEmpty() ? view.topLeft() : place.bottomLeft()));
    // Opened from the keyboard, it starts on its first item, as a menu bar's menu does: the
    // item's focus is how a screen reader meets a pop-up menu at all.
    if (!menu->actions().isEmpty())
        menu->setActiveAction(menu->actions().constFirst());
}

qsizetype OutputList::menuRow() const
{
    return m_menu->row();
}

QStringList OutputList::rowMenuItems()
{
    return RowMenu::items();
}

QStringList OutputList::rowActions(qsizetype index) const
{
    // Asked by assistive technology for any row it meets: the entry says it, the bytes stay put.
    return RowMenu::offered(kind(index) != LineKind::Error && m_lines.hasDatagramAt(index));
}

bool OutputList::runRowAction(qsizetype index, const QString& action)
{
    const std::optional<RowAction> chosen = RowMenu::actionNamed(action);
    // The order matters: the index is checked before rowActions(), which reads the entry at that
    // index. Asking rowActions() again also refuses an action that exists but isn't offered for
    // this row.
    if (!chosen || index < 0 || index >= count() || !rowActions(index).contains(action))
        return false;
    switch (*chosen) {
    case RowAction::CopyLine:
        copyLine(index);
        break;
    case RowAction::CopyBytes:
        copyBytes(index);
        break;
    case RowAction::CopyAllLines:
        copyAllLines();
        break;
    case RowAction::SaveLines:
        // The list only asks; whoever is connected to the signal does the saving.
        Q_EMIT saveLinesAsked();
        break;
    }
    return true;
}

void OutputList::copyLine(qsizetype index)
{
    QGuiApplication::clipboard()->setText(textOrFailure(index));
}

void OutputList::copyBytes(qsizetype index)
{
    // A line without a datagram leaves the clipboard as it was.
    if (const std::optional<QByteArray> bytes = datagram(index))
        QGuiApplication::clipboard()->setText(hexText(*bytes));
}

void OutputList::copyAllLines()
{
    m_copy->start(count());
}

bool OutputList::copyingAllLines() const
{
    return m_copy->running();
}

qsizetype OutputList::copyLimit() const
{
    return m_copy->limit();
}

void OutputList::setCopyLimit(qsizetype units)
{
    m_copy->setLimit(units);
}

QString OutputList::allLinesText(qsizetype first, qsizetype end) const
{
    // Only `end` is cut to the lines listed: with 20 lines, a request for [0, 50) gives [0, 20).
    // The caller has to keep `first` in range.
    return m_copy->text(first, std::min(end, count()));
}

void OutputList::findLine(const QString& text, bool forward)
{
    m_found->find(text, forward);
}

void OutputList::findFromFoundLine(const QString& text)
{
    m_found->findFromFound(text);
}

void OutputList::clearFoundLine()
{
    m_found->clear();
}

void OutputList::followEnd()
{
    m_found->followEnd();
}

qsizetype OutputList::foundLine() const
{
    return m_found->row();
}

void OutputList::paintEvent(QPaintEvent* event)
{
    // Right after the first frame rather than a while after: done before a flood is likely to
    // come, and never before the window is on the screen.
    if (m_primedRows == 0 && !m_primeTimer->isActive()) {
        m_countAtPrime = count();
        m_primeTimer->start(0);
    }
    QPainter painter(this);
    RowPainter rows(this, painter);
    const QRect view = m_view->viewRect();
    // Only the rows the event touches.
    const QRect dirty = event->rect() & view;
    if (dirty.isEmpty())
        return;
    const auto [first, last] = m_view->rowsIn(dirty);
    // The range from rowsIn() includes its last row, hence the `<=`.
    for (qsizetype row = first; row <= last; ++row) {
        QString shown;
        // Error entries and rows that can't be read share this flag, so they are painted the same
        // way.
        bool failed = kind(row) == LineKind::Error;
        try {
            shown = shownText(row);
        } catch (const Failure& failure) {
            // Caught for each row, so one unreadable line doesn't keep the others from being
            // painted. Its description goes through the same limit and control-character handling
            // as ordinary text.
            shown = visibleText(failure.description(), kShownUnits, controlPictures());
            failed = true;
        }
        rows.paint(rowRect(row), view, shown, failed, row == foundLine(), row == menuRow());
    }
}

} // namespace wrenlow
