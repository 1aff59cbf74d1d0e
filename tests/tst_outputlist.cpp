// SPDX-License-Identifier: MIT
#include "Contrast.h"
#include "DatagramSizes.h"
#include "Failure.h"
#include "FixedTimeZone.h"
#include "LineStore.h"
#include "ListText.h"
#include "OutputList.h"
#include "PrimingText.h"
#include "RowDetails.h"

#include "Utf8Decoder.h"
#include "VisibleText.h"

#include <QAccessible>
#include <QHash>
#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QPaintEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;
using wrenlow::Failure;
using wrenlow::kMaxPayloadIPv4;
using wrenlow::LineKind;
using wrenlow::LineStore;
using wrenlow::OutputList;

// Drives an OutputList through real Qt events and checks it from outside: by the geometry it
// reports, the images it paints, its tool tips and its accessibility tree. A test usually fills a
// list, shows it, waits until settled() holds because the scroll bar catches up only once a frame,
// and then compares rows, pixels or texts. The free helpers turn the list's geometry into pixel
// areas, make wheel and drag input, and measure colours in grabbed images. Tests with a table take
// their rows from the slot of the same name ending in _data, and LineKind is made a metatype so
// that such a table can carry it. Apart from one temporary directory, the tests share only what
// belongs to the whole application, such as the tool tip and the layout direction, which the tests
// that touch them hide or restore.
Q_DECLARE_METATYPE(wrenlow::LineKind)

namespace {

// Collects the paint events a widget receives and the area they cover.
class PaintWatch : public QObject {
public:
    // Only this widget is filtered. Paint events that go to its children, such as the scroll bar,
    // are not counted.
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }

    int paints = 0;
    // The union of the regions since the last reset(), in the widget's own coordinates, so it can
    // be compared directly with rowRect() and rowsArea().
    QRegion painted;

    void reset()
    {
        paints = 0;
        painted = QRegion();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // A filter sees the event before the widget does, so this records what was asked to be
        // painted, not what the widget then drew.
        if (event->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        // Returning false passes the event on. True would swallow it, and the watched widget would
        // stay blank.
        return false;
    }
};

// One differing pixel is enough, and the comparison is exact, so faint antialiased edges count as
// ink too. An empty area has none. The area is taken as image pixels while callers pass widget
// coordinates, which agree at a device pixel ratio of 1.
bool hasInk(const QImage& image, const QRect& area, const QColor& base)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y) != base)
                return true;
        }
    }
    return false;
}

// Counts pixels whose colour leans clearly towards `towards`'s strongest component.
int pixelsLeaning(const QImage& image, const QRect& area, bool red)
{
    int found = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Black, white and grey have equal channels and give 0, so neither the background nor
            // neutral text counts. Pure blue gives 255 - 0 = 255, blue half blended into white
            // (128, 128, 255) gives 127, and a faint edge of (200, 200, 255) gives 55 and is left
            // out by the limit of 96.
            const int lead = red ? c.red() - c.blue() : c.blue() - c.red();
            if (lead > 96)
                ++found;
        }
    }
    return found;
}

// The list's inside, within its frame.
QRect insideFrame(const OutputList& list)
{
    // The style is asked about this very widget, so a style that varies its frame width by widget
    // still gives the width that applies here.
    const int frame = list.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &list);
    return list.rect().adjusted(frame, frame, -frame, -frame);
}

// Where the rows are drawn: the inside less the scroll bar, when it shows.
QRect rowsArea(const OutputList& list)
{
    QRect area = insideFrame(list);
    // isVisibleTo() tells whether the bar would show if the list were shown, so this also works
    // for tests that only grab a list and never show it. QRect::right() is inclusive, hence the
    // last column is the one just before the bar's left edge.
    if (list.scrollBar()->isVisibleTo(&list))
        area.setRight(list.scrollBar()->geometry().left() - 1);
    return area;
}

int fullRows(const OutputList& list)
{
    // Rows only partly in view are dropped by the integer division: an area 100 high with rows of
    // 15 gives 6, and the remaining 10 pixels count for nothing. The minimum of 1 covers an area
    // lower than one row. It is also called before any line is added, so rowRect(0) has to give a
    // height for an empty list.
    return std::max(1, rowsArea(list).height() / list.rowRect(0).height());
}

// The scroll bar has caught up with every line appended, as it does once a frame.
bool settled(const OutputList& list)
{
    // The index of the top row when the last line sits at the bottom: 30 lines in 6 whole rows
    // give 24. With fewer lines than rows the difference is negative and becomes 0, which means
    // nothing to scroll.
    const qsizetype end = std::max<qsizetype>(0, list.count() - fullRows(list));
    // Both halves are needed: the range must have reached the new end, and the bar must show
    // exactly when there is something to scroll. Use it inside QTRY_VERIFY, since it only looks
    // and does not let events run.
    return list.scrollBar()->maximum() == end && list.scrollBar()->isVisibleTo(&list) == (end > 0);
}

// Clicks of a mouse wheel, 120 eighths of a degree each: positive turns it away from the user,
// which scrolls up.
void wheel(QWidget* widget, int clicks)
{
    const QPoint at = widget->rect().center();
    // Each click is a separate event, delivered before sendEvent() returns. Zero clicks send
    // nothing.
    for (int i = 0; i < std::abs(clicks); ++i) {
        // The pixel delta is left null and there is no scroll phase, so the event looks like a
        // notched wheel rather than a touchpad, and only the angle of 120 up or down can move the
        // list.
        QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, clicks > 0 ? 120 : -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &event);
    }
}

// Gives the handle's rectangle in the bar's own coordinates. QScrollBar fills its style option in
// a protected method, so the option is rebuilt here from the public getters.
QRect sliderHandle(QScrollBar* bar)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    // The range and the page step set how long the handle is, and the slider position sets where
    // it lies. Leaving one out would give a rectangle that does not match the painted handle.
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
}

// Drags the scroll bar's handle by the mouse, to the top or to the bottom of its groove.
void dragHandle(QScrollBar* bar, bool toTop)
{
    // Taken before the press, because the handle moves as soon as the drag begins.
    const QPoint from = sliderHandle(bar).center();
    // The handle is held by its middle, so pulling that point to the very end of the bar asks for
    // a place beyond the range. The bar then stops at its minimum or maximum, whatever the
    // handle's length.
    const QPoint to(from.x(), toTop ? 0 : bar->height() - 1);
    QTest::mousePress(bar, Qt::LeftButton, {}, from);
    for (const QPoint at : {(from + to) / 2, to}) {
        // A move event has no button of its own, so the first button argument is NoButton. The
        // held left button goes in the second one, without which the bar would not take the move
        // as part of a drag.
        QMouseEvent move(QEvent::MouseMove, at, bar->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
    }
    QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
}

using wrenlow::test::contrastRatio;

// Finds a background without knowing the palette: text covers far less of a row than the colour
// behind it, so the commonest pixel is the background.
QColor commonest(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    // Starting below zero lets the first colour win. If two colours are equally common, the hash's
    // unspecified order decides. An empty area leaves best at 0, which comes out as black.
    int most = -1;
    for (auto i = counts.cbegin(); i != counts.cend(); ++i)
        if (i.value() > most) {
            best = i.key();
            most = i.value();
        }
    return QColor(best);
}

// The text's ink: the pixel that stands out most from the row's background.
QColor strongestInk(const QImage& image, const QRect& area, const QColor& background)
{
    // Starting from the background means a blank row returns the background itself, at a contrast
    // of 1:1, which fails a readability limit instead of passing unnoticed.
    QColor ink = background;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Antialiased edges are blends of ink and background, so they contrast less than the
            // middle of a stroke and lose to it. What remains is the strongest colour a reader
            // really gets, which may be weaker than the palette's if no stroke covers a whole
            // pixel.
            if (contrastRatio(c, background) > contrastRatio(ink, background))
                ink = c;
        }
    return ink;
}

