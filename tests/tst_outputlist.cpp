// SPDX-License-Identifier: MIT
#include "Failure.h"
#include "LineStore.h"
#include "ListText.h"
#include "OutputList.h"

#include <QAccessible>
#include <QImage>
#include <QLineEdit>
#include <QPaintEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;
using wrenlow::Failure;
using wrenlow::LineStore;
using wrenlow::OutputList;

namespace {

// Collects the paint events a widget receives and the area they cover.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }

    int paints = 0;
    QRegion painted;

    void reset()
    {
        paints = 0;
        painted = QRegion();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }
};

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
            const int lead = red ? c.red() - c.blue() : c.blue() - c.red();
            if (lead > 96)
                ++found;
        }
    }
    return found;
}

} // namespace

class tst_OutputList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void exactText_data();
    void exactText();
    void lineBreaksStayInOneRow();
    void cannotBeFocusedOrScrolled();
    void paintsOnlyRowsInView();
    void rowsFollowAFontChange();
    void longRowShowsWhatItsStartShows_data();
    void longRowShowsWhatItsStartShows();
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
    QTemporaryDir m_dir;
};

void tst_OutputList::initTestCase()
{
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
    QTest::newRow("longest datagram") << u"192.0.2.10[1001]>>"_s + QString(65507, u'x');
    QTest::newRow("replacement character") << u"192.0.2.10[1001]>>\uFFFD"_s;
}

void tst_OutputList::exactText()
{
    QFETCH(QString, text);

    OutputList list;
    list.addLine(u"first"_s);
    list.addLine(text);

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
    list.addLine(u"192.0.2.10[1001]>>one\ntwo\r\nthree\u2028four"_s);
    list.addLine(u"next"_s);

    QCOMPARE(list.count(), 2);
    const QString pictures = u"192.0.2.10[1001]>>one\u240Atwo\u240D\u240Athree<U+2028>four"_s;
    const QString markers = u"192.0.2.10[1001]>>one<U+000A>two<U+000D><U+000A>three<U+2028>four"_s;
    const QString shown = list.shownText(0);
    QVERIFY2(shown == pictures || shown == markers, qPrintable(shown));
    // Boxes that all look alike would hide which control arrived.
    if (!QFontMetrics(list.font()).inFontUcs4(0x240A))
        QCOMPARE(shown, markers);
    QCOMPARE(list.shownText(1), u"next"_s);
}

void tst_OutputList::cannotBeFocusedOrScrolled()
{
    QWidget form;
    auto* before = new QLineEdit(&form);
    auto* list = new OutputList(&form);
    auto* after = new QLineEdit(&form);
    list->setGeometry(0, 30, 345, 108);
    after->move(0, 150);
    for (int i = 0; i < 50; ++i)
        list->addLine(u"line %1"_s.arg(i));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QVERIFY(!list->isEnabled());
    QVERIFY(list->findChildren<QScrollBar*>().isEmpty());

    before->setFocus();
    QTRY_VERIFY(before->hasFocus());
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(!list->hasFocus());
    }
    QTest::mouseClick(list, Qt::LeftButton, {}, list->rect().center());
    list->setFocus();
    QVERIFY(!list->hasFocus());
    QVERIFY(before->hasFocus() || after->hasFocus());
}

void tst_OutputList::paintsOnlyRowsInView()
{
    OutputList list;
    list.resize(345, 108);
    PaintWatch watch(&list);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QTRY_VERIFY(watch.paints > 0);
    watch.reset();

    const int rows = list.visibleRows();
    QVERIFY(rows > 1);
    for (int i = 0; i < rows; ++i)
        list.addLine(u"in view %1"_s.arg(i));
    for (int i = 0; i < rows; ++i) {
        const QRect row = list.rowRect(i) & list.rect();
        QTRY_VERIFY2(watch.painted.intersected(row) == QRegion(row),
                     qPrintable(u"row %1 was not painted"_s.arg(i)));
    }

    watch.reset();
    for (int i = 0; i < 10000; ++i)
        list.addLine(u"out of view %1"_s.arg(i));
    QCOMPARE(list.count(), rows + 10000);
    // A paint asked for outside every row comes through alone: nothing else was pending.
    const QRect corner(0, 0, 1, 1);
    list.update(corner);
    QTRY_VERIFY(watch.paints > 0);
    QCOMPARE(watch.painted, QRegion(corner));
}

void tst_OutputList::rowsFollowAFontChange()
{
    OutputList list;
    list.resize(345, 216);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.addLine(u"before"_s);
    const int rowsBefore = list.visibleRows();
    const int heightBefore = list.rowRect(0).height();
    QVERIFY(rowsBefore > 2);

    const QFont original = list.font();
    QFont bigger = original;
    bigger.setPointSizeF(original.pointSizeF() * 2);
    list.setFont(bigger);
    list.addLine(u"after"_s);
    // Row geometry is measured once per font: a stale measure would keep the old rows.
    QCOMPARE(list.rowRect(0).height() - heightBefore,
             QFontMetrics(bigger).height() - QFontMetrics(original).height());
    QVERIFY2(list.visibleRows() < rowsBefore,
             qPrintable(u"%1 rows before, %2 after doubling the font"_s.arg(rowsBefore).arg(list.visibleRows())));
    QCOMPARE(list.rowRect(1).top(), list.rowRect(0).bottom() + 1);
}

