// SPDX-License-Identifier: MIT
// Where the list's view stands, through the real window: a right click during a stream of
// datagrams on loopback acts on the row the screen showed under the pointer, and the view holds
// while that row's menu is open; the user's own Send brings a scrolled-back view to the end.
#include "FindField.h"
#include "OutputList.h"
#include "Peer.h"
#include "TestMain.h"
#include "Window.h"
#include "frmWrenlow.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <climits>

using wrenlow::FindField;
using wrenlow::OutputList;
using wrenlow::test::Peer;
using wrenlow::test::Window;

namespace {

constexpr int kTimeoutMs = 20000;
constexpr std::uint16_t kLocalPort = 1002;
constexpr std::uint16_t kRemotePort = 1001;
// A steady stream, as a station that reports a hundred times a second sends it.
constexpr int kStreamEveryMs = 10;

QString streamLine(qsizetype number)
{
    return QStringLiteral("127.0.0.1[1001]>>stream %1").arg(number, 5, 10, QLatin1Char('0'));
}

// What the screen shows of the list: the first row in view and the lines listed, as each paint
// of the list drew them.
class PaintedRows : public QObject {
public:
    explicit PaintedRows(OutputList* list) : m_list(list) { list->installEventFilter(this); }

    qsizetype top = -1;
    qsizetype count = 0;
    qsizetype lowestTop = LLONG_MAX;
    qsizetype highestTop = -1;

    void resetRange()
    {
        lowestTop = LLONG_MAX;
        highestTop = -1;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            top = m_list->topRow();
            count = m_list->count();
            lowestTop = std::min(lowestTop, top);
            highestTop = std::max(highestTop, top);
        }
        return false;
    }

private:
    OutputList* m_list;
};

// Rows wholly in view.
int fullRows(const OutputList* list)
{
    const int height = list->rowRect(0).height();
    const QRect first = list->rowRect(list->topRow());
    const int bottom = list->rect().bottom() - list->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, list);
    return std::max(1, (bottom - first.top() + 1) / height);
}

void wheel(QWidget* widget, int clicks)
{
    const QPoint at = widget->rect().center();
    for (int i = 0; i < std::abs(clicks); ++i) {
        QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, clicks > 0 ? 120 : -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &event);
    }
}

QMenu* openMenu()
{
    QMenu* menu = nullptr;
    const bool opened = QTest::qWaitFor(
        [&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr && menu->isVisible();
        },
        kTimeoutMs);
    return opened ? menu : nullptr;
}

} // namespace

class TestViewPlace : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void clickedRowDuringAStream_data();
    void clickedRowDuringAStream();
    void sendBringsTheViewBack_data();
    void sendBringsTheViewBack();
};

void TestViewPlace::clickedRowDuringAStream_data()
{
    QTest::addColumn<int>("fromTop");

    // Counted from the first row in view; -1 stands for the last row wholly in view.
    QTest::newRow("the first row in view") << 0;
    QTest::newRow("the second row") << 1;
    QTest::newRow("the last row wholly in view") << -1;
}