// A fixed dark palette, so that the contrast tests do not depend on the desktop's theme.
QPalette darkPalette()
{
    QPalette dark;
    const QColor window(0x35, 0x35, 0x35);
    const QColor base(0x2A, 0x2A, 0x2A);
    // Every colour is set for all three groups, because whether a test window counts as active
    // depends on the platform, and a group left out would fall back to default colours.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // Only disabled text differs, a grey that reaches about 3.6:1 on this base. A row drawn
        // with the disabled colours by mistake therefore has visibly weaker contrast than one in
        // white.
        const bool disabled = group == QPalette::Disabled;
        dark.setColor(group, QPalette::Window, window);
        dark.setColor(group, QPalette::WindowText, disabled ? QColor(0x7F, 0x7F, 0x7F) : Qt::white);
        dark.setColor(group, QPalette::Base, base);
        dark.setColor(group, QPalette::AlternateBase, window);
        dark.setColor(group, QPalette::Text, disabled ? QColor(0x7F, 0x7F, 0x7F) : Qt::white);
        dark.setColor(group, QPalette::Button, window);
        dark.setColor(group, QPalette::ButtonText, disabled ? QColor(0x7F, 0x7F, 0x7F) : Qt::white);
        dark.setColor(group, QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
        dark.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    return dark;
}

} // namespace

// Every test builds its own OutputList, so no lines or scroll position carry over from one table
// row to the next. A new test needs its slot declared here, and a table for it goes in a slot with
// the same name plus _data.
class tst_OutputList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void exactText_data();
    void exactText();
    void lineBreaksStayInOneRow();
    void neverTakesFocus();
    void followsNewestLine_data();
    void followsNewestLine();
    void scrollsBackAndResumes_data();
    void scrollsBackAndResumes();
    void paintsOnlyRowsInView();
    void primesTextOffScreenOnceShown();
    void primingTextHasManyScripts();
    void rowsFollowAFontChange();
    void longRowShowsWhatItsStartShows_data();
    void longRowShowsWhatItsStartShows();
    void contrastOracle_data();
    void contrastOracle();
    void rowContrast_data();
    void rowContrast();
    void scrollBarContrast_data();
    void scrollBarContrast();
    void toolTip_data();
    void toolTip();
    void toolTipGoesWhenItsRowMoves();
    void listedTime_data();
    void listedTime();
    void hostileToolTipsFitTheScreen_data();
    void hostileToolTipsFitTheScreen();
    void rowsShowTheirText_data();
    void rowsShowTheirText();
    void addressStaysFirst_data();
    void addressStaysFirst();
    void lostLinesAreTold_data();
    void lostLinesAreTold();
    void accessibleList();
    void accessibleNames_data();
    void accessibleNames();
    void accessibleItemsOfManyLines();
    void accessibleItemsInAndOutOfView();

private:
    // The spill directory of lostLinesAreTold(), deleted with its contents when the test object
    // goes. A name inside it that is never created serves as the missing directory.
    QTemporaryDir m_dir;
};

void tst_OutputList::initTestCase()
{
    // A failure here makes Qt Test skip all the test functions, so no later test has to check the
    // directory again.
    QVERIFY2(m_dir.isValid(), qPrintable(m_dir.errorString()));
}

void tst_OutputList::exactText_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("ASCII") << u"192.0.2.10[1001]>>ok"_s;
    QTest::newRow("empty") << QString();
    QTest::newRow("accented") << u"192.0.2.10[1001]>>d\u00E9j\u00E0 vu"_s;
    QTest::newRow("emoji") << u"192.0.2.10[1001]>>\U0001F600"_s;
    QTest::newRow("NUL inside") << QString(u"192.0.2.10[1001]>>a\0b"_s);
    QTest::newRow("CR LF") << u"192.0.2.10[1001]>>one\r\ntwo"_s;
    QTest::newRow("lone surrogate") << u"192.0.2.10[1001]>>"_s + QChar(0xDBFF);
    QTest::newRow("longest datagram") << u"192.0.2.10[1001]>>"_s + QString(kMaxPayloadIPv4, u'x');
    QTest::newRow("replacement character") << u"192.0.2.10[1001]>>\uFFFD"_s;
}

void tst_OutputList::exactText()
{
    QFETCH(QString, text);

    OutputList list;
    // With a line ahead of it, the text under test sits at index 1, so a lookup that ignored its
    // index would be caught.
    list.addLine(u"first"_s, LineKind::Received);
    list.addLine(text, LineKind::Received);

    QCOMPARE(list.count(), 2);
    QCOMPARE(list.line(1), text);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&list);
    QVERIFY(accessible);
    QAccessibleInterface* item = accessible->child(1);
    QVERIFY(item);
    // A NUL cannot travel in an accessible name; it goes as its marker.
    QCOMPARE(item->text(QAccessible::Name), QString(text).replace(QChar(0), u"<U+0000>"_s));
}

void tst_OutputList::lineBreaksStayInOneRow()
{
    OutputList list;
    list.addLine(u"192.0.2.10[1001]>>one\ntwo\r\nthree\u2028four"_s, LineKind::Received);
    list.addLine(u"next"_s, LineKind::Received);

    // The first text holds three kinds of line break and still makes one row. CR LF gives two
    // marks, one for each control, while U+2028 is written as a marker in both forms below.
    QCOMPARE(list.count(), 2);
    const QString pictures = u"192.0.2.10[1001]>>one\u240Atwo\u240D\u240Athree<U+2028>four"_s;
    const QString markers = u"192.0.2.10[1001]>>one<U+000A>two<U+000D><U+000A>three<U+2028>four"_s;
    // Which form is used depends on the font, so either is accepted. Only when the list's font
    // lacks the picture for line feed is the marker form demanded.
    const QString shown = list.shownText(0);
    QVERIFY2(shown == pictures || shown == markers, qPrintable(shown));
    // Boxes that all look alike would hide which control arrived.
    if (!QFontMetrics(list.font()).inFontUcs4(0x240A))
        QCOMPARE(shown, markers);
    QCOMPARE(list.shownText(1), u"next"_s);
}

void tst_OutputList::neverTakesFocus()
{
    QWidget form;
    // The list is created between the two boxes, which also puts it between them in the tab order.
    // Tab would land on it if it accepted focus.
    auto* before = new QLineEdit(&form);
    auto* list = new OutputList(&form);
    auto* after = new QLineEdit(&form);
    list->setGeometry(0, 30, 345, 108);
    after->move(0, 150);
    for (int i = 0; i < 50; ++i)
        list->addLine(u"line %1"_s.arg(i), LineKind::Received);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QScrollBar* bar = list->scrollBar();
    QTRY_VERIFY(bar->isVisible());

    QVERIFY(list->isEnabled());
    QVERIFY(!QAccessible::queryAccessibleInterface(list)->state().focusable);
    QVERIFY(!QAccessible::queryAccessibleInterface(bar)->state().focusable);
    before->setFocus();
    QTRY_VERIFY(before->hasFocus());
    const auto onlyTheBoxes = [&] { return before->hasFocus() || after->hasFocus(); };
    // Four steps go round the two boxes twice, so the list's place in the order is passed in
    // either half of the round. The loop below does the same backwards.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(onlyTheBoxes());
    }
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(onlyTheBoxes());
    }
    // Whichever box holds the focus after the key presses must still hold it after the mouse has
    // clicked, dragged and scrolled.
    QWidget* focused = QApplication::focusWidget();
    QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(list->topRow()).center());
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->rect().center());
    dragHandle(bar, true);
    wheel(list, 2);
    // The check after this one matters as much: a list that is no longer following did act on the
    // mouse, so the focus stayed put although the events arrived.
    QCOMPARE(QApplication::focusWidget(), focused);
    // Scrolled, yet still no focus.
    QVERIFY(!list->following());
}