void tst_OutputList::longRowShowsWhatItsStartShows_data()
{
    QTest::addColumn<QString>("pattern");

    QTest::newRow("letters and digits") << u"abcdefghij0123456789"_s;
    QTest::newRow("scripts and combining marks") << u"a\u0301\u05D0\u05D1 \u0645\u0631\u062D\u0628\u0627 \u4E2D\u6587 e\u0308\u0323"_s;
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
    while (line.size() < 1024)
        line += pattern;
    line.truncate(1024);
    qsizetype startUnits = 60;
    if (QChar::isHighSurrogate(line.at(startUnits - 1).unicode()))
        ++startUnits;

    OutputList whole;
    OutputList start;
    for (OutputList* list : {&whole, &start})
        list->resize(200, 2 * list->rowRect(0).top() + list->rowRect(0).height());
    whole.addLine(line);
    start.addLine(line.left(startUnits));
    const int rowWidth = start.rowRect(0).width();
    QVERIFY2(QFontMetrics(start.font()).horizontalAdvance(start.shownText(0)) > rowWidth,
             "the start of the line must already be too wide for the row");
    const QImage image = whole.grab().toImage();
    QCOMPARE(image, start.grab().toImage());
    // And the row is full: its text, cut with an ellipsis, reaches across most of it.
    const QRect row = whole.rowRect(0) & whole.rect().adjusted(2, 2, -2, -2);
    const QColor base = whole.palette().color(QPalette::Base);
    int inkRight = row.left();
    for (int x = row.left(); x <= row.right(); ++x)
        if (hasInk(image, QRect(x, row.top(), 1, row.height()), base))
            inkRight = x;
    QVERIFY2(inkRight - row.left() > row.width() * 3 / 5,
             qPrintable(u"the text ends at %1 of a row %2 wide"_s.arg(inkRight - row.left()).arg(row.width())));
}

void tst_OutputList::rowsShowTheirText_data()
{
    QTest::addColumn<int>("lines");

    QTest::newRow("fewer lines than rows") << 2;
    QTest::newRow("as many lines as rows") << 4;
    QTest::newRow("more lines than rows") << 9;
}

void tst_OutputList::rowsShowTheirText()
{
    QFETCH(int, lines);

    OutputList list;
    QPalette palette = list.palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::Text, group == QPalette::Disabled ? Qt::red : Qt::blue);
    }
    list.setPalette(palette);
    // Three rows and half of a fourth.
    const QRect row = list.rowRect(0);
    list.resize(345, 2 * row.top() + 3 * row.height() + row.height() / 2);
    QCOMPARE(list.visibleRows(), 4);
    for (int i = 0; i < lines; ++i)
        list.addLine(u"WWWWWWWW"_s);

    const QImage image = list.grab().toImage();
    const QRect view = list.rect().adjusted(row.left(), row.top(), -row.left(), -row.top());
    for (int i = 0; i < 4; ++i) {
        const QRect area = list.rowRect(i) & view;
        const bool filled = i < lines;
        QVERIFY2(hasInk(image, area, Qt::white) == filled,
                 qPrintable(u"row %1 %2"_s.arg(i).arg(filled ? u"is blank"_s : u"has ink"_s)));
    }
    QVERIFY2(pixelsLeaning(image, view, true) > 0, "no text in the disabled text colour");
    QCOMPARE(pixelsLeaning(image, view, false), 0);
}

void tst_OutputList::addressStaysFirst_data()
{
    QTest::addColumn<Qt::LayoutDirection>("direction");

    QTest::newRow("left-to-right desktop") << Qt::LeftToRight;
    QTest::newRow("right-to-left desktop") << Qt::RightToLeft;
}

