// SPDX-License-Identifier: MIT
// The main window's form: its size, the controls' places, tab order, the Enter key, the list's
// scrolling, texts that fit, names for assistive tools and the program's identity.
#include "Design.h"
#include "OutputList.h"
#include "Peer.h"
#include "TestMain.h"
#include "Window.h"
#include "WindowTest.h"
#include "frmWrenlow.h"

#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QStyleOptionFrame>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QFile>
#include <QIcon>
#include <QTest>
#include <QWheelEvent>

namespace design = wrenlow::test::design;
using wrenlow::OutputList;
using wrenlow::test::child;
using wrenlow::test::kLocalPort;
using wrenlow::test::kRemotePort;
using wrenlow::test::kWindowTimeoutMs;
using wrenlow::test::loopback;
using wrenlow::test::Peer;
using wrenlow::test::Window;

namespace {

// A place of the design in logical pixels, at the design's font.
QRect pixels(const QRect& twips)
{
    // The integer division drops any remainder, which is why places() first checks that the sides
    // are whole multiples.
    const int k = design::kTwipsPerPixel;
    return QRect(twips.left() / k, twips.top() / k, twips.width() / k, twips.height() / k);
}

QSize clientSize()
{
    // Going through pixels() keeps the window's size and the controls' places on the same
    // conversion.
    return pixels(QRect(0, 0, design::kClientWidth, design::kClientHeight)).size();
}

} // namespace

// The tests build their own Window, so no list lines or focus carry over between them. The
// application's font is shared, though, and fixedTextsFit() has to put it back.
class TestWindowForm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void window();
    void places_data();
    void places();
    void tabOrder_data();
    void tabOrder();
    void enterKey_data();
    void enterKey();
    void listFollowsAndScrollsBack();
    void fixedTextsFit_data();
    void fixedTextsFit();
    void accessibleNames_data();
    void accessibleNames();
    void identity();
};

void TestWindowForm::window()
{
    Window w;
    QCOMPARE(w.form->windowTitle(), QStringLiteral("Wrenlow"));
    // Measured before and after show(), so that a layout or the platform changing the size on
    // showing is noticed.
    QCOMPARE(w.form->size(), clientSize());
    QVERIFY(w.show());
    QCOMPARE(w.form->size(), clientSize());
    // The controls never grow, so neither does the window.
    QCOMPARE(w.form->minimumSize(), clientSize());
    QCOMPARE(w.form->maximumSize(), clientSize());
    auto* frame = child<QFrame>(*w.form, u"Frame1");
    QVERIFY(frame != nullptr);
    QVERIFY(frame->frameShape() != QFrame::NoFrame);
    // A default or auto-default button could take Enter from the text boxes; enterKey() tests the
    // effect of these two settings.
    QVERIFY(!w.cmdSend->isDefault());
    QVERIFY(!w.cmdSend->autoDefault());
}

void TestWindowForm::places_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("twips");

    // The expected places come from the design table, so a control added there is tested without a
    // new row here.
    for (const design::Control& c : design::kControls)
        QTest::newRow(c.name) << QString::fromLatin1(c.name) << QString::fromLatin1(c.parent)
                              << QRect(c.left, c.top, c.width, c.height);
}

void TestWindowForm::places()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, twips);

    // At the design's font every place is whole pixels.
    for (const int side : {twips.left(), twips.top(), twips.width(), twips.height()})
        QCOMPARE(side % design::kTwipsPerPixel, 0);
    const QRect place = pixels(twips);
    Window w;
    QVERIFY(w.show());
    auto* control = child<QWidget>(*w.form, name);
    QVERIFY(control != nullptr);
    // geometry() is relative to the parent, so the numbers below mean something only if the
    // control sits in the right one.
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->geometry(), place);

    // A request to resize changes neither the window nor the control.
    for (const QSize size : {QSize(800, 600), QSize(150, 100)}) {
        // One size is meant to be larger than the form and one smaller, so both the maximum and
        // the minimum have to hold.
        w.form->resize(size);
        // Lets pending resize and layout events arrive first; without this a late change would be
        // missed.
        QCoreApplication::processEvents();
        QCOMPARE(w.form->size(), clientSize());
        QCOMPARE(control->geometry(), place);
    }
}