void tst_OutputList::followsNewestLine_data()
{
    QTest::addColumn<int>("lines");

    QTest::newRow("one line") << 1;
    // How many rows fit depends on font and style and is known only once the list exists, so the
    // table holds a code. With 6 whole rows, 0 becomes 6 - 0 = 6 and -1 becomes 6 + 1 = 7, the
    // first count that needs the scroll bar.
    QTest::newRow("as many as the rows wholly in view") << 0;
    QTest::newRow("one more than that") << -1;
    QTest::newRow("30 lines") << 30;
    QTest::newRow("100,000 lines") << 100000;
}

void tst_OutputList::followsNewestLine()
{
    QFETCH(int, lines);

    OutputList list;
    list.resize(345, 108);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // 0 and -1 stand for the rows that fit and one more.
    if (lines <= 0)
        lines = fullRows(list) - lines;
    for (int i = 0; i < lines; ++i)
        list.addLine(u"line %1"_s.arg(i + 1), LineKind::Received);
    QTRY_VERIFY(settled(list));

    QVERIFY(list.following());
    const QRect newest = list.rowRect(lines - 1);
    QVERIFY2(rowsArea(list).contains(newest), qPrintable(u"the newest line is not wholly in view"_s));
    // A point lands on the newest line once a frame has shown it.
    QTRY_COMPARE(list.rowAt(newest.center()), qsizetype(lines - 1));
    const bool overflows = lines > fullRows(list);
    QCOMPARE(list.scrollBar()->isVisible(), overflows);
    QCOMPARE(rowsArea(list).intersects(list.rowRect(0)), !overflows);
    if (overflows)
        QCOMPARE(list.scrollBar()->value(), list.scrollBar()->maximum());

    const QImage image = list.grab().toImage();
    const QColor base = image.pixelColor(rowsArea(list).bottomRight());
    QVERIFY2(hasInk(image, newest, base), "the newest line's row is blank");
}

void tst_OutputList::scrollsBackAndResumes_data()
{
    QTest::addColumn<bool>("byWheel");

    QTest::newRow("mouse wheel") << true;
    QTest::newRow("dragging the scroll bar") << false;
}

void tst_OutputList::scrollsBackAndResumes()
{
    QFETCH(bool, byWheel);

    OutputList list;
    list.resize(345, 108);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    constexpr int kLines = 30;
    for (int i = 0; i < kLines; ++i)
        list.addLine(u"line %1"_s.arg(i + 1), LineKind::Received);
    QTRY_VERIFY(settled(list));
    // Row 0 must be out of view to begin with, or reaching it below would prove nothing about
    // scrolling.
    QVERIFY(!rowsArea(list).intersects(list.rowRect(0)));

    if (byWheel)
        wheel(&list, 15);
    else
        dragHandle(list.scrollBar(), true);
    QTRY_COMPARE(list.topRow(), qsizetype(0));
    QVERIFY(!list.following());
    QVERIFY(rowsArea(list).contains(list.rowRect(0)));

    // A line arriving now moves nothing in view.
    const QRect rows = rowsArea(list);
    // Only the rows are compared, not the scroll bar, whose handle rightly changes when the range
    // grows by one line.
    const QImage before = list.grab(rows).toImage();
    list.addLine(u"arrived while scrolled back"_s, LineKind::Received);
    // Waiting here makes sure the new line has taken effect. Without it, the picture could be
    // compared before the list had any chance to move.
    QTRY_VERIFY(settled(list));
    QCOMPARE(list.topRow(), qsizetype(0));
    QVERIFY(!list.following());
    // Index kLines is the thirty-first line, the one just added.
    QVERIFY(!rows.intersects(list.rowRect(kLines)));
    QCOMPARE(list.grab(rows).toImage(), before);

    // Back at the end, it follows again.
    if (byWheel)
        wheel(&list, -15);
    else
        dragHandle(list.scrollBar(), false);
    QTRY_VERIFY(list.following());
    QVERIFY(rowsArea(list).contains(list.rowRect(kLines)));
    list.addLine(u"newest"_s, LineKind::Received);
    QTRY_VERIFY(settled(list));
    QVERIFY(rowsArea(list).contains(list.rowRect(kLines + 1)));
    QVERIFY(!rowsArea(list).intersects(list.rowRect(0)));
}

// The rows drawn to load fonts ahead go to an image: the list shows none of them, keeps no
// line of them, and draws them only once it is on screen.
void tst_OutputList::primesTextOffScreenOnceShown()
{
    // Never shown, to prove that priming waits for the list to be on screen. It lives as long as
    // the other list does and must still have primed nothing.
    OutputList hidden;
    hidden.resize(345, 108);
    OutputList list;
    list.resize(345, 108);
    PaintWatch watch(&list);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // The first paint has to be over before the reset, or it would be counted against the priming
    // below.
    QTRY_VERIFY(watch.paints > 0);
    watch.reset();
    // Priming goes on while the event loop runs, which this macro keeps turning. Loading fonts can
    // be slow, hence ten seconds rather than the default five.
    QTRY_COMPARE_WITH_TIMEOUT(list.primedRows(), OutputList::kPrimingRows, 10000);
    QCOMPARE(list.count(), qsizetype(0));
    QCOMPARE(watch.paints, 0);
    QCOMPARE(hidden.primedRows(), 0);
    // The scroll bar was drawn off screen too, and is left as it was: hidden, with nothing to
    // scroll.
    QVERIFY(list.scrollBar()->isHidden());
    QCOMPARE(list.scrollBar()->maximum(), 0);
    QCOMPARE(list.scrollBar()->value(), 0);
    // Lines listed afterwards show as ever.
    list.addLine(u"after priming"_s, LineKind::Received);
    QCOMPARE(list.line(0), u"after priming"_s);
    // A paint event over row 0 shows that the list still repaints itself for a new line after
    // priming has finished.
    QTRY_VERIFY(watch.painted.intersects(list.rowRect(0)));
}

void tst_OutputList::primingTextHasManyScripts()
{
    const QString text = wrenlow::Utf8Decoder::decode(wrenlow::primingBytes(1, 4096));
    // Equal first arguments must give equal bytes, and different ones different bytes, so a run
    // can be repeated. The second argument is an upper bound on the size, not a promise of it.
    QCOMPARE(wrenlow::primingBytes(1, 4096), wrenlow::primingBytes(1, 4096));
    QVERIFY(wrenlow::primingBytes(2, 4096) != wrenlow::primingBytes(1, 4096));
    QVERIFY(wrenlow::primingBytes(1, 4096).size() <= 4096);
    QSet<int> scripts;
    bool astral = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t point = text.at(i).unicode();
        // Steps by code point: a surrogate pair is joined and its second half skipped, otherwise
        // each half would be looked up as a character of its own.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size()) {
            point = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            astral = true;
            ++i;
        }
        scripts.insert(QChar::script(point));
    }
    // QChar also reports values such as common and inherited as scripts, and these count towards
    // the 20.
    QVERIFY2(scripts.size() >= 20, qPrintable(QString::number(scripts.size())));
    QVERIFY(astral);
    QVERIFY(text.contains(QChar(0xFFFD)));
    QVERIFY(std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20; }));
}

