// SPDX-License-Identifier: MIT
#include "OutputList.h"

#include "Failure.h"
#include "ListText.h"
#include "LineNotice.h"
#include "OutputListAccessible.h"
#include "OutputScrollBar.h"
#include "PrimingText.h"
#include "ReadableColour.h"
#include "RowDetails.h"
#include "Utf8Decoder.h"
#include "VisibleText.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QMenu>
#include <QScreen>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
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
#include <iterator>

namespace wrenlow {

namespace {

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

// What a tool tip's window takes around its text: its frame, its margins and the document's.
constexpr int kTipChrome = 24;
// Room between the text of a tool tip and its bytes.
constexpr int kTipParagraphGap = 12;
// Tries at a tool tip that fits its screen, each with fewer lines than the last.
constexpr int kTipTries = 4;
// "Copy all lines" works at most this long between events: it stops short of it by the longest
// step between two looks at the time, since one line of 65,507 controls takes milliseconds, and
// leaves room for a step that takes longer than any before, so the window waits less than a
// frame and a half.
constexpr qint64 kCopySliceNs = 12'000'000;
// The slice's time is looked at once this much work is done, counted in characters read and
// written, with a line costing this many more of its own: a line of 65,507 controls costs as
// much as a thousand short lines, so a count of lines would let a few such lines hold the
// window for a second.
constexpr qsizetype kCopyCheckUnits = 16 * 1024;
constexpr qsizetype kCopyLineUnits = 32;

// Shown this long before the list draws text off screen, so that start-up never waits for it.
constexpr int kPrimeAfterMs = 250;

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

// The first line of a copy that left out the oldest lines.
QString leftOutNote(qsizetype lines)
{
    return QString(QChar(0x2026))
        + (lines == 1
               ? QStringLiteral(" 1 earlier line not copied")
               : QStringLiteral(" %1 earlier lines not copied").arg(groupedNumber(static_cast<std::uint64_t>(lines))))
        + QStringLiteral("; \u201CSave lines\u2026\u201D saves every line\n");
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
    hangScrollBar();
    m_notice = new LineNotice(this);
    m_copyTimer = new QTimer(this);
    m_copyTimer->setSingleShot(true);
    connect(m_copyTimer, &QTimer::timeout, this, &OutputList::copySlice);
    m_primeTimer = new QTimer(this);
    m_primeTimer->setSingleShot(true);
    connect(m_primeTimer, &QTimer::timeout, this, &OutputList::primeRow);
    m_search = new LineSearch(this);
    connect(m_search, &LineSearch::finished, this, &OutputList::searched);
}

OutputList::~OutputList()
{
    // Its thread reads the lines, which go with this object's members.
    delete m_search;
    if (m_bar->parentWidget() != this)
        delete m_bar;
}

// The scroll bar lies over the list's right edge but hangs beside it, under the list's parent,
// as the toolkit's own item views keep theirs apart from their items: to assistive technology
// the list's children are exactly its lines. A list of its own holds it itself.
void OutputList::hangScrollBar()
{
    QWidget* home = parentWidget() != nullptr ? parentWidget() : this;
    if (m_bar->parentWidget() == home)
        return;
    const bool shown = !m_bar->isHidden();
    m_bar->setParent(home);
    placeScrollBar();
    m_bar->setVisible(shown);
    m_bar->raise();
}

bool OutputList::barShown() const
{
    return !m_bar->isHidden();
}

void OutputList::addLine(const QString& line, LineKind kind)
{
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

void OutputList::showRows(qsizetype first)
{
    scheduleFrame();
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

QString OutputList::textOrFailure(qsizetype row) const
{
    try {
        return line(row);
    } catch (const Failure& failure) {
        return failure.description();
    }
}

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

std::optional<QByteArray> OutputList::bytesToShow(qsizetype row) const
{
    std::optional<QByteArray> bytes = datagram(row);
    if (bytes && textShowsBytes(Utf8Decoder::decode(*bytes), *bytes))
        return std::nullopt;
    return bytes;
}

namespace {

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

} // namespace

// The time, the text's lines, then the hex rows: at most `maxLines` in all, each narrow enough
// for the room.
OutputList::TipLines OutputList::tipLines(qsizetype row, const QRect& room, qsizetype maxLines) const
{
    const QFontMetrics metrics(QToolTip::font());
    const int width = room.width() - kTipChrome;
    const auto fits = [&](QStringView text) { return metrics.horizontalAdvance(text.toString()) <= width; };
    // Never less than the time, two lines of text and one of bytes, however small the screen.
    const qsizetype textAndBytes = std::max<qsizetype>(maxLines - 1, 3);
    QStringList hex;
    if (const std::optional<QByteArray> bytes = bytesToShow(row)) {
        // Half the bytes a row where a whole row of them is wider than the screen.
        const QFontMetrics hexMetrics(hexFont());
        const qsizetype rowBytes =
            hexMetrics.horizontalAdvance(hexRows(QByteArray(kHexRowBytes, '.')).constFirst()) <= width
            ? kHexRowBytes
            : kHexRowBytes / 2;
        const qsizetype rows = std::min<qsizetype>(hexRows(*bytes, kHexBytes, rowBytes).size(), textAndBytes - 2);
        hex = hexRows(*bytes, rows, rowBytes);
    }
    QStringList text{timeLine(row)};
    text += boundedWholeText(textOrFailure(row), controlPictures(), textAndBytes - hex.size(), fits);
    return {text, hex};
}

QString OutputList::wholeText(qsizetype index) const
{
    const QPoint at = mapToGlobal(rowRect(index).topLeft());
    const QRect room = roomOnScreen(this, at);
    const TipLines tip = tipLines(index, room, linesFor(room));
    return (tip.text + tip.hex).join(u'\n');
}

QString OutputList::rowDescription(qsizetype index) const
{
    QStringList words{timeLine(index)};
    if (const std::optional<QByteArray> bytes = bytesToShow(index))
        words += hexRows(*bytes);
    return words.join(u'\n');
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
    return m_shownTop;
}

qsizetype OutputList::wantedTop() const
{
    // While a row's menu is open the view holds, so that the row it is for stays where the
    // user pointed.
    if (m_menuRow >= 0)
        return std::min(m_shownTop, lastTop());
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
    return QRect(view.left(), static_cast<int>(std::clamp<qsizetype>(top, INT_MIN / 2, INT_MAX / 2)), view.width(),
                 rowHeight());
}

qsizetype OutputList::rowAt(const QPoint& point) const
{
    const QRect view = viewRect();
    if (!view.contains(point))
        return -1;
    const qsizetype row = topRow() + (point.y() - view.top()) / rowHeight();
    // A line listed since the last frame is not on the screen yet.
    return row < std::min(count(), m_shownCount) ? row : -1;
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

void OutputList::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    placeScrollBar();
}

void OutputList::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    syncView();
    if (m_primedRows == 0 && !m_primeTimer->isActive())
        m_primeTimer->start(kPrimeAfterMs);
}

namespace {

QtMessageHandler g_beforePriming = nullptr;

// The toolkit says which scripts no installed font shapes as it loads the fonts: about rows no
// one asked for, that is noise on the terminal the program was started from.
void quietWhilePriming(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!message.contains(QLatin1String("OpenType support missing")))
        g_beforePriming(type, context, message);
}

} // namespace

// As paintEvent() draws a row, onto an image no one sees; the first row is printable text.
void OutputList::primeRow()
{
    const int width = std::max(viewRect().width(), 64);
    QImage image(width, rowHeight(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font());
    painter.setLayoutDirection(Qt::LeftToRight);
    const QByteArray bytes =
        m_primedRows == 0 ? QByteArray(4 * kShownUnits, 'x') : primingBytes(m_primedRows, 4 * kShownUnits);
    const QString shown = visibleText(Utf8Decoder::decode(bytes), kShownUnits, controlPictures());
    g_beforePriming = qInstallMessageHandler(quietWhilePriming);
    painter.drawText(image.rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextForceLeftToRight,
                     fittedText(painter.fontMetrics(), shown, width));
    qInstallMessageHandler(g_beforePriming);
    if (++m_primedRows < kPrimingRows)
        m_primeTimer->start(0);
    else
        m_bar->prime();
}

void OutputList::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_bar->parentWidget() != this)
        m_bar->hide();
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
    m_barRect = QRect(inside.right() - width + 1, inside.top(), width, inside.height());
    m_bar->setGeometry(m_bar->parentWidget() == this ? m_barRect : m_barRect.translated(pos()));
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
    if (barShown())
        view.setRight(m_barRect.left() - 1);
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
    const qsizetype top = wantedTop();
    m_bar->setValue(clampedToInt(top));
    m_syncing = false;