void TestWindowForm::tabOrder_data()
{
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<QStringList>("cycle");

    // The first name is also where the focus must be when the window opens. The list is in neither
    // cycle, as it takes no focus.
    QTest::newRow("sending enabled") << false
                                     << QStringList{QStringLiteral("cmdSend"), QStringLiteral("txtRemotePort"),
                                                    QStringLiteral("txtRemoteHost"), QStringLiteral("txtSend")};
    // With the local port taken, cmdSend and txtSend are left out of the cycle, and the focus
    // starts on the remote port.
    QTest::newRow("sending disabled") << true
                                      << QStringList{QStringLiteral("txtRemotePort"), QStringLiteral("txtRemoteHost")};
}

void TestWindowForm::tabOrder()
{
    QFETCH(bool, portTaken);
    QFETCH(QStringList, cycle);

    std::unique_ptr<Peer> blocker;
    // The port has to be occupied before the window is built. Being declared ahead of it, the
    // blocker also outlives it.
    if (portTaken)
        blocker = std::make_unique<Peer>(kLocalPort, QStringLiteral("0.0.0.0"));
    Window w;
    QVERIFY(w.show());

    // With no focus widget this gives an empty name, so the comparison fails with a readable
    // message instead of a crash.
    auto focused = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); };
    QCOMPARE(focused(), cycle.front());
    // Twice round, to see it cycle.
    for (qsizetype step = 1; step <= 2 * cycle.size(); ++step) {
        // The focus widget is looked up anew for each key, since the previous Tab has moved it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focused(), cycle.at(step % cycle.size()));
    }
    // Runs the same places backwards from the first name: with four names the steps 7 to 0 give 3,
    // 2, 1, 0 twice.
    for (qsizetype step = 2 * cycle.size() - 1; step >= 0; --step) {
        // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier still
        // set.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focused(), cycle.at(step % cycle.size()));
    }
}

// Enter presses the focused Send button, as Space does; in a text box it presses nothing, since
// the button is not the window's default button.
void TestWindowForm::enterKey_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    // The number of datagrams the key must send; enterKey() expects the same number of lines in
    // the list.
    QTest::addColumn<int>("sent");

    for (const QString& box :
         {QStringLiteral("txtSend"), QStringLiteral("txtRemoteHost"), QStringLiteral("txtRemotePort")}) {
        QTest::newRow(qPrintable(box + QStringLiteral(", Return"))) << box << int(Qt::Key_Return) << 0;
        QTest::newRow(qPrintable(box + QStringLiteral(", Enter"))) << box << int(Qt::Key_Enter) << 0;
    }
    QTest::newRow("cmdSend, Return") << QStringLiteral("cmdSend") << int(Qt::Key_Return) << 1;
    QTest::newRow("cmdSend, keypad Enter") << QStringLiteral("cmdSend") << int(Qt::Key_Enter) << 1;
    QTest::newRow("cmdSend, Space") << QStringLiteral("cmdSend") << int(Qt::Key_Space) << 1;
}

void TestWindowForm::enterKey()
{
    QFETCH(QString, control);
    QFETCH(int, key);
    QFETCH(int, sent);

    // Someone has to listen at the remote port: a refused datagram would come back as an error
    // line and upset the count at the end.
    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    auto* widget = child<QWidget>(*w.form, control);
    widget->setFocus();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), widget, kWindowTimeoutMs);
    // The keypad's Enter carries the keypad modifier on a real keyboard, so it is sent that way
    // here too.
    QTest::keyClick(widget, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    // Runs not at all for the text boxes and once for the button; the bytes are the text the send
    // box holds at start-up.
    for (int i = 0; i < sent; ++i) {
        const auto got = station.receive(kWindowTimeoutMs);
        QVERIFY(got);
        QCOMPARE(got->bytes, QByteArray("Test message"));
    }
    // Catches a datagram too many, such as one key press sending twice, which the loop above would
    // not see.
    QVERIFY(station.staysQuiet());
    QCOMPARE(w.lstOutput->count(), sent);
}