void tst_OutputList::paintsOnlyRowsInView()
{
    OutputList list;
    list.resize(345, 108);
    PaintWatch watch(&list);
    list.show();
    // Activation can bring a repaint of its own. Waiting for it, and then for a paint, keeps the
    // showing of the window out of what is counted after the reset.
    QVERIFY(QTest::qWaitForWindowActive(&list));
    QTRY_VERIFY(watch.paints > 0);
    watch.reset();

    const int rows = fullRows(list);
    QVERIFY(rows > 1);
    for (int i = 0; i < rows; ++i)
        list.addLine(u"in view %1"_s.arg(i), LineKind::Received);
    for (int i = 0; i < rows; ++i) {
        const QRect row = list.rowRect(i) & list.rect();
        // The whole rectangle of the row must have been painted, not just touched. The region adds
        // up over several paint events, so the rows need not arrive in one.
        QTRY_VERIFY2(watch.painted.intersected(row) == QRegion(row), qPrintable(u"row %1 was not painted"_s.arg(i)));
    }

    // Scrolled back to the top, lines appended below the view cost no painting of rows.
    for (int i = 0; i < 10; ++i)
        list.addLine(u"below %1"_s.arg(i), LineKind::Received);
    QTRY_VERIFY(settled(list));
    watch.reset();
    wheel(&list, 10);
    QTRY_COMPARE(list.topRow(), qsizetype(0));
    const QRect area = rowsArea(list);
    // The scroll to the top repaints the whole view, and that must have happened before the next
    // reset, or it would look like painting caused by the appended lines.
    QTRY_VERIFY(watch.painted.contains(area));
    watch.reset();
    for (int i = 0; i < 10000; ++i)
        list.addLine(u"out of view %1"_s.arg(i), LineKind::Received);
    QCOMPARE(list.count(), rows + 10 + 10000);
    QTRY_VERIFY(settled(list));
    // A paint asked for outside every row comes through with no row beside it.
    const QRect corner(0, 0, 1, 1);
    list.update(corner);
    QTRY_VERIFY(watch.painted.contains(corner.topLeft()));
    QVERIFY2(watch.painted.intersected(area).isEmpty(), "rows in view were painted again");
}

void tst_OutputList::rowsFollowAFontChange()
{
    OutputList list;
    list.resize(345, 216);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.addLine(u"before"_s, LineKind::Received);
    const int rowsBefore = list.visibleRows();
    const int heightBefore = list.rowRect(0).height();
    // The view needs several rows to start with, so that doubling the font can reduce their
    // number.
    QVERIFY(rowsBefore > 2);

    const QFont original = list.font();
    QFont bigger = original;
    // A font set in pixels reports a point size of -1, so this test needs an application font that
    // has a size in points.
    bigger.setPointSizeF(original.pointSizeF() * 2);
    list.setFont(bigger);
    list.addLine(u"after"_s, LineKind::Received);
    // Row geometry is measured once per font: a stale measure would keep the old rows.
    QCOMPARE(list.rowRect(0).height() - heightBefore, QFontMetrics(bigger).height() - QFontMetrics(original).height());
    QVERIFY2(list.visibleRows() < rowsBefore,
             qPrintable(u"%1 rows before, %2 after doubling the font"_s.arg(rowsBefore).arg(list.visibleRows())));
    // QRect::bottom() is inclusive, so the + 1 means that the rows meet with neither a gap nor an
    // overlap.
    QCOMPARE(list.rowRect(1).top(), list.rowRect(0).bottom() + 1);
}

void tst_OutputList::longRowShowsWhatItsStartShows_data()
{
    QTest::addColumn<QString>("pattern");

    QTest::newRow("letters and digits") << u"abcdefghij0123456789"_s;
    QTest::newRow("scripts and combining marks")
        << u"a\u0301\u05D0\u05D1 \u0645\u0631\u062D\u0628\u0627 \u4E2D\u6587 e\u0308\u0323"_s;
    // Emoji take two units each and single letters shift them, so surrogate pairs fall at odd and
    // at even offsets, where a cut by units could split one.
    QTest::newRow("emoji, a pair at every other unit") << u"\U0001F600x\U0001F44D\U0001F3FDy"_s;
    QTest::newRow("controls and direction overrides") << u"\u202Eevil\u0000\t\u2066x\u200B\u2028z"_s;
}

// A row of a line of 1,024 units looks exactly as a row of its first 60 units, as long as those
// are already too wide for the row: however little of a long line is shaped to cut it, the cut
// falls where it would for the whole line.
void tst_OutputList::longRowShowsWhatItsStartShows()
{
    QFETCH(QString, pattern);

    QString line = u"127.0.0.1[1001]>>"_s;
    // Whole patterns are added until there are at least 1,024 units, and the surplus is then cut
    // off, so every row of the table is tested at exactly the same length.
    while (line.size() < 1024)
        line += pattern;
    line.truncate(1024);
    // If the sixtieth unit is the first half of a surrogate pair, 61 are taken. A split pair would
    // draw a different character and make the pictures differ for the wrong reason.
    qsizetype startUnits = 60;
    if (QChar::isHighSurrogate(line.at(startUnits - 1).unicode()))
        ++startUnits;

    OutputList whole;
    OutputList start;
    // Just high enough for one row: the gap above the first row, taken twice, plus the row itself.
    for (OutputList* list : {&whole, &start})
        list->resize(200, 2 * list->rowRect(0).top() + list->rowRect(0).height());
    whole.addLine(line);
    start.addLine(line.left(startUnits));
    const int rowWidth = start.rowRect(0).width();
    // If the shorter text fitted, it would be drawn without an ellipsis, and the pictures would
    // rightly differ.
    QVERIFY2(QFontMetrics(start.font()).horizontalAdvance(start.shownText(0)) > rowWidth,
             "the start of the line must already be too wide for the row");
    const QImage image = whole.grab().toImage();
    QCOMPARE(image, start.grab().toImage());
    // And the row is full: its text, cut with an ellipsis, reaches across most of it.
    const QRect row = whole.rowRect(0) & whole.rect().adjusted(2, 2, -2, -2);
    const QColor base = whole.palette().color(QPalette::Base);
    int inkRight = row.left();
    // Goes through the columns from left to right, so inkRight ends as the last column that holds
    // ink.
    for (int x = row.left(); x <= row.right(); ++x)
        if (hasInk(image, QRect(x, row.top(), 1, row.height()), base))
            inkRight = x;
    // Two equal pictures could both be nearly blank. In a row 190 wide, the ink has to reach
    // beyond 190 * 3 / 5 = 114 pixels from its left edge.
    QVERIFY2(inkRight - row.left() > row.width() * 3 / 5,
             qPrintable(u"the text ends at %1 of a row %2 wide"_s.arg(inkRight - row.left()).arg(row.width())));
}

void tst_OutputList::rowsShowTheirText_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("filled");

    // Three whole rows and half of a fourth; following the newest line, the half row stays
    // blank once the lines fill the view.
    QTest::newRow("fewer lines than rows") << 2 << 2;
    QTest::newRow("as many lines as rows") << 4 << 3;
    QTest::newRow("more lines than rows") << 9 << 3;
}

void tst_OutputList::rowsShowTheirText()
{
    QFETCH(int, lines);
    QFETCH(int, filled);

    OutputList list;
    QPalette palette = list.palette();
    // The list is never shown here, so the test does not rely on which group it is drawn with.
    // Active and inactive text are both blue, and only disabled text is red.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::Text, group == QPalette::Disabled ? Qt::red : Qt::blue);
    }
    list.setPalette(palette);
    const QRect row = list.rowRect(0);
    // The same gap above and below, and three and a half rows between them. visibleRows() counts
    // the half row and gives 4, while fullRows() gives 3.
    list.resize(345, 2 * row.top() + 3 * row.height() + row.height() / 2);
    QCOMPARE(list.visibleRows(), 4);
    for (int i = 0; i < lines; ++i)
        list.addLine(u"WWWWWWWW"_s, LineKind::Received);
    QTRY_VERIFY(settled(list));

    const QImage image = list.grab().toImage();
    const QRect view = rowsArea(list);
    for (int i = 0; i < 4; ++i) {
        // These are fixed places in the view, not rowRect(i), which belongs to a line and moves
        // when the list scrolls. Clipping to the view leaves the lower half out of the fourth
        // place.
        const QRect area = QRect(view.left(), view.top() + i * row.height(), view.width(), row.height()) & view;
        const bool ink = i < filled;
        QVERIFY2(hasInk(image, area, Qt::white) == ink,
                 qPrintable(u"row %1 %2"_s.arg(i).arg(ink ? u"is blank"_s : u"has ink"_s)));
    }
    // Drawn in the text colour, never in the pale one of disabled controls.
    QVERIFY2(pixelsLeaning(image, view, false) > 0, "no text in the text colour");
    // The background is white and the normal text blue, so even one reddish pixel would come from
    // the disabled text colour.
    QCOMPARE(pixelsLeaning(image, view, true), 0);
}