// A hundred datagrams a second, the view following the end: the right click lands on the row
// the screen shows under the pointer as the button goes down, though lines that would move the
// view came in since that frame. While its menu is open that row stays under the pointer,
// outlined, and new lines are listed without moving the view; "Copy line" copies that row, and
// once the menu is closed the view follows the end again.
void TestViewPlace::clickedRowDuringAStream()
{
    QFETCH(int, fromTop);

    Peer station(kRemotePort);
    QVERIFY(station.ok());
    Window w;
    QVERIFY(w.show());
    OutputList* list = w.lstOutput;
    PaintedRows screen(list);
    qsizetype sent = 0;
    QTimer stream;
    QObject::connect(&stream, &QTimer::timeout, [&] {
        if (station.sendTo(QStringLiteral("127.0.0.1"), kLocalPort,
                           QStringLiteral("stream %1").arg(sent, 5, 10, QLatin1Char('0')).toLatin1()))
            ++sent;
    });
    stream.start(kStreamEveryMs);

    const int rows = fullRows(list);
    const int offset = fromTop < 0 ? rows - 1 : fromTop;
    // The screen shows a screenful past the first, following, and lines came in since.
    QVERIFY(QTest::qWaitFor([&] { return screen.top > rows && list->following() && list->count() > screen.count + 1; },
                            kTimeoutMs));
    const QPoint at = list->rowRect(list->topRow() + offset).center();
    QWidget* top = list->window();
    const qsizetype shownTop = screen.top;
    const qsizetype pointed = shownTop + offset;
    QTest::mouseClick(top->windowHandle(), Qt::RightButton, Qt::NoModifier, list->mapTo(top, at));
    QMenu* menu = openMenu();
    QVERIFY(menu != nullptr);
    QCOMPARE(list->menuRow(), pointed);

    // The stream goes on for more than a frame's wait, and the view holds still.
    screen.resetRange();
    const qsizetype listed = list->count();
    QVERIFY(QTest::qWaitFor([&] { return list->count() >= listed + 40; }, kTimeoutMs));
    QVERIFY(menu->isVisible());
    QCOMPARE(list->topRow(), shownTop);
    QCOMPARE(list->rowAt(at), pointed);
    QVERIFY2(screen.highestTop < 0 || (screen.lowestTop == shownTop && screen.highestTop == shownTop),
             qPrintable(QStringLiteral("the screen showed rows from %1 to %2 at the top, not %3")
                            .arg(screen.lowestTop)
                            .arg(screen.highestTop)
                            .arg(shownTop)));
    // The row the menu is for is the one outlined, under the pointer.
    const QImage image = list->grab().toImage();
    const QRect place = list->rowRect(pointed);
    QCOMPARE(image.pixelColor(place.left(), place.center().y()), list->palette().color(QPalette::Highlight));

    QAction* copy = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("Copy line"))
            copy = action;
    }
    QVERIFY(copy != nullptr);
    QGuiApplication::clipboard()->clear();
    copy->trigger();
    menu->close();
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), streamLine(pointed), kTimeoutMs);
    QCOMPARE(list->line(pointed), streamLine(pointed));

    QTRY_VERIFY_WITH_TIMEOUT(list->menuRow() < 0 && list->following() && list->topRow() > shownTop, kTimeoutMs);
    stream.stop();
}

void TestViewPlace::sendBringsTheViewBack_data()
{
    QTest::addColumn<bool>("findFirst");

    QTest::newRow("scrolled back") << false;
    QTest::newRow("a found line shown") << true;
}

// Scrolled back, the user's own Send brings the view to the end, where the sent line is. A
// found line holds the view until the find field is closed; then it goes to the end.
void TestViewPlace::sendBringsTheViewBack()
{
    QFETCH(bool, findFirst);

    Peer station(kRemotePort);
    QVERIFY(station.ok());
    Window w;
    QVERIFY(w.show());
    OutputList* list = w.lstOutput;
    constexpr int kLines = 40;
    for (int i = 0; i < kLines; ++i)
        QVERIFY(station.sendTo(QStringLiteral("127.0.0.1"), kLocalPort, QStringLiteral("line %1").arg(i).toLatin1()));
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), kLines, kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(list->scrollBar()->isVisible() && list->rowAt(list->rowRect(kLines - 1).center()) >= 0,
                             kTimeoutMs);

    wheel(list, 15);
    QTRY_COMPARE_WITH_TIMEOUT(list->topRow(), qsizetype(0), kTimeoutMs);
    QVERIFY(!list->following());

    FindField* field = nullptr;
    if (findFirst) {
        QTest::keyClick(w.form.get(), Qt::Key_F, Qt::ControlModifier);
        field = w.form->findChild<FindField*>(QStringLiteral("findField"));
        QVERIFY(field != nullptr && field->isVisible());
        QTest::keyClicks(field, QStringLiteral("line 2"));
        QTRY_COMPARE_WITH_TIMEOUT(list->foundLine(), qsizetype(2), kTimeoutMs);
    }
    const qsizetype heldTop = list->topRow();

    w.press(QStringLiteral("127.0.0.1"), QString::number(kRemotePort), QStringLiteral("mine"));
    QVERIFY(station.receive(kTimeoutMs));
    QCOMPARE(list->count(), kLines + 1);
    QCOMPARE(list->line(kLines), QStringLiteral("127.0.0.1[1001]<<mine"));
    const auto sentInView = [&] { return list->following() && list->rowAt(list->rowRect(kLines).center()) == kLines; };
    if (findFirst) {
        // Nothing to wait for but time: the view must not move within it.
        QTest::qWait(300);
        QCOMPARE(list->topRow(), heldTop);
        QCOMPARE(list->foundLine(), qsizetype(2));
        QVERIFY(!list->following());
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!field->isVisible(), kTimeoutMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sentInView(), kTimeoutMs);
    // And it goes on following.
    QVERIFY(station.sendTo(QStringLiteral("127.0.0.1"), kLocalPort, "after"));
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), kLines + 2, kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(list->rowAt(list->rowRect(kLines + 1).center()) == kLines + 1, kTimeoutMs);
}

WRENLOW_TEST_MAIN(TestViewPlace)

#include "tst_viewplace.moc"