void tst_OutputList::addressStaysFirst()
{
    QFETCH(Qt::LayoutDirection, direction);

    const QString address = u"192.0.2.10[1001]>>"_s;
    // As under a right-to-left language, where text and widgets lay out from the right.
    QGuiApplication::setLayoutDirection(direction);
    const auto restore = qScopeGuard([] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
    OutputList list;
    list.resize(345, 108);
    list.addLine(address);
    list.addLine(address + u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"_s);
    list.addLine(address + u"\u0645\u0631\u062D\u0628\u0627"_s);

    const QImage image = list.grab().toImage();
    const int width = list.fontMetrics().horizontalAdvance(address);
    const QRect first = list.rowRect(0);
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

    const QString missing = QString::fromLocal8Bit(std::strerror(ENOENT));
    QTest::newRow("spill directory missing, one line lost")
        << true << LineStore::kDefaultSpillCap << 1 << missing << u"Lines are kept again; 1 line was lost"_s;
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
    list.setRamBudget(0);
    list.setSpillDirectory(missingDirectory ? m_dir.filePath(u"missing"_s) : m_dir.path());
    list.setSpillCap(cap);
    for (int i = 0; i < lost; ++i)
        list.addLine(u"kept nowhere %1"_s.arg(i));
    QCOMPARE(list.lostLines(), std::uint64_t(lost));
    QCOMPARE(list.count(), 1);
    QCOMPARE(list.line(0), wrenlow::linesNotKeptText(reason));
    QVERIFY2(list.line(0).contains(reason), qPrintable(list.line(0)));
    QCOMPARE(QAccessible::queryAccessibleInterface(&list)->childCount(), 1);

    list.setSpillDirectory(m_dir.path());
    list.setSpillCap(LineStore::kDefaultSpillCap);
    list.addLine(u"kept"_s);
    list.addLine(u"kept too"_s);
    QCOMPARE(list.lostLines(), std::uint64_t{0});
    QCOMPARE(list.count(), 4);
    QCOMPARE(list.line(1), keptAgain);
    QCOMPARE(list.line(2), u"kept"_s);
    QCOMPARE(list.line(3), u"kept too"_s);
    QCOMPARE(QAccessible::queryAccessibleInterface(&list)->childCount(), 4);
}

void tst_OutputList::accessibleList()
{
    OutputList list;
    list.setAccessibleName(u"Output"_s);
    const QStringList lines = {u"one"_s, u"two\nlines"_s, QString()};
    for (const QString& line : lines)
        list.addLine(line);

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&list);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::List);
    QCOMPARE(accessible->text(QAccessible::Name), u"Output"_s);
    QVERIFY(accessible->state().disabled);
    QVERIFY(!accessible->state().focusable);
    QCOMPARE(accessible->childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* item = accessible->child(i);
        QVERIFY(item);
        QCOMPARE(item->role(), QAccessible::ListItem);
        QCOMPARE(item->text(QAccessible::Name), lines[i]);
        QCOMPARE(item->parent(), accessible);
        QCOMPARE(accessible->indexOfChild(item), i);
        QCOMPARE(accessible->child(i), item);
    }
    QVERIFY(!accessible->child(-1));
    QVERIFY(!accessible->child(3));
    QCOMPARE(accessible->indexOfChild(accessible), -1);
}

void tst_OutputList::accessibleItemsOfManyLines()
{
    OutputList list;
    const int lines = 5000;
    for (int i = 0; i < lines; ++i)
        list.addLine(u"line %1"_s.arg(i));

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&list);
    QCOMPARE(accessible->childCount(), lines);
    // Twice over, so that items asked for again after many others still read right.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < lines; ++i) {
            QAccessibleInterface* item = accessible->child(i);
            QVERIFY2(item && item->text(QAccessible::Name) == u"line %1"_s.arg(i),
                     qPrintable(u"item %1"_s.arg(i)));
            QCOMPARE(accessible->indexOfChild(item), i);
        }
    }
}

void tst_OutputList::accessibleItemsInAndOutOfView()
{
    OutputList list;
    list.resize(345, 108);
    const int rows = list.visibleRows();
    for (int i = 0; i < rows + 5; ++i)
        list.addLine(u"line %1"_s.arg(i));
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&list);
    QAccessibleInterface* first = accessible->child(0);
    QVERIFY(!first->state().offscreen);
    QVERIFY(!first->rect().isEmpty());
    QVERIFY(accessible->rect().contains(first->rect()));

    QAccessibleInterface* hidden = accessible->child(rows);
    QVERIFY(hidden->state().offscreen);
    QVERIFY(hidden->rect().isEmpty());

    const QPoint second = list.mapToGlobal(list.rowRect(1).center());
    QCOMPARE(accessible->childAt(second.x(), second.y()), accessible->child(1));
    const QPoint outside = list.mapToGlobal(QPoint(-5, -5));
    QVERIFY(!accessible->childAt(outside.x(), outside.y()));
}

void tst_OutputList::accessibleNames_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name");

    QTest::newRow("NUL inside") << QString(u"a\0b"_s) << u"a<U+0000>b"_s;
    QTest::newRow("NUL at both ends") << QString(u"\0x\0"_s) << u"<U+0000>x<U+0000>"_s;
    QTest::newRow("only NULs") << QString(u"\0\0"_s) << u"<U+0000><U+0000>"_s;
    QTest::newRow("other controls stay exact") << u"a\nb\tc\x7f\u202e"_s << u"a\nb\tc\x7f\u202e"_s;
    QTest::newRow("lone surrogate stays exact") << (u"x"_s + QChar(0xD800)) << (u"x"_s + QChar(0xD800));
    QTest::newRow("the marker's own text") << u"<U+0000>"_s << u"<U+0000>"_s;
}

void tst_OutputList::accessibleNames()
{
    QFETCH(QString, line);
    QFETCH(QString, name);

    OutputList list;
    list.addLine(line);
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(&list)->child(0);
    QVERIFY(item);
    QCOMPARE(item->text(QAccessible::Name), name);
    QCOMPARE(list.line(0), line);
}

QTEST_MAIN(tst_OutputList)
#include "tst_outputlist.moc"