void tst_OutputList::addressStaysFirst_data()
{
    QTest::addColumn<Qt::LayoutDirection>("direction");

    QTest::newRow("left-to-right desktop") << Qt::LeftToRight;
    QTest::newRow("right-to-left desktop") << Qt::RightToLeft;
}

// The address alone in row 0 gives a reference picture, and the rows that go on in Hebrew and
// Arabic must begin with the very same pixels. A row that took its direction from the desktop or
// from its text would put the address elsewhere.
void tst_OutputList::addressStaysFirst()
{
    QFETCH(Qt::LayoutDirection, direction);

    const QString address = u"192.0.2.10[1001]>>"_s;
    // As under a right-to-left language, where text and widgets lay out from the right.
    QGuiApplication::setLayoutDirection(direction);
    // The layout direction belongs to the whole application. The guard resets it even when a
    // failed check returns early, so the following tests are not laid out from the right.
    const auto restore = qScopeGuard([] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
    OutputList list;
    list.resize(345, 108);
    list.addLine(address, LineKind::Received);
    list.addLine(address + u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"_s, LineKind::Received);
    list.addLine(address + u"\u0645\u0631\u062D\u0628\u0627"_s, LineKind::Received);

    const QImage image = list.grab().toImage();
    const int width = list.fontMetrics().horizontalAdvance(address);
    const QRect first = list.rowRect(0);
    // Cut to the width of the address, because what follows it differs from row to row.
    const QImage alone = image.copy(first.left(), first.top(), width, first.height());
    QVERIFY2(hasInk(alone, alone.rect(), alone.pixelColor(0, 0)), "the address is not at the left");
    for (int row = 1; row < 3; ++row) {
        const QRect place = list.rowRect(row);
        QVERIFY2(image.copy(place.left(), place.top(), width, place.height()) == alone,
                 qPrintable(u"row %1 does not start with the address"_s.arg(row)));
    }
}

void tst_OutputList::lostLinesAreTold_data()
{
    QTest::addColumn<bool>("missingDirectory");
    QTest::addColumn<std::uint64_t>("cap");
    QTest::addColumn<int>("lost");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("keptAgain");

    // The wording of a system error depends on platform and language, so it is taken from the C
    // library instead of being written out.
    const QString missing = QString::fromLocal8Bit(std::strerror(ENOENT));
    QTest::newRow("spill directory missing, one line lost")
        << true << LineStore::kDefaultSpillCap << 1 << missing << u"Lines are kept again; 1 line was lost"_s;
    // With a cap of 0 not even the first line can be spilled. The count of 1,234 also shows the
    // plural and the digit grouping, where the row above has the singular.
    QTest::newRow("temporary file at its cap, many lines lost")
        << false << std::uint64_t{0} << 1234 << wrenlow::spillCapText(0)
        << u"Lines are kept again; 1,234 lines were lost"_s;
}

// A line that cannot be kept gives no exception and no row of its own: the first one brings a
// row that says why, the rest are only counted, and the next line kept comes after a row that
// says how many were lost.
void tst_OutputList::lostLinesAreTold()
{
    QFETCH(bool, missingDirectory);
    QFETCH(std::uint64_t, cap);
    QFETCH(int, lost);
    QFETCH(QString, reason);
    QFETCH(QString, keptAgain);

    OutputList list;
    // With no memory budget each line has to go to the spill file at once, so a directory or cap
    // that fails loses the line instead of leaving it in memory.
    list.setRamBudget(0);
    list.setSpillDirectory(missingDirectory ? m_dir.filePath(u"missing"_s) : m_dir.path());
    list.setSpillCap(cap);
    for (int i = 0; i < lost; ++i)
        list.addLine(u"kept nowhere %1"_s.arg(i), LineKind::Received);
    QCOMPARE(list.lostLines(), std::uint64_t(lost));
    // However many lines are lost, one row reports it. The 1,234 losses of the second table row
    // must not add 1,234 rows.
    QCOMPARE(list.count(), 1);
    QCOMPARE(list.line(0), wrenlow::linesNotKeptText(reason));
    QVERIFY2(list.line(0).contains(reason), qPrintable(list.line(0)));
    QCOMPARE(QAccessible::queryAccessibleInterface(&list)->childCount(), 1);

    // Directory and cap are both set to working values, since each table row breaks only one of
    // them.
    list.setSpillDirectory(m_dir.path());
    list.setSpillCap(LineStore::kDefaultSpillCap);
    list.addLine(u"kept"_s, LineKind::Received);
    list.addLine(u"kept too"_s, LineKind::Sent);
    // The count starts again from zero once it has been reported, so the next failure will not
    // include lines already told.
    QCOMPARE(list.lostLines(), std::uint64_t{0});
    // Four rows: the report of the failure, the report that lines are kept again, and the two kept
    // lines. The reports are ordinary rows, so they shift the index of what follows.
    QCOMPARE(list.count(), 4);
    QCOMPARE(list.line(1), keptAgain);
    QCOMPARE(list.line(2), u"kept"_s);
    QCOMPARE(list.line(3), u"kept too"_s);
    // The store's own reports are error lines; the lines keep their kinds.
    QCOMPARE(list.kind(0), LineKind::Error);
    QCOMPARE(list.kind(1), LineKind::Error);
    QCOMPARE(list.kind(2), LineKind::Received);
    QCOMPARE(list.kind(3), LineKind::Sent);
    QCOMPARE(QAccessible::queryAccessibleInterface(&list)->childCount(), 4);
}

void tst_OutputList::accessibleList()
{
    OutputList list;
    list.setAccessibleName(u"Output"_s);
    // The list holds a line with a break in it and an empty one, since both must stay one item
    // each.
    const QStringList lines = {u"one"_s, u"two\nlines"_s, QString()};
    for (const QString& line : lines)
        list.addLine(line, LineKind::Received);

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&list);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::List);
    QCOMPARE(accessible->text(QAccessible::Name), u"Output"_s);
    QVERIFY(!accessible->state().focusable);
    QCOMPARE(accessible->childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* item = accessible->child(i);
        QVERIFY(item);
        QCOMPARE(item->role(), QAccessible::ListItem);
        QCOMPARE(item->text(QAccessible::Name), lines[i]);
        QCOMPARE(item->parent(), accessible);
        QCOMPARE(accessible->indexOfChild(item), i);
        // Asking again must give the same interface object, not an equal one, because clients hold
        // on to these pointers.
        QCOMPARE(accessible->child(i), item);
    }
    // Indexes just outside the range give null, and something that is not an item gives -1.
    QVERIFY(!accessible->child(-1));
    QVERIFY(!accessible->child(3));
    QCOMPARE(accessible->indexOfChild(accessible), -1);
}

void tst_OutputList::accessibleItemsOfManyLines()
{
    OutputList list;
    const int lines = 5000;
    for (int i = 0; i < lines; ++i)
        list.addLine(u"line %1"_s.arg(i), LineKind::Received);

    // The children are the rows in view, however many lines there are, wherever the view is.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&list);
    QVERIFY(list.visibleRows() > 1);
    QTRY_VERIFY(settled(list));
    const int end = list.scrollBar()->maximum();
    for (const int top : {end, 0, 2345, end}) {
        list.scrollBar()->setValue(top);
        QCOMPARE(list.topRow(), qsizetype(top));
        // At the end the row cut off at the bottom is none: there is no line for it.
        const int inView = int(std::min<qsizetype>(list.visibleRows(), lines - top));
        QCOMPARE(accessible->childCount(), inView);
        QVERIFY(!accessible->child(inView));
        for (int i = 0; i < inView; ++i) {
            QAccessibleInterface* item = accessible->child(i);
            QVERIFY2(item && item->text(QAccessible::Name) == u"line %1"_s.arg(top + i),
                     qPrintable(u"item %1 from row %2"_s.arg(i).arg(top)));
            QCOMPARE(accessible->indexOfChild(item), i);
            QCOMPARE(item->parent(), accessible);
        }
    }
}