void TestWindowForm::listFollowsAndScrollsBack()
{
    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    QWidget* before = QApplication::focusWidget();
    OutputList* list = w.lstOutput;
    const int frame = list->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, list);
    // The area within the frame: a row must lie inside it to count as shown whole.
    const QRect inside = list->rect().adjusted(frame, frame, -frame, -frame);
    // Numbers go on from the lines already listed, so row i holds line i + 1. A failing QVERIFY in
    // here leaves just the lambda, not the test.
    auto receive = [&](int n) {
        const qsizetype at = list->count();
        for (int i = 0; i < n; ++i)
            QVERIFY(station.sendTo(loopback(), kLocalPort, "line " + QByteArray::number(at + i + 1)));
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), at + n, kWindowTimeoutMs);
    };
    // A positive count wheels up. 120 is one notch, as Qt counts wheel angles in eighths of a
    // degree and a usual notch is 15 degrees.
    auto wheel = [&](int clicks) {
        const QPoint middle = list->rect().center();
        for (int i = 0; i < std::abs(clicks); ++i) {
            QWheelEvent event(middle, list->mapToGlobal(middle), QPoint(), QPoint(0, clicks > 0 ? 120 : -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(list, &event);
        }
    };

    // With 30 lines listed, the newest shows, whole.
    receive(30);
    QTRY_VERIFY_WITH_TIMEOUT(list->scrollBar()->isVisible(), kWindowTimeoutMs);
    QVERIFY(list->following());
    QCOMPARE(list->line(29), QStringLiteral("127.0.0.1[1001]>>line 30"));
    QVERIFY(inside.contains(list->rowRect(29)));
    // The first row must be out of view altogether; otherwise the list has not scrolled and the
    // check on the newest row proves little.
    QVERIFY(!inside.intersects(list->rowRect(0)));
    // The scroll bar's place is mapped through global coordinates into the list's own, to be
    // comparable with the area inside the frame.
    QVERIFY(inside.contains(
        QRect(list->mapFromGlobal(list->scrollBar()->mapToGlobal(QPoint(0, 0))), list->scrollBar()->size())));
    QCOMPARE(list->geometry(), QRect(8, 8, 345, 108));

    // 15 wheel clicks up bring the first line into view; a line arriving then does not move it.
    wheel(15);
    QTRY_COMPARE_WITH_TIMEOUT(list->topRow(), qsizetype(0), kWindowTimeoutMs);
    QVERIFY(inside.contains(list->rowRect(0)));
    // Stops one pixel short of the scroll bar, whose slider may change when a line arrives while
    // the rows must not.
    const QRect rows(inside.topLeft(), QPoint(list->scrollBar()->x() - 1, inside.bottom()));
    const QImage scrolledBack = list->grab(rows).toImage();
    receive(1);
    // Waits until the scroll range has taken in the new line. Compared earlier, the picture could
    // match simply because the list had not reacted yet.
    QTRY_COMPARE_WITH_TIMEOUT(list->scrollBar()->maximum(), list->count() - list->scrollBar()->pageStep(),
                              kWindowTimeoutMs);
    QCOMPARE(list->topRow(), qsizetype(0));
    // The same top row is not enough: a pixel comparison also shows that the rows were not shifted
    // or redrawn differently.
    QCOMPARE(list->grab(rows).toImage(), scrolledBack);

    // Wheeling back to the end resumes following.
    wheel(-15);
    QTRY_VERIFY_WITH_TIMEOUT(list->following(), kWindowTimeoutMs);
    receive(1);
    QTRY_VERIFY_WITH_TIMEOUT(inside.contains(list->rowRect(31)), kWindowTimeoutMs);
    QCOMPARE(list->line(31), QStringLiteral("127.0.0.1[1001]>>line 32"));

    // Neither the wheel, a click nor keys give it the focus.
    QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, list->rowRect(31).center());
    QTest::mouseClick(list->scrollBar(), Qt::LeftButton, Qt::NoModifier, list->scrollBar()->rect().center());
    // The keys go straight to the list although it has no focus, to see that handling them does
    // not make it take the focus.
    QTest::keyClick(list, Qt::Key_End);
    QTest::keyClick(list, Qt::Key_PageDown);
    QCOMPARE(QApplication::focusWidget(), before);
}