    // Beside a hidden list it would show on its own.
    const bool needsBar = last > 0 && (m_bar->parentWidget() == this || !isHidden());
    if (needsBar != barShown()) {
        m_bar->setVisible(needsBar);
        if (needsBar && QAccessible::isActive()) {
            QAccessibleEvent appeared(m_bar, QAccessible::ObjectCreated);
            QAccessible::updateAccessibility(&appeared);
        }
        // The rows changed width: every one of them is cut anew.
        update();
    }

    // Painted now rather than at the window's next update: until then a click would land on
    // rows the screen does not show yet.
    if (top != m_shownTop) {
        m_shownTop = top;
        m_shownCount = count();
        repaint(viewRect());
        // The row under the mouse now holds another line than the tooltip shows.
        if (QToolTip::isVisible() && underMouse())
            QToolTip::hideText();
    } else {
        // Only new lines that landed in view need painting.
        const qsizetype first = std::max(m_shownCount, top);
        const qsizetype end = std::min(count(), top + visibleRows());
        m_shownCount = count();
        if (first < end)
            repaint(rowRect(first).united(rowRect(end - 1)) & viewRect());
    }
    // Once a frame, so that a flood moves the accessible rows no more often than the painted.
    OutputListAccessible::viewChanged(this);
}

void OutputList::scrolledTo(int value)
{
    if (m_syncing)
        return;
    // The scroll bar's end may lag a frame behind the lines: its end is the end all the same.
    // A found line holds the view: a flood must not carry it away.
    m_following = value >= m_bar->maximum() && m_found < 0;
    m_top = value;
    syncView();
}

void OutputList::wheelEvent(QWheelEvent* event)
{
    // The scroll bar turns wheel clicks into rows the way the toolkit does everywhere else.
    event->ignore();
    if (barShown())
        QCoreApplication::sendEvent(m_bar, event);
}

bool OutputList::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        hangScrollBar();
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const qsizetype row = rowAt(help->pos());
        if (row < 0) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        showToolTip(row, help->globalPos());
        return true;
    }
    return QWidget::event(event);
}