void tst_OutputList::accessibleItemsInAndOutOfView()
{
    // In a window, as the program holds it, so that the scroll bar has somewhere to hang.
    QWidget window;
    window.resize(361, 124);
    auto& list = *new OutputList(&window);
    list.setGeometry(8, 8, 345, 108);
    const int lines = list.visibleRows() + 5;
    for (int i = 0; i < lines; ++i)
        list.addLine(u"line %1"_s.arg(i), LineKind::Received);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(settled(list));

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&list);
    // Following: the children are the rows in view, the newest last; the first line is none.
    const int inView = int(std::min<qsizetype>(list.visibleRows(), lines - list.topRow()));
    QCOMPARE(accessible->childCount(), inView);
    QVERIFY(!accessible->child(inView));
    QAccessibleInterface* newest = accessible->child(inView - 1);
    QCOMPARE(newest->text(QAccessible::Name), u"line %1"_s.arg(lines - 1));
    QVERIFY(!newest->state().offscreen);
    QVERIFY(!newest->rect().isEmpty());
    QVERIFY(accessible->rect().contains(newest->rect()));
    QCOMPARE(accessible->child(0)->text(QAccessible::Name), u"line %1"_s.arg(lines - inView));

    const QPoint inRow = list.mapToGlobal(list.rowRect(lines - 2).center());
    QCOMPARE(accessible->childAt(inRow.x(), inRow.y()), accessible->child(inView - 2));
    const QPoint outside = list.mapToGlobal(QPoint(-5, -5));
    QVERIFY(!accessible->childAt(outside.x(), outside.y()));

    // The scroll bar hangs beside the list, in its window, and scrolling by it brings the
    // first line into view: it becomes the first child, and the newest is a child no more.
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(list.scrollBar());
    QVERIFY(bar);
    QCOMPARE(bar->role(), QAccessible::ScrollBar);
    QCOMPARE(accessible->indexOfChild(bar), -1);
    QAccessibleInterface* windowAccessible = QAccessible::queryAccessibleInterface(&window);
    QCOMPARE(bar->parent(), windowAccessible);
    QCOMPARE(windowAccessible->child(windowAccessible->indexOfChild(bar)), bar);
    QVERIFY(list.scrollBar()->isVisible());
    QVERIFY(accessible->rect().contains(bar->rect()));
    QVERIFY(bar->valueInterface());
    bar->valueInterface()->setCurrentValue(0);
    QCOMPARE(list.topRow(), qsizetype(0));
    QAccessibleInterface* first = accessible->child(0);
    QCOMPARE(first->text(QAccessible::Name), u"line 0"_s);
    QVERIFY(!first->state().offscreen);
    QVERIFY(newest->state().offscreen);
    QVERIFY(newest->rect().isEmpty());
    QCOMPARE(accessible->indexOfChild(newest), -1);
    QCOMPARE(accessible->childCount(), list.visibleRows());
}

void tst_OutputList::toolTipGoesWhenItsRowMoves()
{
    OutputList list;
    list.resize(345, 108);
    for (int i = 0; i < 30; ++i)
        list.addLine(u"line %1"_s.arg(i + 1), LineKind::Received);
    list.show();
    QVERIFY(QTest::qWaitForWindowActive(&list));
    QTRY_VERIFY(settled(list));
    // Points at the second row in view, wherever the list is scrolled to. The help event is sent
    // directly, which avoids the delay before a real tool tip.
    auto hover = [&list] {
        const QPoint at = list.rowRect(list.topRow() + 1).center();
        QTest::mouseMove(&list, at);
        QHelpEvent help(QEvent::ToolTip, at, list.mapToGlobal(at));
        QApplication::sendEvent(&list, &help);
    };

    // Scrolled back, a new line moves no row: the tooltip stays with its row.
    wheel(&list, 15);
    QTRY_COMPARE(list.topRow(), qsizetype(0));
    hover();
    QTRY_VERIFY(QToolTip::isVisible());
    list.addLine(u"arrived"_s, LineKind::Received);
    QTRY_VERIFY(settled(list));
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText().section(u'\n', 1), u"line 2"_s);

    // Following, a new line moves every row: the tooltip would name the wrong one.
    wheel(&list, -15);
    QTRY_VERIFY(list.following());
    hover();
    QTRY_VERIFY(QToolTip::isVisible());
    list.addLine(u"newest"_s, LineKind::Received);
    // Hidden at the list's next frame (the toolkit fades it out a little later); left alone,
    // a tooltip stays for ten seconds, twice this wait.
    QTRY_VERIFY(!QToolTip::isVisible());
}

// The formula the contrast checks judge by, against the guidelines' own worked figures.
void tst_OutputList::contrastOracle_data()
{
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("ratio");
    // The largest possible ratio: (1 + 0.05) / (0 + 0.05) = 21.
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("white on black") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
    QTest::newRow("a colour on itself") << QColor(0x12, 0x80, 0xC4) << QColor(0x12, 0x80, 0xC4) << 1.0;
    QTest::newRow("#767676 on white, just readable") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
    QTest::newRow("#777777 on white, just not") << QColor(0x77, 0x77, 0x77) << QColor(Qt::white) << 4.48;
}

void tst_OutputList::contrastOracle()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);
    const double measured = contrastRatio(a, b);
    // The expected figures have two decimals, so the tolerance is half a unit of the last one.
    QVERIFY2(std::abs(measured - ratio) < 0.005, qPrintable(QString::number(measured, 'f', 4)));
    // The last two rows of the table lie just on either side of the readable limit. This makes
    // sure the constant itself falls between 4.48 and 4.54.
    QCOMPARE(measured >= wrenlow::test::kReadableContrast, ratio >= wrenlow::test::kReadableContrast);
}

void tst_OutputList::rowContrast_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<LineKind>("kind");
    QTest::addColumn<QString>("text");

    const QString words = u"Nobody receives at 192.0.2.20[1001]: [|] 1234567890"_s;
    // Markers only: the pictures or plain markers of controls, direction and zero-width marks.
    const QString markers = u"\u0007\t\n\u202E\u200B\u0007\t\n\u202E\u200B"_s;
    for (const bool dark : {false, true}) {
        const char* palette = dark ? "dark palette" : "default palette";
        QTest::addRow("%s, received line", palette) << dark << LineKind::Received << words;
        QTest::addRow("%s, error line", palette) << dark << LineKind::Error << words;
        QTest::addRow("%s, received markers", palette) << dark << LineKind::Received << markers;
        QTest::addRow("%s, error markers", palette) << dark << LineKind::Error << markers;
    }
}

void tst_OutputList::rowContrast()
{
    QFETCH(bool, dark);
    QFETCH(LineKind, kind);
    QFETCH(QString, text);

    OutputList list;
    list.setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
    list.resize(345, 108);
    // The reference row: an ordinary received line in the same picture, whose ink the row under
    // test is compared with.
    list.addLine(u"192.0.2.10[1001]>>received 1234567890 [|]"_s, LineKind::Received);
    list.addLine(text, kind);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QTRY_VERIFY(settled(list));

    const QImage image = list.grab().toImage();
    // Clipped to the rows' area, so that no pixel of the frame or the scroll bar can be taken for
    // ink or background.
    const QRect row = list.rowRect(1) & rowsArea(list);
    const QColor background = commonest(image, row);
    const QColor ink = strongestInk(image, row, background);
    const double ratio = contrastRatio(ink, background);
    QVERIFY2(ratio >= wrenlow::test::kReadableContrast,
             qPrintable(u"ink %1 on %2: %3:1"_s.arg(ink.name(), background.name()).arg(ratio, 0, 'f', 2)));

    // An error line looks unlike a received one at a glance.
    const QRect received = list.rowRect(0) & rowsArea(list);
    const QColor usual = strongestInk(image, received, commonest(image, received));
    // The largest difference in any one channel. A dark red of (192, 0, 0) beside black gives 192,
    // even though the other two channels agree.
    const int apart = std::max({std::abs(ink.red() - usual.red()), std::abs(ink.green() - usual.green()),
                                std::abs(ink.blue() - usual.blue())});
    // Three cases: an error line must differ by at least 64; received markers may differ a little,
    // because other shapes leave other strongest pixels; and plain received words must match the
    // reference exactly.
    if (kind == LineKind::Error)
        QVERIFY2(apart >= 64, qPrintable(u"error ink %1, received ink %2"_s.arg(ink.name(), usual.name())));
    else if (!text.startsWith(u"Nobody"_s))
        QVERIFY2(apart < 64, qPrintable(u"marker ink %1, received ink %2"_s.arg(ink.name(), usual.name())));
    else
        QCOMPARE(ink, usual);
}