void TestWindowForm::fixedTextsFit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qreal>("pointSize"); // of the desktop's font; 0 keeps the toolkit's own
    for (const qreal size : {0.0, 13.0, 20.0}) {
        const QString font = size == 0 ? QStringLiteral("default font") : QStringLiteral("%1 pt font").arg(size);
        for (const design::Control& c : design::kControls) {
            // Controls of other kinds, such as the list, have no fixed text to measure and get no
            // row.
            if (c.kind != design::Kind::Label && c.kind != design::Kind::TextBox && c.kind != design::Kind::Button)
                continue;
            const QString name = QString::fromLatin1(c.name);
            QTest::newRow(qPrintable(font + QStringLiteral(", ") + name)) << name << size;
        }
    }
}

// Every fixed text, and what start-up writes into the boxes, shows whole in its place, also
// when the desktop's font is larger than the design's: then the whole form grows with it.
void TestWindowForm::fixedTextsFit()
{
    QFETCH(QString, name);
    QFETCH(qreal, pointSize);

    const QFont desktop = QApplication::font();
    // The font belongs to the whole application, and a failed check returns early. The guard puts
    // it back on that path too, so later tests keep the design's size.
    const auto restore = qScopeGuard([&] { QApplication::setFont(desktop); });
    qreal designSize = 0;
    {
        // The braces end this window before the font changes and the window under test is built,
        // so the two do not exist side by side.
        Window atDesign;
        designSize = child<QWidget>(*atDesign.form, name)->font().pointSizeF();
    }
    if (pointSize > 0) {
        QFont larger = desktop;
        larger.setPointSizeF(pointSize);
        // Set before the window is built, so that the form is laid out with the larger font from
        // the start.
        QApplication::setFont(larger);
    }
    Window w;
    QVERIFY(w.show());
    auto* control = child<QWidget>(*w.form, name);
    QVERIFY(control != nullptr);
    // QFontInfo names the family really used to draw, which can differ from the one a QFont asks
    // for.
    QCOMPARE(QFontInfo(control->font()).family(), QFontInfo(QApplication::font()).family());
    if (pointSize > 0) {
        // A larger desktop font grows the form and its text instead of being shrunk to fit.
        QVERIFY2(w.form->width() > clientSize().width() && w.form->height() > clientSize().height(),
                 qPrintable(QStringLiteral("the form stays %1x%2").arg(w.form->width()).arg(w.form->height())));
        QCOMPARE_GT(control->font().pointSizeF(), designSize);
    }

    QRect room;
    QString text;
    int alignment = Qt::AlignCenter;
    if (auto* label = qobject_cast<QLabel*>(control)) {
        room = label->contentsRect();
        text = label->text();
        alignment = int(label->alignment());
    } else if (auto* box = qobject_cast<QLineEdit*>(control)) {
        // A line edit does not publish the area its text is drawn in, so the style is asked for
        // it. initFrom() fills in the general fields but not the frame's line width, which is
        // therefore set by hand.
        QStyleOptionFrame option;
        option.initFrom(box);
        option.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
        // The style's rectangle does not know the box's own text margins, so they are taken off
        // here.
        room =
            box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box).marginsRemoved(box->textMargins());
        text = box->text();
        alignment = Qt::AlignLeft | Qt::AlignVCenter;
    } else {
        auto* button = qobject_cast<QPushButton*>(control);
        // Whatever is neither a label nor a text box has to be a button; another type would
        // otherwise be used as a null pointer below.
        QVERIFY(button != nullptr);
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        text = button->text();
    }
    // An empty text would fit anywhere and make the check below meaningless.
    QVERIFY(!text.isEmpty());
    const QFontMetrics metrics(control->font());
    // The room serves to align the text and does not clip it, so the result can be wider than the
    // room, which is what the next check looks for.
    const QRect drawn = metrics.boundingRect(room, alignment | Qt::TextSingleLine, text);
    // The height is that of a full line and not of these letters, so the result does not depend on
    // which characters reach above or below.
    QVERIFY2(room.width() >= drawn.width() && room.height() >= metrics.height(),
             qPrintable(QStringLiteral("\"%1\" needs %2x%3, has %4x%5 (%6 pt)")
                            .arg(text)
                            .arg(drawn.width())
                            .arg(metrics.height())
                            .arg(room.width())
                            .arg(room.height())
                            .arg(control->font().pointSizeF())));
}