// Bounded by what it shows on the row's screen, never by how many characters it reads: a tip
// taller or wider than the screen would be placed partly off it, its start (the sender) first.
// Should the toolkit's tip still come out too big (fonts that stand in for missing glyphs can
// be taller), it is shown again with fewer lines.
void OutputList::showToolTip(qsizetype row, const QPoint& globalPos)
{
    const QRect room = roomOnScreen(this, globalPos);
    const QRect screen =
        QGuiApplication::screenAt(globalPos) != nullptr ? QGuiApplication::screenAt(globalPos)->geometry() : room;
    qsizetype maxLines = linesFor(room);
    for (int attempt = 0; attempt < kTipTries; ++attempt) {
        const TipLines lines = tipLines(row, room, maxLines);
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
        QToolTip::showText(globalPos, tip, this, rowRect(row) & viewRect());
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

void OutputList::contextMenuEvent(QContextMenuEvent* event)
{
    const qsizetype row = rowAt(event->pos());
    if (row < 0) {
        event->ignore();
        return;
    }
    popupRowMenu(row, event->globalPos());
    event->accept();
}

void OutputList::openRowMenu(qsizetype row)
{
    if (row < 0 || row >= count())
        return;
    const QRect place = rowRect(row) & viewRect();
    QMenu* menu = popupRowMenu(row, mapToGlobal(place.isEmpty() ? viewRect().topLeft() : place.bottomLeft()));
    // Opened from the keyboard, it starts on its first item, as a menu bar's menu does: the
    // item's focus is how a screen reader meets a pop-up menu at all.
    if (!menu->actions().isEmpty())
        menu->setActiveAction(menu->actions().constFirst());
}

QMenu* OutputList::popupRowMenu(qsizetype row, const QPoint& globalPos)
{
    // A new menu each time: it is for this row, and goes once closed.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("lstOutputMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Every row has the same items in the same places, so that a hand used to them never lands
    // on another; those the row cannot do are greyed.
    const QStringList offered = rowActions(row);
    for (const QString& name : rowMenuItems()) {
        QAction* action = menu->addAction(name);
        action->setEnabled(offered.contains(name));
        connect(action, &QAction::triggered, this, [this, row, name] { runRowAction(row, name); });
    }
    updateRow(m_menuRow);
    m_menuRow = row;
    updateRow(row);
    connect(menu, &QMenu::aboutToHide, this, [this, row] {
        if (m_menuRow == row) {
            m_menuRow = -1;
            updateRow(row);
            // The lines listed while it was open show now, if the view follows the end.
            syncView();
        }
    });
    menu->popup(globalPos);
    return menu;
}

void OutputList::updateRow(qsizetype row)
{
    if (row >= 0)
        update(rowRect(row) & viewRect());
}

void OutputList::findLine(const QString& text, bool forward)
{
    qsizetype from = m_found;
    if (from < 0)
        from = forward ? topRow() - 1 : std::min(count(), topRow() + visibleRows());
    if (text.isEmpty()) {
        clearFoundLine();
        return;
    }
    m_search->start(m_lines.snapshot(), text, from, forward);
}

void OutputList::findFromFoundLine(const QString& text)
{
    if (text.isEmpty()) {
        m_search->cancel();
        selectFound(-1);
        return;
    }
    const qsizetype from = m_found >= 0 ? m_found - 1 : topRow() - 1;
    m_search->start(m_lines.snapshot(), text, from, true);
}

void OutputList::clearFoundLine()
{
    m_search->cancel();
    selectFound(-1);
    if (m_followedBeforeFind) {
        if (*m_followedBeforeFind)
            m_following = true;
        m_followedBeforeFind.reset();
        syncView();
    }
}

void OutputList::followEnd()
{
    // A found line holds the view; once it is cleared, the view goes to the end.
    if (m_followedBeforeFind)
        m_followedBeforeFind = true;
    if (m_found >= 0)
        return;
    m_following = true;
    syncView();
}

void OutputList::searched(qsizetype row)
{
    selectFound(row);
    Q_EMIT lineSearched(row);
}

void OutputList::selectFound(qsizetype row)
{
    const qsizetype before = m_found;
    if (row >= 0) {
        if (!m_followedBeforeFind)
            m_followedBeforeFind = m_following;
        m_top = topRow();
        m_following = false;
        const qsizetype top = topRow();
        if (row < top || row >= top + fullRows())
            m_top = std::clamp<qsizetype>(row - fullRows() / 2, 0, lastTop());
        syncView();
    }
    m_found = row;
    if (before == row)
        return;
    updateRow(before);
    updateRow(row);
    OutputListAccessible::selectionMoved(this, before, row);
}

QStringList OutputList::rowMenuItems()
{
    return {QStringLiteral("Copy line"), QStringLiteral("Copy bytes as hex"), QStringLiteral("Copy all lines"),
            QStringLiteral("Save lines…")};
}

QStringList OutputList::rowActions(qsizetype index) const
{
    QStringList names = rowMenuItems();
    // Asked by assistive technology for any row it meets: the entry says it, the bytes stay put.
    if (kind(index) == LineKind::Error || !m_lines.hasDatagramAt(index))
        names.removeOne(QStringLiteral("Copy bytes as hex"));
    return names;
}

bool OutputList::runRowAction(qsizetype index, const QString& action)
{
    if (index < 0 || index >= count() || !rowActions(index).contains(action))
        return false;
    if (action == QStringLiteral("Copy line"))
        copyLine(index);
    else if (action == QStringLiteral("Copy bytes as hex"))
        copyBytes(index);
    else if (action == QStringLiteral("Copy all lines"))
        copyAllLines();
    else
        Q_EMIT saveLinesAsked();
    return true;
}

void OutputList::copyLine(qsizetype index)
{
    QGuiApplication::clipboard()->setText(textOrFailure(index));
}

void OutputList::copyBytes(qsizetype index)
{
    if (const std::optional<QByteArray> bytes = datagram(index))
        QGuiApplication::clipboard()->setText(hexText(*bytes));
}

void OutputList::copyAllLines()
{
    // A second request starts over, with the lines there are now.
    m_copyLines.clear();
    m_copied = QString();
    m_copyUnits = 0;
    m_copyStepNs = 0;
    m_copyFirst = m_copyEnd = count();
    m_copyGathered = false;
    copySlice();
}

bool OutputList::copyingAllLines() const
{
    return m_copyEnd >= 0;
}

void OutputList::setCopyLimit(qsizetype units)
{
    m_copyLimit = std::max<qsizetype>(units, 0);
}

void OutputList::copySlice()
{
    QElapsedTimer slice;
    slice.start();
    qsizetype work = 0;
    qint64 lastLook = 0;
    const auto sliceIsUp = [&](qsizetype units) {
        work += units + kCopyLineUnits;
        if (work < kCopyCheckUnits)
            return false;
        work = 0;
        const qint64 now = slice.nsecsElapsed();
        m_copyStepNs = std::max(m_copyStepNs, now - lastLook);
        lastLook = now;
        return now + m_copyStepNs >= kCopySliceNs;
    };
    const bool pictures = controlPictures();
    // No note is longer than the one for every line but the newest: only near the limit does a
    // note's exact length matter.
    const qsizetype longestNote = leftOutNote(std::max<qsizetype>(m_copyEnd - 1, 1)).size();
    while (!m_copyGathered) {
        if (m_copyFirst == 0) {
            endGathering();
            break;
        }
        const qsizetype row = m_copyFirst - 1;
        const QString text = textOrFailure(row);
        QString shown = visibleText(text, text.size() * 16 + 1, pictures);
        // Whole lines or none, so that the copy ends on no half of a marker or a pair, with room
        // left for the note on the lines before.
        const qsizetype needs = m_copyUnits + shown.size() + 1;
        if (needs > m_copyLimit - longestNote && needs > m_copyLimit - (row > 0 ? leftOutNote(row).size() : 0)) {
            gatherTheRest(std::move(shown), needs);
            break;
        }
        m_copyUnits = needs;
        m_copyFirst = row;
        const qsizetype units = text.size() + shown.size();
        m_copyLines.push_back(std::move(shown));
        if (sliceIsUp(units)) {
            m_copyTimer->start(0);
            return;
        }
    }
    while (!m_copyLines.empty()) {
        m_copied += m_copyLines.back();
        m_copied += u'\n';
        const qsizetype units = m_copyLines.back().size();
        m_copyLines.pop_back();
        if (sliceIsUp(units)) {
            m_copyTimer->start(0);
            return;
        }
    }
    m_copyEnd = -1;
    QGuiApplication::clipboard()->setText(m_copied);
    m_copied = QString();
    Q_EMIT allLinesCopied();
}

void OutputList::gatherTheRest(QString shown, qsizetype needs)
{
    // The oldest lines may fit in the room kept for the note, and then there is none. No more
    // than a note's length of them is ever looked at.
    std::vector<QString> rest;
    rest.push_back(std::move(shown));
    const bool pictures = controlPictures();
    for (qsizetype row = m_copyFirst - 2; row >= 0 && needs <= m_copyLimit; --row) {
        const QString text = textOrFailure(row);
        rest.push_back(visibleText(text, text.size() * 16 + 1, pictures));
        needs += rest.back().size() + 1;
    }
    if (needs <= m_copyLimit) {
        std::move(rest.begin(), rest.end(), std::back_inserter(m_copyLines));
        m_copyUnits = needs;
        m_copyFirst = 0;
    }
    endGathering();
}

void OutputList::endGathering()
{
    m_copyGathered = true;
    const QString note = m_copyFirst > 0 ? leftOutNote(m_copyFirst) : QString();
    m_copied.reserve(note.size() + m_copyUnits);
    m_copied += note;
}

QString OutputList::allLinesText(qsizetype first, qsizetype end) const
{
    QString all;
    const bool pictures = controlPictures();
    for (qsizetype row = std::max<qsizetype>(first, 0); row < std::min(end, count()); ++row) {
        const QString text = textOrFailure(row);
        all += visibleText(text, text.size() * 16 + 1, pictures);
        all += u'\n';
    }
    return all;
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
    const qsizetype last =
        std::min<qsizetype>({count() - 1, top + visibleRows() - 1, top + (dirty.bottom() - view.top()) / height});

    const QColor background = palette().color(QPalette::Base);
    const QColor text = readableOn(palette().color(QPalette::Text), background, kAimedContrast);
    const QColor error = readableOn(luminance(background) > 0.5 ? QColor(kErrorOnLight) : QColor(kErrorOnDark),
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
        // Clipped, so that stacked marks cannot draw over the rows beside it.
        painter.setClipRect(place & view);
        if (row == m_found) {
            painter.fillRect(place, palette().color(QPalette::Highlight));
            painter.setPen(readableOn(palette().color(QPalette::HighlightedText),
                                      palette().color(QPalette::Highlight), kAimedContrast));
        } else {
            painter.setPen(failed ? error : text);
        }
        if (row == m_menuRow) {
            // An outline: the row a menu is for is not a selected row.
            painter.save();
            painter.setPen(palette().color(QPalette::Highlight));
            painter.drawRect(place.adjusted(0, 0, -1, -1));
            painter.restore();
        }
        painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextForceLeftToRight,
                         fittedText(metrics, shown, room.width()));
    }
}

} // namespace wrenlow