void tst_OutputList::scrollBarContrast_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("pressed");
    // The list is painted in the opposite palette first and then changed, which finds colours that
    // were kept from before the change.
    QTest::addColumn<bool>("switched");

    for (const bool dark : {false, true}) {
        const char* palette = dark ? "dark palette" : "default palette";
        QTest::addRow("%s, at rest", palette) << dark << false << false;
        QTest::addRow("%s, thumb held", palette) << dark << true << false;
        QTest::addRow("%s, after the other one was shown", palette) << dark << false << true;
    }
}

// The thumb must stand out from its track, 3:1, so that a drag starts on it and not on the
// track, which pages instead.
void tst_OutputList::scrollBarContrast()
{
    QFETCH(bool, dark);
    QFETCH(bool, pressed);
    QFETCH(bool, switched);

    const auto paletteOf = [](bool darkOne) {
        return darkOne ? darkPalette() : QApplication::style()->standardPalette();
    };
    OutputList list;
    list.setPalette(paletteOf(switched ? !dark : dark));
    list.resize(345, 216);
    for (int i = 0; i < 40; ++i)
        list.addLine(u"192.0.2.10[1001]>>line %1"_s.arg(i), LineKind::Received);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QTRY_VERIFY(settled(list));
    if (switched) {
        // Painted once in the other palette first: what the bar worked out for it must go.
        list.grab();
        list.setPalette(paletteOf(dark));
    }

    QScrollBar* bar = list.scrollBar();
    QVERIFY(bar->isVisible());
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    // The groove depends on the bar's size and orientation, not on its value, so this option can
    // do without the range that sliderHandle() fills in.
    const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
    const QRect thumb = sliderHandle(bar);
    if (pressed)
        QTest::mousePress(bar, Qt::LeftButton, {}, thumb.center());
    // Releases the button even when a check below fails and returns early, so no later test starts
    // with the mouse still held down.
    const auto release = qScopeGuard([&] {
        if (pressed)
            QTest::mouseRelease(bar, Qt::LeftButton, {}, thumb.center());
    });
    // Confirms that the press landed on the thumb. On the track it would have paged, and the
    // colours below would be those of a thumb at rest.
    QCOMPARE(bar->isSliderDown(), pressed);

    // In the list's own picture, where its rows are painted too.
    const QImage image = list.grab().toImage();
    // Groove and thumb are measured from the bar's corner, while the picture is of the whole list,
    // so both areas are moved by this offset.
    const QPoint at = bar->geometry().topLeft();
    const QRect above(groove.left(), groove.top(), groove.width(), thumb.top() - groove.top());
    const QRect below(groove.left(), thumb.bottom() + 1, groove.width(), groove.bottom() - thumb.bottom());
    // The thumb may touch either end, so the longer stretch of track is used. A groove from 0 to
    // 199 with its thumb at 150 to 199 leaves 150 pixels above and none below. Two pixels are
    // taken off each side to keep borders out of the sample.
    const QRect track = (above.height() >= below.height() ? above : below).adjusted(2, 2, -2, -2);
    QVERIFY2(track.height() >= 8, "the thumb fills its groove: no track to see");
    const QColor thumbColour = commonest(image, thumb.adjusted(2, 2, -2, -2).translated(at));
    const QColor trackColour = commonest(image, track.translated(at));
    const double ratio = contrastRatio(thumbColour, trackColour);
    QVERIFY2(
        ratio >= wrenlow::test::kControlPartContrast,
        qPrintable(u"thumb %1 on track %2: %3:1"_s.arg(thumbColour.name(), trackColour.name()).arg(ratio, 0, 'f', 2)));
}

void tst_OutputList::toolTip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hoverNewest");

    const QString address = u"192.0.2.10[1001]>>"_s;
    QTest::newRow("long line") << address + QString(9000, u'x') << true;
    QTest::newRow("control characters") << address + u"one\ntwo\tthree\u202Efour"_s << true;
    QTest::newRow("markup shows as typed") << address + u"<b>bold</b> &amp; <br>"_s << true;
    // Only two lines are listed, so the place of a fourth row is blank and must bring up no tool
    // tip.
    QTest::newRow("below the last line") << address + u"only"_s << false;
}

void tst_OutputList::toolTip()
{
    QFETCH(QString, text);
    QFETCH(bool, hoverNewest);

    OutputList list;
    list.resize(345, 108);
    list.addLine(u"first"_s, LineKind::Received);
    list.addLine(text, LineKind::Received);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QTRY_VERIFY(settled(list));
    // The tool tip is one for the whole application, so one left by an earlier row has to be gone
    // before this one can prove anything.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());

    const QPoint at = hoverNewest ? list.rowRect(1).center() : list.rowRect(3).center();
    QHelpEvent help(QEvent::ToolTip, at, list.mapToGlobal(at));
    QApplication::sendEvent(&list, &help);
    if (!hoverNewest) {
        // No waiting is needed: the event has been handled by the time sendEvent() returns.
        QVERIFY(!QToolTip::isVisible());
        return;
    }
    QTRY_VERIFY(QToolTip::isVisible());
    // The tool tip holds rich text, so it is turned back into plain text before comparing. Markup
    // in a line survives this only if it was escaped on the way in.
    const QString shown = QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText();
    QCOMPARE(shown, list.wholeText(1));

    // First when the line was listed, then the text, wrapped and bounded by the screen: the row
    // itself cuts it, the tooltip only where the screen ends.
    QStringList lines = shown.split(u'\n');
    QCOMPARE(lines.takeFirst(), wrenlow::listedTimeText(list.time(1)));
    QString left;
    // A last line that starts with an ellipsis is the note on how much was cut. It is taken off,
    // so that what remains is the line's own text.
    if (lines.last().startsWith(u'\u2026'))
        left = lines.takeLast();
    const QString joined = lines.join(QString());
    const bool cut = !left.isEmpty();
    // Of the texts in the table only the long one passes 2,000 characters. It has 18 + 9,000 =
    // 9,018, so if 4,000 of them were shown, the note would have to read 5,018 more.
    QCOMPARE(cut, text.size() > 2000);
    if (cut) {
        // Every character is one unit here, and shows as itself.
        QCOMPARE(
            left,
            u"\u2026 %1 more characters"_s.arg(wrenlow::groupedNumber(std::uint64_t(text.size() - joined.size()))));
        QCOMPARE(joined, text.left(joined.size()));
    } else {
        // The same markers as the row shows.
        QCOMPARE(joined, list.shownText(1));
    }
    QVERIFY(joined.startsWith(u"192.0.2.10[1001]>>"_s));
    QVERIFY(!joined.contains(u'\n'));
    // Beyond this width the text must already have been wrapped, so no single line may exceed it.
    for (const QString& line : std::as_const(lines))
        QVERIFY(line.size() <= wrenlow::kWholeTextColumns);
    if (text.contains(u"<b>"_s))
        QVERIFY(joined.contains(u"<b>bold</b> &amp; <br>"_s));
}