void TestWindowForm::accessibleNames_data()
{
    QTest::addColumn<QString>("name");
    // The caption whose buddy the control must be; empty for the button and the list, which have
    // none.
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("accessibleName");

    QTest::newRow("txtLocalHost") << QStringLiteral("txtLocalHost") << QStringLiteral("Label4")
                                  << QStringLiteral("Local host");
    QTest::newRow("txtLocalPort") << QStringLiteral("txtLocalPort") << QStringLiteral("Label5")
                                  << QStringLiteral("Local port");
    QTest::newRow("txtRemoteHost") << QStringLiteral("txtRemoteHost") << QStringLiteral("Label2")
                                   << QStringLiteral("Remote host");
    QTest::newRow("txtRemotePort") << QStringLiteral("txtRemotePort") << QStringLiteral("Label3")
                                   << QStringLiteral("Remote port");
    QTest::newRow("txtSend") << QStringLiteral("txtSend") << QStringLiteral("Label1") << QStringLiteral("Text to send");
    QTest::newRow("cmdSend") << QStringLiteral("cmdSend") << QString() << QStringLiteral("Send");
    QTest::newRow("lstOutput") << QStringLiteral("lstOutput") << QString() << QStringLiteral("Output");
}

void TestWindowForm::accessibleNames()
{
    QFETCH(QString, name);
    QFETCH(QString, label);
    QFETCH(QString, accessibleName);

    Window w;
    auto* control = child<QWidget>(*w.form, name);
    QVERIFY(control != nullptr);
    // Qt keeps the interface in its own cache, so it is not deleted here.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    QVERIFY(accessible != nullptr);
    QCOMPARE(accessible->text(QAccessible::Name), accessibleName);
    if (!label.isEmpty()) {
        auto* caption = child<QLabel>(*w.form, label);
        QVERIFY(caption != nullptr);
        // The buddy link lets the caption's shortcut move the focus to its control.
        QCOMPARE(caption->buddy(), control);
    }
}

void TestWindowForm::identity()
{
    Window w;
    QVERIFY(w.show());
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("io.github.wrenlow.Wrenlow"));

    // The icon is the installed SVG itself, built into the program.
    QFile built(QStringLiteral(":/wrenlow/io.github.wrenlow.Wrenlow.svg"));
    // The macro has to be a string literal, as it is joined to the path at compile time; the file
    // is read from the source tree.
    QFile installed(QStringLiteral(WRENLOW_SOURCE_DIR "/packaging/io.github.wrenlow.Wrenlow.svg"));
    QVERIFY2(built.open(QIODevice::ReadOnly), qPrintable(built.fileName()));
    QVERIFY2(installed.open(QIODevice::ReadOnly), qPrintable(installed.fileName()));
    QCOMPARE(built.readAll(), installed.readAll());
    const QImage shown = w.form->windowIcon().pixmap(QSize(48, 48)).toImage();
    QVERIFY(!shown.isNull());
    // Both sides are drawn at the same 48 by 48 size, so equal icons give equal pixels. Two blank
    // pictures would be equal as well, which is why the next check is needed.
    QCOMPARE(shown, QIcon(built.fileName()).pixmap(QSize(48, 48)).toImage());
    // Not blank: an icon engine that cannot read SVG draws nothing.
    QVERIFY(shown.pixelColor(24, 24).alpha() > 0 || shown.pixelColor(12, 12).alpha() > 0);

    // To a screen reader the window is a frame, named by its caption.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w.form.get());
    QVERIFY(accessible != nullptr);
    QCOMPARE(accessible->role(), QAccessible::Window);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Wrenlow"));
    // The controls placed directly on the form and the accessible children must agree in number,
    // so none is missing from the tree or listed twice.
    QCOMPARE(accessible->childCount(), w.form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size());
}

// The class is defined in a .cpp file, so moc's output for it has to be included after it, as the
// next line does.
WRENLOW_TEST_MAIN(TestWindowForm)
#include "tst_windowform.moc"