void tst_OutputList::hostileToolTipsFitTheScreen_data()
{
    QTest::addColumn<QByteArray>("datagram");

    const auto repeated = [](const QByteArray& piece) {
        QByteArray bytes;
        while (bytes.size() + piece.size() <= qsizetype(kMaxPayloadIPv4))
            bytes += piece;
        return bytes;
    };
    QTest::newRow("zero-width spaces") << repeated("\xe2\x80\x8b");
    QTest::newRow("punctuation") << repeated(",.;:!?-").left(60000);
    QTest::newRow("control characters") << repeated("\x01\x02\x1b\x7f\t\n");
    QTest::newRow("combining marks") << QByteArray("a") + repeated("\xcc\x81");
    QTest::newRow("wide characters") << repeated("\xe4\xb8\x80");
    QTest::newRow("emoji") << repeated("\xf0\x9f\x98\x80");
    QTest::newRow("broken UTF-8") << repeated("\xff");
    QTest::newRow("right-to-left override") << repeated("\xe2\x80\xae\xd7\xa9");
}

// The largest datagrams of text that lays out badly: the tool tip stays on the row's screen,
// whole, and begins with the time and the line's start, the sender. The suite runs this on
// the default screen and on a small one at the scales 1 and 2.
void tst_OutputList::hostileToolTipsFitTheScreen()
{
    QFETCH(QByteArray, datagram);

    QWidget window;
    auto& list = *new OutputList(&window);
    list.setGeometry(8, 8, 345, 108);
    window.resize(361, 124);
    const QString sender = u"192.0.2.10[1001]>>"_s;
    list.addReceivedLine(sender, datagram, wrenlow::LineClock::now());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());

    const QPoint at = list.rowRect(0).center();
    QHelpEvent help(QEvent::ToolTip, at, list.mapToGlobal(at));
    QApplication::sendEvent(&list, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    const QWidget* tip = nullptr;
    for (const QWidget* top : QApplication::topLevelWidgets()) {
        if (top->inherits("QTipLabel") && top->isVisible())
            tip = top;
    }
    QVERIFY(tip);
    const QRect screen = list.screen()->geometry();
    QVERIFY2(screen.contains(tip->frameGeometry()),
             qPrintable(u"a tip at %1,%2 %3x%4 on a screen of %5x%6"_s.arg(tip->x())
                            .arg(tip->y())
                            .arg(tip->width())
                            .arg(tip->height())
                            .arg(screen.width())
                            .arg(screen.height())));
    const QStringList lines = QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText().split(u'\n');
    QVERIFY(lines.size() >= 3);
    QCOMPARE(lines.at(0), wrenlow::listedTimeText(list.time(0)) + u", "_s + wrenlow::byteCountText(datagram.size()));
    QVERIFY2(lines.at(1).startsWith(sender), qPrintable(lines.at(1)));
    // Cut where the screen ends, saying how much is left out.
    QVERIFY(std::any_of(lines.cbegin(), lines.cend(), [](const QString& line) {
        return line.startsWith(u"\u2026 "_s) && line.endsWith(u" more characters"_s);
    }));
    // Where the text does not show the bytes, their dump begins at offset 0, in rows of 16
    // bytes, or of 8 where 16 would not fit across the screen.
    if (!wrenlow::textShowsBytes(wrenlow::Utf8Decoder::decode(datagram), datagram)) {
        const auto first = std::find_if(lines.cbegin(), lines.cend(),
                                        [](const QString& line) { return line.startsWith(u"0000  "_s); });
        QVERIFY2(first != lines.cend(), qPrintable(lines.join(u'\n')));
        QVERIFY2(first->startsWith(u"0000  "_s + QString::fromLatin1(datagram.left(1).toHex())), qPrintable(*first));
        QVERIFY2(first + 1 != lines.cend()
                     && ((first + 1)->startsWith(u"0010  "_s) || (first + 1)->startsWith(u"0008  "_s)),
                 qPrintable(lines.join(u'\n')));
    }
    QToolTip::hideText();
}

// The moment in the tool tip, in the local time zone (a fixed one here, half an hour off the
// hour, so that an hour-only offset would show): the time alone on its day, else the date too.
void tst_OutputList::listedTime_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<qint64>("nowMs");
    QTest::addColumn<QString>("shown");

    // 2026-12-25 08:33:17.412 UTC is 14:03:17.412 at UTC+5:30.
    const qint64 at = 1798187597412;
    // One hour later is 15:03 on the same local day, so the date is left out.
    QTest::newRow("today") << at << at + 3600000 << u"14:03:17.412"_s;
    QTest::newRow("yesterday") << at << at + 86400000 << u"2026-12-25 14:03:17.412"_s;
    // 18:29:59.999 UTC is the last millisecond of the local day, 18:30 the first of the next.
    QTest::newRow("last millisecond of the day") << qint64(1798223399999) << qint64(1798223399999) << u"23:59:59.999"_s;
    QTest::newRow("a moment later, the next day")
        << qint64(1798223399999) << qint64(1798223400000) << u"2026-12-25 23:59:59.999"_s;
    // The zone shifts even the epoch itself to half past five, and as its day is not that of the
    // reference moment, the date is shown.
    QTest::newRow("the Unix epoch") << qint64(0) << at << u"1970-01-01 05:30:00.000"_s;
}

void tst_OutputList::listedTime()
{
    QFETCH(qint64, ms);
    QFETCH(qint64, nowMs);
    QFETCH(QString, shown);

    const wrenlow::test::FixedTimeZone zone("XST-5:30");
    const wrenlow::LineTime at{std::chrono::milliseconds(ms)};
    QCOMPARE(wrenlow::listedTimeText(at, QDateTime::fromMSecsSinceEpoch(nowMs)), shown);

    // Through a row: its tool tip and its accessible description begin with it.
    OutputList list;
    list.resize(345, 108);
    list.addReceivedLine(u"192.0.2.10[1001]>>"_s, "ok", at);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // With the datagram's length.
    const QString today = wrenlow::listedTimeText(at) + u", 2 bytes"_s;
    QCOMPARE(list.wholeText(0).section(u'\n', 0, 0), today);
    QCOMPARE(QAccessible::queryAccessibleInterface(&list)->child(0)->text(QAccessible::Description), today);
}

void tst_OutputList::accessibleNames_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name");

    QTest::newRow("NUL inside") << QString(u"a\0b"_s) << u"a<U+0000>b"_s;
    // A NUL at the start or end must be marked like one in the middle and not be trimmed away.
    QTest::newRow("NUL at both ends") << QString(u"\0x\0"_s) << u"<U+0000>x<U+0000>"_s;
    QTest::newRow("only NULs") << QString(u"\0\0"_s) << u"<U+0000><U+0000>"_s;
    // Only NUL is replaced in a name. Other controls, which a row would show as markers, stay as
    // they came.
    QTest::newRow("other controls stay exact") << u"a\nb\tc\x7f\u202e"_s << u"a\nb\tc\x7f\u202e"_s;
    QTest::newRow("lone surrogate stays exact") << (u"x"_s + QChar(0xD800)) << (u"x"_s + QChar(0xD800));
    // The mapping is one way: a line that spells out the marker gets the same name as one with a
    // real NUL, so the exact text has to be read from line().
    QTest::newRow("the marker's own text") << u"<U+0000>"_s << u"<U+0000>"_s;
}

void tst_OutputList::accessibleNames()
{
    QFETCH(QString, line);
    QFETCH(QString, name);

    OutputList list;
    list.addLine(line, LineKind::Received);
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(&list)->child(0);
    QVERIFY(item);
    QCOMPARE(item->text(QAccessible::Name), name);
    // The replacement concerns the accessible name alone, and the stored line keeps its NULs.
    QCOMPARE(list.line(0), line);
}

// Makes the QApplication that widgets need and runs the slots. The class with Q_OBJECT is defined
// in a source file, so its generated moc code has to be included after it.
QTEST_MAIN(tst_OutputList)
#include "tst_outputlist.moc"
