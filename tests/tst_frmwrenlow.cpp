// SPDX-License-Identifier: MIT
// The main window on real UDP sockets in the test's own network namespace: start-up, sending,
// receiving and socket errors, and the form itself (places, tab order, fonts, names).
#include "DatagramSocket.h"
#include "Design.h"
#include "Failure.h"
#include "FixedTimeZone.h"
#include "OutputList.h"
#include "RowDetails.h"
#include "Peer.h"
#include "ReceivedTexts.h"
#include "TestMain.h"
#include "WatchedEngine.h"
#include "Window.h"
#include "frmWrenlow.h"

#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QStyleOptionFrame>
#include <QScopeGuard>
#include <QFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QClipboard>
#include <QFile>
#include <QIcon>
#include <QScreen>
#include <QTemporaryFile>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QWheelEvent>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

using wrenlow::DatagramSocket;
using wrenlow::Failure;
using wrenlow::frmWrenlow;
namespace design = wrenlow::test::design;
using wrenlow::LineKind;
using wrenlow::OutputList;
using wrenlow::test::Peer;
using wrenlow::test::WatchedEngine;
using wrenlow::test::Window;

namespace {

// Generous: only a broken window takes this long.
constexpr int kTimeoutMs = 10000;
// The port the window binds at start-up and shows in its local port box. Tests that need the bind
// to fail occupy it first.
constexpr std::uint16_t kLocalPort = 1002;
constexpr std::uint16_t kRemotePort = 1001;

QString loopback()
{
    return QStringLiteral("127.0.0.1");
}

// A place of the design in logical pixels, at the design's font.
QRect pixels(const QRect& twips)
{
    // Integer division drops any remainder, so the result is exact only for places that are whole
    // pixels; places() checks that for each control it is given.
    const int k = design::kTwipsPerPixel;
    return QRect(twips.left() / k, twips.top() / k, twips.width() / k, twips.height() / k);
}

// The size of the form without the window manager's frame, which is what QWidget::size() gives.
QSize clientSize()
{
    return pixels(QRect(0, 0, design::kClientWidth, design::kClientHeight)).size();
}

// Null when no child of this type has the name. Passing QWidget as the type finds a control by
// name alone, whatever its class.
template<typename T>
T* child(const QWidget& parent, QStringView name)
{
    return parent.findChild<T*>(name.toString());
}

// What the socket itself says when binding the local port fails right now.
QString bindFailureNow()
{
    // Tries the bind for real, so the expected text carries the system's reason without being
    // written out in the tests. It has to run while the port is in the state the window will meet;
    // the probe is gone again when the function returns.
    DatagramSocket probe;
    try {
        probe.Bind(QString::number(kLocalPort));
    } catch (const Failure& f) {
        return f.description();
    }
    // Reached when nothing was thrown. The words match no real description, so the comparison
    // fails and its output says why.
    return QStringLiteral("(the bind succeeded)");
}

QString localIPFailure()
{
    // An engine of its own, so that this probe does not use up the limited number of failures the
    // test has set for the window's engine.
    auto engine = std::make_shared<WatchedEngine>();
    engine->localIPv4Error = EIO;
    DatagramSocket probe(engine);
    try {
        probe.LocalIP();
    } catch (const Failure& f) {
        return f.description();
    }
    return QStringLiteral("(the local address was read)");
}

// Takes what the process writes to standard error while it lives, and puts the terminal back.
class StandardErrorTaken {
public:
    // What is buffered belongs to the terminal and is flushed before the switch. The old
    // descriptor is duplicated first, since dup2() closes the one it replaces. If the temporary
    // file cannot be opened, nothing is redirected and m_saved stays -1.
    StandardErrorTaken()
    {
        std::fflush(stderr);
        if (m_file.open()) {
            m_saved = ::dup(STDERR_FILENO);
            ::dup2(m_file.handle(), STDERR_FILENO);
        }
    }
    // Puts standard error back also when a test returns early, before it has called lines().
    ~StandardErrorTaken() { restore(); }

    // Ends the capture before it reads, so that buffered text is in the file. The file is opened a
    // second time by its name, which leaves the writing handle's position alone. Anything written
    // after this call goes to the terminal again.
    QStringList lines()
    {
        restore();
        QFile read(m_file.fileName());
        if (!read.open(QIODevice::ReadOnly))
            return {QStringLiteral("(standard error could not be read back)")};
        return QString::fromLocal8Bit(read.readAll()).split(u'\n');
    }

private:
    // Runs from lines() and again from the destructor; m_saved below 0 makes the second run do
    // nothing. The flush has to come before dup2(), or captured text still in the buffer would
    // land on the terminal.
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    // A QTemporaryFile deletes its file when it is destroyed, so the captured text lasts as long
    // as this object.
    QTemporaryFile m_file;
    // The duplicate of the real standard error, owned here and closed in restore(); -1 while
    // nothing is redirected.
    int m_saved = -1;
};

// Looks through the application's top-level windows for a visible message box. The form's own
// warning, told by its object name, does not count, so a true result means that some other box has
// come up.
bool socketShowsAMessage()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* w) {
        return qobject_cast<const QMessageBox*>(w) != nullptr && w->isVisible()
            && w->objectName() != QStringLiteral("sendWarning");
    });
}

} // namespace

// Qt Test runs the private slots as tests, in the order declared, and a test with a _data slot
// once per row. The tests share the fixed ports 1002 and 1001, so each Window and Peer is a local
// object that frees its port before the next test begins.
class TestFrmWrenlow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanStart();
    void startUpFailure_data();
    void startUpFailure();
    void alreadyBound();

    void send_data();
    void send();
    void sendEachPress();
    void boxesReadAtThePress();
    void sendAfterReceiving();
    void badPort_data();
    void badPort();
    void hostThatIsNoHost_data();
    void hostThatIsNoHost();
    void failedStepLeavesEarlierSettings_data();
    void failedStepLeavesEarlierSettings();
    void warningPlacement_data();
    void warningPlacement();
    void warningLeavesWindowWorking();
    void noLengthLimit();
    void bigPaste_data();
    void bigPaste();

    void receive_data();
    void receive();
    void rowMenu();
    void bytesInTheToolTip_data();
    void bytesInTheToolTip();
    void timeInTheToolTip();
    void receiveFailure();
    void linesInEventOrder();
    void errorEvent();
    void errorHandler();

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

void TestFrmWrenlow::cleanStart()
{
    // The engine is shared with the window, so the test can read its count of binds afterwards.
    auto engine = std::make_shared<WatchedEngine>();
    // Has to exist before the Window, since the form does its start-up work while it is being
    // built; lines() then ends the capture before the window is shown.
    StandardErrorTaken standardError;
    Window w(engine);
    const QStringList written = standardError.lines();
    QVERIFY(w.controlsFound());
    // Every failure description of the start-up begins so; a clean one writes none.
    QVERIFY2(written.filter(QStringLiteral("Cannot ")).isEmpty(), qPrintable(written.join(u'\n')));
    QVERIFY(w.show());

    QCOMPARE(w.txtLocalHost->text(), loopback());
    QCOMPARE(w.txtLocalPort->text(), QStringLiteral("1002"));
    QCOMPARE(w.txtRemoteHost->text(), loopback());
    QCOMPARE(w.txtRemotePort->text(), QStringLiteral("1001"));
    QCOMPARE(w.txtSend->text(), QStringLiteral("Test message"));
    QVERIFY(w.txtSend->isEnabled());
    QVERIFY(w.cmdSend->isEnabled());
    QVERIFY(w.txtRemoteHost->isEnabled());
    QVERIFY(w.txtRemotePort->isEnabled());
    QVERIFY(!w.txtLocalHost->isEnabled());
    QVERIFY(!w.txtLocalPort->isEnabled());
    QCOMPARE(w.lstOutput->focusPolicy(), Qt::NoFocus);
    QCOMPARE(w.lstOutput->count(), 0);
    // The Send button has the focus from the start, so a press of Space or Enter sends the default
    // message.
    QCOMPARE(QApplication::focusWidget(), w.cmdSend);

    // The socket is bound once and already has its destination, host and port.
    QCOMPARE(engine->bindCalls(), 1);
    QCOMPARE(w.form->Socket1().State(), 1);
    QCOMPARE(w.form->Socket1().RemoteHost(), loopback());
    QCOMPARE(w.form->Socket1().RemotePort(), 1001);
}

void TestFrmWrenlow::startUpFailure_data()
{
    // How many reads of the local address fail: -1 all of them.
    QTest::addColumn<int>("localAddressFailures");
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<QString>("localHost");
    QTest::addColumn<QString>("remoteHost");

    // What a host box and the socket's remote host hold when the local address could not be read
    // for them.
    const QString unread = QStringLiteral("Text1");
    QTest::newRow("port taken") << 0 << true << loopback() << loopback();
    QTest::newRow("local address unreadable") << -1 << false << unread << unread;
    // The two host boxes are filled by two separate reads, the local one first. With a single
    // failure the local box keeps "Text1" while the remote box gets 127.0.0.1.
    QTest::newRow("only the first read fails: read twice") << 1 << false << unread << loopback();
    // Two things go wrong here but just one description is listed, and the bind's takes
    // precedence.
    QTest::newRow("both: the bind's description") << -1 << true << unread << unread;
}

// Whatever fails at start-up, the window still opens, lists one error, and disables sending but
// not the remote boxes.
void TestFrmWrenlow::startUpFailure()
{
    QFETCH(int, localAddressFailures);
    QFETCH(bool, portTaken);
    QFETCH(QString, localHost);
    QFETCH(QString, remoteHost);

    auto engine = std::make_shared<WatchedEngine>();
    // With 0 the engine stays untouched and the real address is read; any other value sets both
    // the error and how often it is given.
    if (localAddressFailures != 0) {
        engine->localIPv4Error = EIO;
        engine->localIPv4Failures = localAddressFailures;
    }
    std::unique_ptr<Peer> blocker;
    // Holds port 1002 on all IPv4 addresses for the whole test, so the window's bind is refused.
    if (portTaken) {
        blocker = std::make_unique<Peer>(kLocalPort, QStringLiteral("0.0.0.0"));
        QVERIFY(blocker->ok());
    }
    // Worked out before the window exists. Afterwards a window that did bind would itself hold the
    // port.
    const QString expected = portTaken ? bindFailureNow() : localIPFailure();

    StandardErrorTaken standardError;
    Window w(engine);
    const QStringList written = standardError.lines();
    QVERIFY(w.show());

    QCOMPARE(w.lines(), QStringList{expected});
    // The terminal gets the description whole, however long, on a line of its own.
    QVERIFY2(written.contains(expected), qPrintable(written.join(u'\n')));
    QCOMPARE(w.lstOutput->kind(0), LineKind::Error);
    // The row may cut the description; hovering it shows the whole, after when it was listed.
    const QStringList tip = w.toolTipOf(0);
    QVERIFY(!tip.isEmpty());
    QCOMPARE(tip.first(), wrenlow::listedTimeText(w.lstOutput->time(0)));
    // The tool tip breaks a long description into several lines. Joining them with nothing in
    // between gives the original back, which also shows that no character was lost at a break.
    QCOMPARE(tip.mid(1).join(QString()), expected);
    QToolTip::hideText();
    // Its menu copies it whole, the command it names included; it has no bytes to copy.
    QGuiApplication::clipboard()->clear();
    QStringList greyed;
    QCOMPARE(w.rowMenu(0, QStringLiteral("Copy line"), &greyed),
             (QStringList{QStringLiteral("Copy line"), QStringLiteral("Copy bytes as hex"),
                          QStringLiteral("Copy all lines"), QStringLiteral("Save lines…")}));
    QCOMPARE(greyed, QStringList{QStringLiteral("Copy bytes as hex")});
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), expected);
    QCOMPARE(w.txtLocalHost->text(), localHost);
    QCOMPARE(w.txtRemoteHost->text(), remoteHost);
    QCOMPARE(w.form->Socket1().RemoteHost(), remoteHost);
    QCOMPARE(w.txtLocalPort->text(), QStringLiteral("1002"));
    QCOMPARE(w.txtRemotePort->text(), QStringLiteral("1001"));
    QVERIFY(!w.txtSend->isEnabled());
    QVERIFY(!w.cmdSend->isEnabled());
    QVERIFY(w.txtRemoteHost->isEnabled());
    QVERIFY(w.txtRemotePort->isEnabled());
    // The button that would have the focus is disabled, so it goes to the next control in the tab
    // order.
    QCOMPARE(QApplication::focusWidget(), w.txtRemotePort);

    // The remote boxes stay editable.
    w.txtRemotePort->selectAll();
    QTest::keyClicks(w.txtRemotePort, QStringLiteral("2002"));
    QCOMPARE(w.txtRemotePort->text(), QStringLiteral("2002"));

    // A failure that did not hinder the bind still lets datagrams in.
    if (!portTaken) {
        // Sends from port 1001, so the listed line carries the same port as in the other tests.
        Peer station(kRemotePort);
        QVERIFY(station.sendTo(loopback(), kLocalPort, "still listening"));
        QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), 2, kTimeoutMs);
        QCOMPARE(w.lstOutput->line(1), QStringLiteral("127.0.0.1[1001]>>still listening"));
        // A datagram coming in must not switch sending back on.
        QVERIFY(!w.cmdSend->isEnabled());
    }
}

// A form can be given a socket that is already bound. It must then leave the binding alone: the
// count of binds stays at 1, no error is listed and sending is enabled.
void TestFrmWrenlow::alreadyBound()
{
    auto engine = std::make_shared<WatchedEngine>();
    auto socket = std::make_unique<DatagramSocket>(engine);
    socket->Bind(QStringLiteral("1002"));
    QCOMPARE(engine->bindCalls(), 1);

    // Ownership of the socket passes to the form here, so from now on the test reaches the binding
    // only through the engine it kept.
    Window w(std::make_unique<frmWrenlow>(std::move(socket)));
    QVERIFY(w.show());
    QCOMPARE(engine->bindCalls(), 1);
    QCOMPARE(w.lstOutput->count(), 0);
    QVERIFY(w.txtSend->isEnabled());
    QVERIFY(w.cmdSend->isEnabled());

    // The handed-in socket is the one that sends and receives.
    Peer station(kRemotePort);
    // The datagram's sender port of 1002 shows that it left through the socket bound above, not
    // through another one.
    w.pressSend();
    const auto got = station.receive(kTimeoutMs);
    QVERIFY(got);
    QCOMPARE(got->bytes, QByteArray("Test message"));
    QCOMPARE(got->fromPort, kLocalPort);
}

// The columns hold what is typed into the boxes and the line expected in the list. The line shows
// the port as the number it was read as, so "01001" is listed as 1001, while the host and the text
// stay exactly as typed.
void TestFrmWrenlow::send_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");

    const QString here = loopback();
    QTest::newRow("defaults") << QStringLiteral("1001") << here << QStringLiteral("Test message")
                              << QStringLiteral("127.0.0.1[1001]<<Test message");
    QTest::newRow("leading zeros") << QStringLiteral("01001") << here << QStringLiteral("Test message")
                                   << QStringLiteral("127.0.0.1[1001]<<Test message");
    QTest::newRow("blanks around the port")
        << QStringLiteral(" \t1001 ") << here << QStringLiteral("x") << QStringLiteral("127.0.0.1[1001]<<x");
    QTest::newRow("host name stays a name") << QStringLiteral("1001") << QStringLiteral("localhost")
                                            << QStringLiteral("hi") << QStringLiteral("localhost[1001]<<hi");
    QTest::newRow("IPv6 literal") << QStringLiteral("1001") << QStringLiteral("::1") << QStringLiteral("six")
                                  << QStringLiteral("::1[1001]<<six");
    QTest::newRow("IPv6 literal in brackets stays as typed")
        << QStringLiteral("1001") << QStringLiteral("[::1]") << QStringLiteral("six")
        << QStringLiteral("[::1][1001]<<six");
    // An empty text is sent too: a UDP datagram may carry no bytes, and the peer gets one of
    // length 0.
    QTest::newRow("empty text") << QStringLiteral("1001") << here << QString() << QStringLiteral("127.0.0.1[1001]<<");
    QTest::newRow("blanks kept") << QStringLiteral("1001") << here << QStringLiteral("  two  ")
                                 << QStringLiteral("127.0.0.1[1001]<<  two  ");
    QTest::newRow("markup kept as text") << QStringLiteral("1001") << here << QStringLiteral("<b>x</b>")
                                         << QStringLiteral("127.0.0.1[1001]<<<b>x</b>");
    QTest::newRow("non-ASCII text") << QStringLiteral("1001") << here << QStringLiteral("Grüße, 世界")
                                    << QStringLiteral("127.0.0.1[1001]<<Grüße, 世界");
}

// Types into the boxes, presses Send and checks both ends: one line in the list and one datagram
// at the peer, with the text's UTF-8 bytes and nothing added.
void TestFrmWrenlow::send()
{
    QFETCH(QString, port);
    QFETCH(QString, host);
    QFETCH(QString, text);
    QFETCH(QString, line);

    // A colon in the host marks the IPv6 rows, for which the peer has to listen on ::1. The name
    // localhost has none and is expected at 127.0.0.1.
    Peer station(kRemotePort, host.contains(u':') ? QStringLiteral("::1") : QStringLiteral("127.0.0.1"));
    QVERIFY(station.ok());
    Window w;
    QVERIFY(w.show());
    w.type(w.txtRemotePort, port);
    w.type(w.txtRemoteHost, host);
    w.type(w.txtSend, text);
    w.pressSend();

    QCOMPARE(w.lines(), QStringList{line});
    const auto got = station.receive(kTimeoutMs);
    QVERIFY(got);
    QCOMPARE(got->bytes, text.toUtf8());
    QCOMPARE(got->fromPort, kLocalPort);
    // Comes after the datagram has been taken, so it shows that one press sent no second one.
    QVERIFY(station.staysQuiet());
    QCOMPARE(w.txtSend->text(), text);
    // The warning box may not have been created at all, or may exist unseen; both mean that
    // nothing was reported.
    QVERIFY(w.warning() == nullptr || !w.warning()->isVisible());
}

// The same text sent again must not be dropped or merged. The three presses come first and the
// datagrams wait in the peer's socket until they are read one by one.
void TestFrmWrenlow::sendEachPress()
{
    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    for (int press = 0; press < 3; ++press)
        w.pressSend();
    for (int press = 0; press < 3; ++press) {
        const auto got = station.receive(kTimeoutMs);
        QVERIFY2(got, qPrintable(QStringLiteral("datagram %1 missing").arg(press)));
        QCOMPARE(got->bytes, QByteArray("Test message"));
    }
    QVERIFY(station.staysQuiet());
    const QString sent = QStringLiteral("127.0.0.1[1001]<<Test message");
    QCOMPARE(w.lines(), (QStringList{sent, sent, sent}));
}

void TestFrmWrenlow::boxesReadAtThePress()
{
    Peer first(kRemotePort);
    Peer otherPort(1005);
    Peer otherHost(kRemotePort, QStringLiteral("127.0.0.2"));
    Window w;
    QVERIFY(w.show());

    // Typing changes nothing until Send is pressed.
    w.type(w.txtRemotePort, QStringLiteral("1005"));
    w.type(w.txtRemoteHost, QStringLiteral("127.0.0.2"));
    // The boxes already show the new values, but the socket still has those of the start-up.
    QCOMPARE(w.form->Socket1().RemotePort(), 1001);
    QCOMPARE(w.form->Socket1().RemoteHost(), loopback());
    QVERIFY(first.staysQuiet(100));

    w.type(w.txtRemoteHost, loopback());
    w.pressSend();
    QVERIFY(otherPort.receive(kTimeoutMs));
    w.type(w.txtRemoteHost, QStringLiteral("127.0.0.2"));
    w.type(w.txtRemotePort, QStringLiteral("1001"));
    w.pressSend();
    QVERIFY(otherHost.receive(kTimeoutMs));
    QVERIFY(first.staysQuiet());
    QCOMPARE(w.lines(),
             (QStringList{QStringLiteral("127.0.0.1[1005]<<Test message"),
                          QStringLiteral("127.0.0.2[1001]<<Test message")}));
}

void TestFrmWrenlow::sendAfterReceiving()
{
    Peer station(kRemotePort);
    // A sender on a port other than the one in the remote port box, so the two can be told apart.
    Peer stranger(4000);
    Window w;
    QVERIFY(w.show());

    // Reading a datagram points the socket's remote port at its sender; Send sets it again.
    QVERIFY(stranger.sendTo(loopback(), kLocalPort, "from 4000"));
    QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), 1, kTimeoutMs);
    // The socket's port has changed to 4000 while the box still says 1001; the press below has to
    // go by the box.
    QCOMPARE(w.form->Socket1().RemotePort(), 4000);
    w.pressSend();
    QVERIFY(station.receive(kTimeoutMs));
    QVERIFY(stranger.staysQuiet());
    QCOMPARE(
        w.lines(),
        (QStringList{QStringLiteral("127.0.0.1[4000]>>from 4000"), QStringLiteral("127.0.0.1[1001]<<Test message")}));
}

void TestFrmWrenlow::badPort_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("description");

    // Each description names the box it is about, by its label.
    auto notANumber = [](const QString& quoted) {
        // The text arrives already in quotation marks, so each row spells out how the input is
        // quoted in the message.
        return QStringLiteral("Remote port: ") + quoted + QStringLiteral(" is not a whole number");
    };
    // For text that is a whole number, which the message shows without quotation marks.
    auto outside = [](const QString& port) {
        return QStringLiteral("Remote port: %1 is outside the range of ports, 1 to 65535").arg(port);
    };
    QTest::newRow("empty") << QString() << QStringLiteral("Remote port is empty");
    QTest::newRow("blank") << QStringLiteral(" ") << notANumber(QStringLiteral("\" \""));
    QTest::newRow("letters") << QStringLiteral("abc") << notANumber(QStringLiteral("\"abc\""));
    QTest::newRow("fraction") << QStringLiteral("1.5") << notANumber(QStringLiteral("\"1.5\""));
    QTest::newRow("hexadecimal") << QStringLiteral("0x10") << notANumber(QStringLiteral("\"0x10\""));
    // These are the digits 1001 in another script. Only ASCII digits count as a number.
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("\u0661\u0660\u0660\u0661")
                                         << notANumber(QStringLiteral("\"\u0661\u0660\u0660\u0661\""));
    QTest::newRow("markup") << QStringLiteral("<b>1</b>") << notANumber(QStringLiteral("\"<b>1</b>\""));
    // One more than the largest signed 32-bit value, 2147483647. It fails while the number is
    // being read, before its range is looked at, and so gets other words than 65536.
    QTest::newRow("too big for 32 bits") << QStringLiteral("2147483648")
                                         << QStringLiteral("Remote port: \"2147483648\" does not fit in 32 bits");
    QTest::newRow("negative") << QStringLiteral("-1") << outside(QStringLiteral("-1"));
    QTest::newRow("above the ports") << QStringLiteral("65536") << outside(QStringLiteral("65536"));
    QTest::newRow("zero, the one port of the range the socket takes but cannot send to")
        << QStringLiteral("0")
        << QStringLiteral("Remote port: nothing can be sent to port 0; choose a port from 1 to 65535");
}

// A press with an unusable port sends nothing and lists nothing; it opens a warning beside the
// window.
void TestFrmWrenlow::badPort()
{
    QFETCH(QString, port);
    QFETCH(QString, description);

    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    w.type(w.txtRemotePort, port);
    w.pressSend();

    QCOMPARE(w.lstOutput->count(), 0);
    QVERIFY(station.staysQuiet());
    QMessageBox* warning = w.warning();
    QVERIFY(warning != nullptr);
    QVERIFY(warning->isVisible());
    // A modal box would block the window, and the second press below could not be made by a user.
    QVERIFY(!warning->isModal());
    // With the default format a text such as <b>1</b> could be taken as markup; as plain text it
    // shows the way it was typed.
    QCOMPARE(warning->textFormat(), Qt::PlainText);
    QCOMPARE(warning->text(), description);

    // The window stays usable: the next press with a good port sends, and the warning, no
    // longer true, closes.
    w.type(w.txtRemotePort, QStringLiteral("1001"));
    w.pressSend();
    QVERIFY(station.receive(kTimeoutMs));
    QCOMPARE(w.lines(), QStringList{QStringLiteral("127.0.0.1[1001]<<Test message")});
    QVERIFY(!warning->isVisible());
}

// A port or a URL typed as the host is refused before it is looked up or listed, and the
// warning says what to type instead.
void TestFrmWrenlow::hostThatIsNoHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("description");
    QTest::newRow("address and port") << QStringLiteral("127.0.0.1:1003")
                                      << QStringLiteral("Cannot send to \"127.0.0.1:1003\": the port goes in Remote "
                                                        "port, not in the host; type \"127.0.0.1\" in Remote host "
                                                        "and \"1003\" in Remote port");
    QTest::newRow("URL") << QStringLiteral("http://127.0.0.1/")
                         << QStringLiteral("Cannot send to \"http://127.0.0.1/\": this is a URL, not a host; type "
                                           "\"127.0.0.1\" in Remote host");
}

// The peer listens at the very address and port the first row names in part, so a host that was
// quietly split or cleaned up and then used would be noticed.
void TestFrmWrenlow::hostThatIsNoHost()
{
    QFETCH(QString, host);
    QFETCH(QString, description);

    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    // The port box keeps 1001, so the host alone is the reason for the refusal.
    w.type(w.txtRemoteHost, host);
    w.pressSend();

    QCOMPARE(w.warningText(), description);
    QVERIFY(station.staysQuiet());
    QCOMPARE(w.lstOutput->count(), 0);
}

void TestFrmWrenlow::warningPlacement_data()
{
    // Where the window is, as a share of the room the screen leaves around it.
    QTest::addColumn<QPointF>("windowAt");
    // The side of the window on which the warning has to appear.
    QTest::addColumn<QString>("side");

    QTest::newRow("top left: room on the right") << QPointF(0, 0) << QStringLiteral("right");
    QTest::newRow("at the right edge: below") << QPointF(1, 0) << QStringLiteral("below");
    // In this corner there is no room on the right or below, so the left is what remains.
    QTest::newRow("in the bottom right corner: left") << QPointF(1, 1) << QStringLiteral("left");
    QTest::newRow("in the middle: below") << QPointF(0.5, 0.5) << QStringLiteral("below");
}

// Puts the window somewhere on the screen, provokes a warning and checks that it lies on the
// expected side, within the screen, and covers neither the window nor its list.
void TestFrmWrenlow::warningPlacement()
{
    QFETCH(QPointF, windowAt);
    QFETCH(QString, side);

    Window w;
    const QRect screen = w.form->screen()->availableGeometry();
    // The room left over when the window is on the screen. If the screen is 600 pixels wider than
    // the window, a share of 0.5 moves the window 300 pixels from the left edge, and a share of 1
    // puts it against the right edge.
    const QSize spare = screen.size() - w.form->frameGeometry().size();
    const QPoint at =
        screen.topLeft() + QPoint(qRound(windowAt.x() * spare.width()), qRound(windowAt.y() * spare.height()));
    w.form->move(at);
    QVERIFY(w.show());
    // Makes sure the window really is where the row wants it, since the expected side depends on
    // that.
    QCOMPARE(w.form->frameGeometry().topLeft(), at);
    w.type(w.txtRemotePort, QStringLiteral("12a"));
    w.pressSend();
    QMessageBox* warning = w.warning();
    QVERIFY(warning != nullptr && warning->isVisible());

    const QRect window = w.form->frameGeometry();
    // The warning is a window of its own, in screen coordinates, so the list's rectangle has to be
    // turned into them before the two are compared.
    const QRect list(w.lstOutput->mapToGlobal(QPoint(0, 0)), w.lstOutput->size());
    const QRect box = warning->frameGeometry();
    // Both positions in words, for the message of whichever check fails.
    const QString where = QStringLiteral("warning at %1,%2 %3x%4, window at %5,%6")
                              .arg(box.x())
                              .arg(box.y())
                              .arg(box.width())
                              .arg(box.height())
                              .arg(window.x())
                              .arg(window.y());
    QVERIFY2(!box.intersects(list), qPrintable(where));
    QVERIFY2(!box.intersects(window), qPrintable(where));
    QCOMPARE(warning->screen(), w.form->screen());
    QVERIFY2(screen.contains(box), qPrintable(where));
    // Chooses the comparison for the side named in the row; a name other than right, below or left
    // would mean above.
    const bool onThatSide = side == QStringLiteral("right") ? box.left() > window.right()
        : side == QStringLiteral("below")                   ? box.top() > window.bottom()
        : side == QStringLiteral("left")                    ? box.right() < window.left()
                                                            : box.bottom() < window.top();
    QVERIFY2(onThatSide, qPrintable(where));

    // A second warning while the first shows keeps clear of the list as well.
    w.type(w.txtRemotePort, QString());
    w.pressSend();
    QCOMPARE(warning->text(), QStringLiteral("Remote port is empty"));
    QVERIFY(!warning->frameGeometry().intersects(list));
}

// The last two columns are what the socket holds after the press. Send sets the port, then the
// host, then sends, and a step that fails does not take back the ones before it.
void TestFrmWrenlow::failedStepLeavesEarlierSettings_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("socketPort");
    QTest::addColumn<QString>("socketHost");

    QTest::newRow("port no number: host untouched")
        << QStringLiteral("abc") << QStringLiteral("127.0.0.2") << 1001 << loopback();
    // 70000 is a whole number but no port, so it is the socket that refuses it. As in the row
    // above, the host is not reached.
    QTest::newRow("port refused: host untouched")
        << QStringLiteral("70000") << QStringLiteral("127.0.0.2") << 1001 << loopback();
    QTest::newRow("host refused: port stays set")
        << QStringLiteral("1005") << QStringLiteral("no such host") << 1005 << QStringLiteral("no such host");
    // The socket accepts 0 as a setting and fails only when it is to send there, by which time the
    // host has been set too.
    QTest::newRow("port 0 refused at sending: both stay set")
        << QStringLiteral("0") << QStringLiteral("127.0.0.2") << 0 << QStringLiteral("127.0.0.2");
}

// Provokes a failure at one of the steps of Send and then reads the port and the host back from
// the socket.
void TestFrmWrenlow::failedStepLeavesEarlierSettings()
{
    QFETCH(QString, port);
    QFETCH(QString, host);
    QFETCH(int, socketPort);
    QFETCH(QString, socketHost);

    Window w;
    QVERIFY(w.show());
    w.type(w.txtRemotePort, port);
    w.type(w.txtRemoteHost, host);
    w.pressSend();

    QVERIFY(w.warning() != nullptr && w.warning()->isVisible());
    QCOMPARE(w.lstOutput->count(), 0);
    QCOMPARE(w.form->Socket1().RemotePort(), socketPort);
    QCOMPARE(w.form->Socket1().RemoteHost(), socketHost);
}

// While the warning is open, a datagram is still listed and a further bad press puts its new text
// into the same box.
void TestFrmWrenlow::warningLeavesWindowWorking()
{
    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    w.type(w.txtRemotePort, QStringLiteral("abc"));
    w.pressSend();
    QMessageBox* warning = w.warning();
    QVERIFY(warning != nullptr && warning->isVisible());

    // Receiving goes on while the warning is open.
    QVERIFY(station.sendTo(loopback(), kLocalPort, "meanwhile"));
    QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), 1, kTimeoutMs);
    QCOMPARE(w.lstOutput->line(0), QStringLiteral("127.0.0.1[1001]>>meanwhile"));

    // A second failure reuses the one warning.
    w.type(w.txtRemotePort, QStringLiteral("xyz"));
    w.pressSend();
    // Counts the boxes below the form, so a second one created and left hidden would be noticed
    // too.
    QCOMPARE(w.form->findChildren<QMessageBox*>().size(), 1);
    QCOMPARE(w.warning(), warning);
    QCOMPARE(warning->text(), QStringLiteral("Remote port: \"xyz\" is not a whole number"));
    QVERIFY(warning->isVisible());
    // Still the one line received in the meantime; neither bad press has added any.
    QCOMPARE(w.lstOutput->count(), 1);
    QVERIFY(station.staysQuiet());
}

void TestFrmWrenlow::noLengthLimit()
{
    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    // More than the 32767 characters a QLineEdit takes by default, and with the one typed below
    // still few enough for a single datagram.
    const QString longText(40000, u'x');
    w.txtSend->setText(longText);
    // Puts the cursor at the end without selecting, so the key adds a character there and replaces
    // nothing.
    w.txtSend->end(false);
    QTest::keyClick(w.txtSend, Qt::Key_Y);
    QCOMPARE(w.txtSend->text().size(), 40001);
    w.pressSend();
    const auto got = station.receive(kTimeoutMs);
    QVERIFY(got);
    QCOMPARE(got->bytes.size(), 40001);
    QCOMPARE(w.lines(), QStringList{QStringLiteral("127.0.0.1[1001]<<") + longText + u'y'});
}

void TestFrmWrenlow::bigPaste_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("warning");

    // What each box then holds is 10,000,000 characters after its start-up text.
    QTest::newRow("txtSend: too big for a datagram")
        << QStringLiteral("txtSend")
        << QStringLiteral("Cannot send 10,000,012 bytes in one datagram: at most 65,507 bytes fit");
    // The message quotes the first 60 characters of the box and then an ellipsis: the 4 of "1001"
    // and 56 of the pasted text. In the host's row it is 9 and 51. Nine times "pasted " is 63
    // characters, enough for either cut.
    QTest::newRow("txtRemotePort: no number") << QStringLiteral("txtRemotePort")
                                              << QStringLiteral("Remote port: \"1001%1…\" is not a whole number")
                                                     .arg(QStringLiteral("pasted ").repeated(9).left(56));
    QTest::newRow("txtRemoteHost: no host")
        << QStringLiteral("txtRemoteHost")
        << QStringLiteral("Cannot send to \"127.0.0.1%1…\": it is neither a host name nor an IP address")
               .arg(QStringLiteral("pasted ").repeated(9).left(51));
}

// Only that a paste of 10 MB completes and keeps every character; how fast is the bench's.
void TestFrmWrenlow::bigPaste()
{
    QFETCH(QString, box);
    QFETCH(QString, warning);

    // Listens at the default destination, to show at the end that none of the huge inputs was
    // sent.
    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    auto* edit = w.form->findChild<QLineEdit*>(box);
    QVERIFY(edit != nullptr);
    const QString before = edit->text();
    // The division gives 1428571, plus one makes 1428572 repeats of 7 characters, 10,000,004 in
    // all, which is then cut to exactly 10,000,000.
    const QString pasted = QStringLiteral("pasted ").repeated(10000000 / 7 + 1).left(10000000);
    QGuiApplication::clipboard()->setText(pasted);
    edit->setFocus();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), edit, kTimeoutMs);
    edit->end(false);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);

    QCOMPARE(edit->text().size(), before.size() + pasted.size());
    // A plain comparison, so that a failure does not try to print both texts. The sizes compared
    // before it give the numbers.
    QVERIFY(edit->text() == before + pasted);
    QCOMPARE(edit->cursorPosition(), edit->text().size());
    // The box still takes keys at its end.
    QTest::keyClick(edit, Qt::Key_Exclam);
    QVERIFY(edit->text() == before + pasted + u'!');
    QTest::keyClick(edit, Qt::Key_Backspace);
    QVERIFY(edit->text() == before + pasted);

    // In each of the rows the text in the one changed box is what makes the press fail, and the
    // message shortens it instead of showing it whole.
    w.pressSend();
    QCOMPARE(w.warningText(), warning);
    QCOMPARE(w.lstOutput->count(), 0);
    QVERIFY(station.staysQuiet());
}

void TestFrmWrenlow::receive_data()
{
    // The rows come from a shared helper; receive() relies on it for the columns "bytes" and
    // "text".
    wrenlow::test::addReceivedTextRows();
}

// Sends one datagram to the window and checks what its line shows and what is stored with it: the
// raw bytes, which the text cannot always give back, and the time.
void TestFrmWrenlow::receive()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);

    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    // Read before sending, and again once the line is listed, so the line's own time has to lie
    // between the two.
    const auto before = std::chrono::system_clock::now();
    QVERIFY(station.sendTo(loopback(), kLocalPort, bytes));
    QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), 1, kTimeoutMs);
    const auto after = std::chrono::system_clock::now();
    QCOMPARE(w.lstOutput->line(0), QStringLiteral("127.0.0.1[1001]>>") + text);
    // The line keeps what the datagram carried, byte for byte, and when it came.
    QCOMPARE(w.lstOutput->datagram(0), std::optional<QByteArray>(bytes));
    QVERIFY(w.lstOutput->time(0) >= before);
    QVERIFY(w.lstOutput->time(0) <= after);
    // Leaves time for a second line to turn up, should one datagram be listed twice.
    QTest::qWait(100);
    QCOMPARE(w.lstOutput->count(), 1);
}

// The menu of a sent and of a received row, each action with the clipboard read back.
void TestFrmWrenlow::rowMenu()
{
    // Takes the datagram sent first and answers it, which gives row 0 as a sent line and row 1 as
    // a received one.
    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    Window::type(w.txtRemoteHost, loopback());
    Window::type(w.txtSend, QStringLiteral("tab\there"));
    w.pressSend();
    const auto got = station.receive(kTimeoutMs);
    QVERIFY(got);
    // The length is given because the data contains a zero byte, at which a C string would end.
    // The six bytes are ff fe 20 41 00 0a.
    const QByteArray reply("\xff\xfe A\0\n", 6);
    QVERIFY(station.sendTo(loopback(), kLocalPort, reply));
    QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), 2, kTimeoutMs);
    const QString sent = QStringLiteral("127.0.0.1[1001]<<tab\there");
    // The bytes ff and fe are not valid in UTF-8, and each becomes one replacement character. The
    // zero byte and the line feed stay in the text as they are.
    const QString received = QStringLiteral("127.0.0.1[1001]>>") + QChar(0xFFFD) + QChar(0xFFFD) + QStringLiteral(" A")
        + QChar(0) + QChar(u'\n');
    QCOMPARE(w.lines(), (QStringList{sent, received}));

    QClipboard* clipboard = QGuiApplication::clipboard();
    // Every row has the same items in the same places; a sent line keeps its datagram's bytes
    // too, so none is greyed here.
    const QStringList all{QStringLiteral("Copy line"), QStringLiteral("Copy bytes as hex"),
                          QStringLiteral("Copy all lines"), QStringLiteral("Save lines…")};
    // Cleared before each action, so that a check cannot pass on what the action before it has
    // left there.
    clipboard->clear();
    QStringList greyed;
    QCOMPARE(w.rowMenu(0, QStringLiteral("Copy line"), &greyed), all);
    QCOMPARE(greyed, QStringList());
    // Exact, the tab as it was typed.
    QTRY_COMPARE(clipboard->text(), sent);
    clipboard->clear();
    // Only the datagram's own bytes are copied, without the address in front: 09 is the tab
    // between "tab" and "here".
    QCOMPARE(w.rowMenu(0, QStringLiteral("Copy bytes as hex")), all);
    QTRY_COMPARE(clipboard->text(), QStringLiteral("74 61 62 09 68 65 72 65"));
    clipboard->clear();
    QCOMPARE(w.rowMenu(1, QStringLiteral("Copy line"), &greyed), all);
    QCOMPARE(greyed, QStringList());
    QTRY_COMPARE(clipboard->text(), received);
    clipboard->clear();
    QCOMPARE(w.rowMenu(1, QStringLiteral("Copy bytes as hex")), all);
    QTRY_COMPARE(clipboard->text(), QStringLiteral("ff fe 20 41 00 0a"));

    // Every line as the list shows it, one line of text each: its controls as markers.
    clipboard->clear();
    QCOMPARE(w.rowMenu(0, QStringLiteral("Copy all lines")), all);
    QTRY_VERIFY(!clipboard->text().isEmpty());
    const QString head = QStringLiteral("127.0.0.1[1001]>>") + QChar(0xFFFD) + QChar(0xFFFD) + QStringLiteral(" A");
    // A control character may be shown as its one-character picture or as its code in angle
    // brackets, and either form is accepted. Both lines must use the same form, since the copy is
    // compared as a whole.
    const QStringList shownEither{
        QStringLiteral("127.0.0.1[1001]<<tab\u2409here\n") + head + QStringLiteral("\u2400\u240A\n"),
        QStringLiteral("127.0.0.1[1001]<<tab<U+0009>here\n") + head + QStringLiteral("<U+0000><U+000A>\n"),
    };
    QVERIFY2(shownEither.contains(clipboard->text()), qPrintable(clipboard->text()));

    // A screen reader gets the same actions on the row's accessible object.
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(w.lstOutput)->child(1);
    QVERIFY(item && item->actionInterface());
    QCOMPARE(item->actionInterface()->actionNames(), all);
    clipboard->clear();
    item->actionInterface()->doAction(QStringLiteral("Copy bytes as hex"));
    QTRY_COMPARE(clipboard->text(), QStringLiteral("ff fe 20 41 00 0a"));
}

namespace {

// A row of a hex dump as such tools print it: offset, two spaces, the bytes in two groups of
// eight, and the printable ASCII of them between bars.
QString dumpRow(const char* offsetAndHex, const char* ascii)
{
    // A full row is 54 characters long: the offset and two spaces make 6, eight bytes with blanks
    // between them 23, then two spaces and 23 again. Padding to 56 puts the bar in the same column
    // for short rows as well.
    return QString::fromLatin1(offsetAndHex).leftJustified(56) + u'|' + QString::fromLatin1(ascii) + u'|';
}

} // namespace

void TestFrmWrenlow::bytesInTheToolTip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QStringList>("hex");

    // This text shows its bytes faithfully, so no dump is expected and the list of hex lines is
    // empty.
    QTest::newRow("valid UTF-8: no bytes") << QByteArray("ok \xc3\xa9") << QStringLiteral("5 bytes") << QStringList();
    QTest::newRow("one byte, and it shows") << QByteArray("!") << QStringLiteral("1 byte") << QStringList();
    QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe\xc0\xafok") << QStringLiteral("6 bytes")
                                   << QStringList{dumpRow("0000  ff fe c0 af 6f 6b", "....ok")};
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbfhi") << QStringLiteral("5 bytes")
                                     << QStringList{dumpRow("0000  ef bb bf 68 69", "...hi")};
    // Valid UTF-8, yet dumped, because the escape character 1b cannot be seen in the text. In the
    // column on the right it is a dot.
    QTest::newRow("a control character") << QByteArray("a\x1b[2Jb") << QStringLiteral("6 bytes")
                                         << QStringList{dumpRow("0000  61 1b 5b 32 4a 62", "a.[2Jb")};
    QTest::newRow("a direction override")
        << QByteArray("\xe2\x80\xae"
                      "evil")
        << QStringLiteral("7 bytes") << QStringList{dumpRow("0000  e2 80 ae 65 76 69 6c", "...evil")};
    // Markup shows as typed; DEL and a letter beyond ASCII are dots.
    QTest::newRow("two rows, markup and DEL")
        << QByteArray("<b>x</b>\x7f\xc3\xa9 & \"q\"\x01") << QStringLiteral("18 bytes")
        << QStringList{dumpRow("0000  3c 62 3e 78 3c 2f 62 3e  7f c3 a9 20 26 20 22 71", "<b>x</b>... & \"q"),
                       dumpRow("0010  22 01", "\".")};
    // 300 bytes: the first 256 in rows of 16, then how many are left out.
    QByteArray many;
    QStringList rows;
    // Builds the input and the expected dump together: 16 rows of 16 bytes, 256 in all.
    for (int row = 0; row < 16; ++row) {
        QString words = QString::asprintf("%04x ", row * 16);
        for (int i = 0; i < 16; ++i) {
            // The values run from 80 to bf and start over after 64. In UTF-8 these can only
            // continue a character, never begin one, so each is invalid here. Row 1, byte 2 gives
            // 80 + 12 = 92 in hex; row 4 begins with 80 again.
            const int value = 0x80 + (row * 16 + i) % 0x40;
            many += char(value);
            // The ninth byte, at index 8, gets a second space in front, which parts the two groups
            // of eight.
            words += QString::asprintf(i == 8 ? "  %02x" : " %02x", value);
        }
        rows += words + QStringLiteral("  |................|");
    }
    // With these 44 the datagram has 300 bytes, and 44 is the number the last line of the dump
    // names.
    many += QByteArray(44, '\x80');
    rows += QStringLiteral("\u2026 44 more bytes");
    QTest::newRow("300 broken bytes") << many << QStringLiteral("300 bytes") << rows;
}

// The tool tip gives the datagram's length after the time, and where the text does not show
// the bytes exactly, a dump of them after the text; the row's accessible description gives the
// same without the text.
void TestFrmWrenlow::bytesInTheToolTip()
{
    // Sends the bytes, then compares the tool tip and the accessible description with the expected
    // length and dump.
    QFETCH(QByteArray, bytes);
    QFETCH(QString, length);
    QFETCH(QStringList, hex);

    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    QVERIFY(station.sendTo(loopback(), kLocalPort, bytes));
    QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), 1, kTimeoutMs);
    const QStringList tip = w.toolTipOf(0);
    QToolTip::hideText();
    // At least one line for the time, one for the text and then the dump. The check also keeps the
    // access to the second line within the list.
    QVERIFY(tip.size() >= 2 + hex.size());
    const QString time = wrenlow::listedTimeText(w.lstOutput->time(0)) + QStringLiteral(", ") + length;
    QCOMPARE(tip.first(), time);
    QVERIFY(tip.at(1).startsWith(QStringLiteral("127.0.0.1[1001]>>")));
    // Compared from the end, since a text with line breaks or a long one may take more than one
    // line in the tool tip.
    QCOMPARE(tip.mid(tip.size() - hex.size()), hex);
    if (hex.isEmpty())
        QCOMPARE(tip.size(), 2);
    // The one line is row 0 and in view, so it is the list's first child.
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(w.lstOutput)->child(0);
    QCOMPARE(item->text(QAccessible::Description), (QStringList{time} + hex).join(u'\n'));
}

// In a fixed time zone half an hour off the hour (UTC+5:30), the tool tip of a received line
// begins with when the socket read it, to the millisecond, worked out here by hand.
void TestFrmWrenlow::timeInTheToolTip()
{
    // In a POSIX zone string the sign is reversed: -5:30 is east of Greenwich, local time being 5
    // hours 30 minutes ahead. The object comes first in the test, so the zone holds until after
    // the window is gone.
    const wrenlow::test::FixedTimeZone zone("XST-5:30");

    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    QVERIFY(station.sendTo(loopback(), kLocalPort, "ok"));
    QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), 1, kTimeoutMs);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(w.lstOutput->time(0).time_since_epoch()).count();
    // The 330 minutes are 19,800,000 milliseconds. Adding them to the UTC count makes the division
    // below give local clock time.
    const long long local = ms + (5 * 60 + 30) * 60 * 1000LL;
    const long long day = 24 * 3600 * 1000LL;
    // Taking the remainder a second time keeps the result from 0 up to a day even for a negative
    // count, as % keeps the sign in C++.
    const long long inDay = ((local % day) + day) % day;
    // For example 45,296,789 milliseconds into the day give 12:34:56.789.
    const QString expected = QString::asprintf("%02lld:%02lld:%02lld.%03lld", inDay / 3600000, inDay / 60000 % 60,
                                               inDay / 1000 % 60, inDay % 1000);
    const QStringList tip = w.toolTipOf(0);
    QToolTip::hideText();
    QVERIFY(!tip.isEmpty());
    QCOMPARE(tip.first(), expected + QStringLiteral(", 2 bytes"));
    QCOMPARE(tip.mid(1), QStringList{QStringLiteral("127.0.0.1[1001]>>ok")});
}

// A failure while receiving becomes a line in the list, unlike a failure while sending, which
// opens the warning.
void TestFrmWrenlow::receiveFailure()
{
    Window w;
    QVERIFY(w.show());
    QString noDatagram;
    // Asks the socket itself for a datagram when none has come, to get the description the form
    // should list.
    try {
        QString data;
        w.form->Socket1().GetData(data);
    } catch (const Failure& f) {
        noDatagram = f.description();
    }
    QCOMPARE(noDatagram, QStringLiteral("No datagram is waiting to be read"));

    // An arrival announced with nothing to read: GetData fails, and only its description is listed.
    Q_EMIT w.form->Socket1().DataArrival(5);
    QCOMPARE(w.lines(), QStringList{noDatagram});
    QVERIFY(w.warning() == nullptr);
}

// The list has to show sent and received lines in the order in which they happened, first turn by
// turn and then for a burst.
void TestFrmWrenlow::linesInEventOrder()
{
    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    QStringList expected;
    for (int round = 0; round < 3; ++round) {
        const QByteArray reply = "reply " + QByteArray::number(round);
        QVERIFY(station.sendTo(loopback(), kLocalPort, reply));
        expected << QStringLiteral("127.0.0.1[1001]>>") + QString::fromLatin1(reply);
        // Waits until the reply is listed before sending, because otherwise the sent line could
        // come first.
        QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), expected.size(), kTimeoutMs);
        w.type(w.txtSend, QStringLiteral("message %1").arg(round));
        w.pressSend();
        expected << QStringLiteral("127.0.0.1[1001]<<message %1").arg(round);
        QVERIFY(station.receive(kTimeoutMs));
    }
    // Sent one after another without waiting. With the six lines from the rounds before, the list
    // has to hold 206 in the end, none missing or out of place.
    constexpr int kBurst = 200;
    for (int i = 0; i < kBurst; ++i) {
        const QByteArray text = "burst " + QByteArray::number(i);
        QVERIFY(station.sendTo(loopback(), kLocalPort, text));
        expected << QStringLiteral("127.0.0.1[1001]>>") + QString::fromLatin1(text);
    }
    QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), expected.size(), kTimeoutMs);
    QCOMPARE(w.lines(), expected);
    // The expected kind is read off the line's text: the two brackets pointing left after the port
    // mark a sent line, and those pointing right a received one.
    for (qsizetype i = 0; i < expected.size(); ++i)
        QCOMPARE(w.lstOutput->kind(i),
                 expected[i].contains(QStringLiteral("]<<")) ? LineKind::Sent : LineKind::Received);
}

// A datagram to a port without a listener leaves as usual and its line is listed; the refusal
// comes back later and adds an error line of its own.
void TestFrmWrenlow::errorEvent()
{
    Window w;
    QVERIFY(w.show());
    // Nobody listens on 1001 yet: the ICMP port unreachable comes back as an Error event.
    w.pressSend();
    QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), 2, kTimeoutMs);
    QCOMPARE(w.lstOutput->line(0), QStringLiteral("127.0.0.1[1001]<<Test message"));
    QCOMPARE(w.lstOutput->line(1),
             QStringLiteral("Nobody receives at 127.0.0.1[1001]: the datagram sent there was "
                            "refused (ICMP port unreachable)"));
    QCOMPARE(w.lstOutput->kind(0), LineKind::Sent);
    QCOMPARE(w.lstOutput->kind(1), LineKind::Error);
    // Gives a repeated error or a message box time to appear before both are ruled out.
    QTest::qWait(300);
    QCOMPARE(w.lstOutput->count(), 2);
    QVERIFY(!socketShowsAMessage());
    QVERIFY(w.warning() == nullptr);
    QVERIFY(w.cmdSend->isEnabled());
    QVERIFY(w.txtSend->isEnabled());

    // The socket goes on working once someone listens.
    Peer station(kRemotePort);
    // The third line is the new sent one, so the earlier error has neither stopped the socket nor
    // been listed again.
    w.pressSend();
    QVERIFY(station.receive(kTimeoutMs));
    QCOMPARE(w.lstOutput->line(2), QStringLiteral("127.0.0.1[1001]<<Test message"));
}

// Raises the socket's Error event by hand, with no network involved, to test the form's handler
// alone.
void TestFrmWrenlow::errorHandler()
{
    Window w;
    QVERIFY(w.show());
    // The line break must not split the description: it is listed as a single line, exactly as
    // given.
    QString description = QStringLiteral("Something failed\non two lines");
    bool cancelDisplay = false;
    // The last argument goes by reference. It starts as false, so finding it true afterwards shows
    // that the handler has set it.
    Q_EMIT w.form->Socket1().Error(7, description, 7, QStringLiteral("Socket1"), QString(), 0, cancelDisplay);
    QVERIFY(cancelDisplay);
    QCOMPARE(w.lines(), QStringList{description});
    QVERIFY(w.txtSend->isEnabled());
    QVERIFY(w.cmdSend->isEnabled());
}

// The size is checked before and after showing, so that neither the layout nor the window manager
// may change it on the way.
void TestFrmWrenlow::window()
{
    Window w;
    QCOMPARE(w.form->windowTitle(), QStringLiteral("Wrenlow"));
    QCOMPARE(w.form->size(), clientSize());
    QVERIFY(w.show());
    QCOMPARE(w.form->size(), clientSize());
    // The controls never grow, so neither does the window.
    QCOMPARE(w.form->minimumSize(), clientSize());
    QCOMPARE(w.form->maximumSize(), clientSize());
    auto* frame = child<QFrame>(*w.form, u"Frame1");
    QVERIFY(frame != nullptr);
    QVERIFY(frame->frameShape() != QFrame::NoFrame);
    // As a default button it would be pressed by Enter from any text box; autoDefault would bring
    // the same about in a dialog.
    QVERIFY(!w.cmdSend->isDefault());
    QVERIFY(!w.cmdSend->autoDefault());
}

void TestFrmWrenlow::places_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("twips");

    // One row per control of the design's table, so a control added there is tested without a
    // change here.
    for (const design::Control& c : design::kControls)
        QTest::newRow(c.name) << QString::fromLatin1(c.name) << QString::fromLatin1(c.parent)
                              << QRect(c.left, c.top, c.width, c.height);
}

// Compares a control's parent and place with the design. geometry() is relative to the parent
// widget, so the parent has to be right for the numbers to mean the same.
void TestFrmWrenlow::places()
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
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->geometry(), place);

    // A request to resize changes neither the window nor the control.
    for (const QSize size : {QSize(800, 600), QSize(150, 100)}) {
        // The pending events are handled before the comparison, so a resize that takes effect late
        // would be seen too.
        w.form->resize(size);
        QCoreApplication::processEvents();
        QCOMPARE(w.form->size(), clientSize());
        QCOMPARE(control->geometry(), place);
    }
}

void TestFrmWrenlow::tabOrder_data()
{
    // With the port taken the start-up fails, which disables the Send button and its text box and
    // so takes both out of the cycle.
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<QStringList>("cycle");

    QTest::newRow("sending enabled") << false
                                     << QStringList{QStringLiteral("cmdSend"), QStringLiteral("txtRemotePort"),
                                                    QStringLiteral("txtRemoteHost"), QStringLiteral("txtSend")};
    QTest::newRow("sending disabled") << true
                                      << QStringList{QStringLiteral("txtRemotePort"), QStringLiteral("txtRemoteHost")};
}

// Walks the focus forwards with Tab and then back with Shift+Tab, starting from the control that
// has the focus when the window opens.
void TestFrmWrenlow::tabOrder()
{
    QFETCH(bool, portTaken);
    QFETCH(QStringList, cycle);

    std::unique_ptr<Peer> blocker;
    if (portTaken)
        blocker = std::make_unique<Peer>(kLocalPort, QStringLiteral("0.0.0.0"));
    Window w;
    QVERIFY(w.show());

    // Gives an empty name when nothing has the focus, so a lost focus shows as a failed
    // comparison.
    auto focused = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); };
    QCOMPARE(focused(), cycle.front());
    // Twice round, to see it cycle.
    for (qsizetype step = 1; step <= 2 * cycle.size(); ++step) {
        // With four controls the steps run from 1 to 8, and step 8, taken modulo 4, is the first
        // control again. The key goes to whatever has the focus at that moment.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focused(), cycle.at(step % cycle.size()));
    }
    // Starts one step before the place the forward walk ended at and goes down to step 0, the
    // control the test began with.
    for (qsizetype step = 2 * cycle.size() - 1; step >= 0; --step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focused(), cycle.at(step % cycle.size()));
    }
}

// Enter presses the focused Send button, as Space does; in a text box it presses nothing, since
// the button is not the window's default button.
void TestFrmWrenlow::enterKey_data()
{
    // The last column is the number of datagrams expected, and of lines in the list.
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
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

// Gives the focus to one control, presses one key there and counts what was sent.
void TestFrmWrenlow::enterKey()
{
    QFETCH(QString, control);
    QFETCH(int, key);
    QFETCH(int, sent);

    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    auto* widget = child<QWidget>(*w.form, control);
    widget->setFocus();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), widget, kTimeoutMs);
    // Qt::Key_Enter is the key on the keypad, so it is sent with the keypad's modifier; Key_Return
    // is the one on the main keys.
    QTest::keyClick(widget, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    for (int i = 0; i < sent; ++i) {
        const auto got = station.receive(kTimeoutMs);
        QVERIFY(got);
        QCOMPARE(got->bytes, QByteArray("Test message"));
    }
    // For the text boxes this is the real check, since the loop above does not run when 0
    // datagrams are expected.
    QVERIFY(station.staysQuiet());
    QCOMPARE(w.lstOutput->count(), sent);
}

// The list keeps its newest line in view until the user scrolls back, then holds still, and
// follows again once it has been scrolled to its end.
void TestFrmWrenlow::listFollowsAndScrollsBack()
{
    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    QWidget* before = QApplication::focusWidget();
    OutputList* list = w.lstOutput;
    // The frame's width is taken off on all four sides, so a row partly under the frame does not
    // count as whole.
    const int frame = list->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, list);
    const QRect inside = list->rect().adjusted(frame, frame, -frame, -frame);
    auto receive = [&](int n) {
        const qsizetype at = list->count();
        for (int i = 0; i < n; ++i)
            QVERIFY(station.sendTo(loopback(), kLocalPort, "line " + QByteArray::number(at + i + 1)));
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), at + n, kTimeoutMs);
    };
    // Positive clicks scroll up, negative ones down. Qt counts wheel angles in eighths of a
    // degree, and 120 is one notch of a common mouse.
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
    QTRY_VERIFY_WITH_TIMEOUT(list->scrollBar()->isVisible(), kTimeoutMs);
    QVERIFY(list->following());
    QCOMPARE(list->line(29), QStringLiteral("127.0.0.1[1001]>>line 30"));
    QVERIFY(inside.contains(list->rowRect(29)));
    QVERIFY(!inside.intersects(list->rowRect(0)));
    QVERIFY(inside.contains(
        QRect(list->mapFromGlobal(list->scrollBar()->mapToGlobal(QPoint(0, 0))), list->scrollBar()->size())));
    QCOMPARE(list->geometry(), QRect(8, 8, 345, 108));

    // 15 wheel clicks up bring the first line into view; a line arriving then does not move it.
    wheel(15);
    QTRY_COMPARE_WITH_TIMEOUT(list->topRow(), qsizetype(0), kTimeoutMs);
    QVERIFY(inside.contains(list->rowRect(0)));
    // Leaves out the scroll bar, whose handle changes with each new line, so that the two pictures
    // differ only if the rows do.
    const QRect rows(inside.topLeft(), QPoint(list->scrollBar()->x() - 1, inside.bottom()));
    const QImage scrolledBack = list->grab(rows).toImage();
    receive(1);
    // The bar's range covers the new line only when the list has taken it in. Without this wait
    // the second picture could be taken too early and prove nothing.
    QTRY_COMPARE_WITH_TIMEOUT(list->scrollBar()->maximum(), list->count() - list->scrollBar()->pageStep(), kTimeoutMs);
    QCOMPARE(list->topRow(), qsizetype(0));
    QCOMPARE(list->grab(rows).toImage(), scrolledBack);

    // Wheeling back to the end resumes following.
    wheel(-15);
    QTRY_VERIFY_WITH_TIMEOUT(list->following(), kTimeoutMs);
    receive(1);
    // Row 31 is the 32nd line: 30 at first, one while scrolled back, and this one.
    QTRY_VERIFY_WITH_TIMEOUT(inside.contains(list->rowRect(31)), kTimeoutMs);
    QCOMPARE(list->line(31), QStringLiteral("127.0.0.1[1001]>>line 32"));

    // Neither the wheel, a click nor keys give it the focus.
    QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, list->rowRect(31).center());
    QTest::mouseClick(list->scrollBar(), Qt::LeftButton, Qt::NoModifier, list->scrollBar()->rect().center());
    QTest::keyClick(list, Qt::Key_End);
    // The keys are sent straight to the list, so they reach it although it cannot take the focus.
    QTest::keyClick(list, Qt::Key_PageDown);
    QCOMPARE(QApplication::focusWidget(), before);
}

void TestFrmWrenlow::fixedTextsFit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qreal>("pointSize"); // of the desktop's font; 0 keeps the toolkit's own
    for (const qreal size : {0.0, 13.0, 20.0}) {
        // The name of the row says which font it was run with, since the same control comes up
        // once for each size.
        const QString font = size == 0 ? QStringLiteral("default font") : QStringLiteral("%1 pt font").arg(size);
        for (const design::Control& c : design::kControls) {
            // The other kinds of control have no fixed text to measure.
            if (c.kind != design::Kind::Label && c.kind != design::Kind::TextBox && c.kind != design::Kind::Button)
                continue;
            const QString name = QString::fromLatin1(c.name);
            QTest::newRow(qPrintable(font + QStringLiteral(", ") + name)) << name << size;
        }
    }
}

// Every fixed text, and what start-up writes into the boxes, shows whole in its place, also
// when the desktop's font is larger than the design's: then the whole form grows with it.
void TestFrmWrenlow::fixedTextsFit()
{
    QFETCH(QString, name);
    QFETCH(qreal, pointSize);

    // The application's font is shared by the whole process, so it is put back however the test
    // ends; otherwise the tests after this one would run with a changed font.
    const QFont desktop = QApplication::font();
    const auto restore = qScopeGuard([&] { QApplication::setFont(desktop); });
    qreal designSize = 0;
    {
        // A window built before the font is changed gives the size to compare with, and it is
        // closed again before the second one is built, which needs the same local port.
        Window atDesign;
        designSize = child<QWidget>(*atDesign.form, name)->font().pointSizeF();
    }
    if (pointSize > 0) {
        QFont larger = desktop;
        larger.setPointSizeF(pointSize);
        QApplication::setFont(larger);
    }
    Window w;
    QVERIFY(w.show());
    auto* control = child<QWidget>(*w.form, name);
    QVERIFY(control != nullptr);
    // Compares the families that are really used, which may differ from the ones asked for.
    QCOMPARE(QFontInfo(control->font()).family(), QFontInfo(QApplication::font()).family());
    if (pointSize > 0) {
        // A larger desktop font grows the form and its text instead of being shrunk to fit.
        QVERIFY2(w.form->width() > clientSize().width() && w.form->height() > clientSize().height(),
                 qPrintable(QStringLiteral("the form stays %1x%2").arg(w.form->width()).arg(w.form->height())));
        QCOMPARE_GT(control->font().pointSizeF(), designSize);
    }

    // Next, the room for the text and the text itself are taken in the way that fits the control:
    // a label's contents, or the area the style leaves inside a text box or a button.
    QRect room;
    QString text;
    int alignment = Qt::AlignCenter;
    if (auto* label = qobject_cast<QLabel*>(control)) {
        room = label->contentsRect();
        text = label->text();
        alignment = int(label->alignment());
    } else if (auto* box = qobject_cast<QLineEdit*>(control)) {
        // The option is filled by hand because the widget's own method for it is protected. The
        // frame's width has to be set, as initFrom() does not know it.
        QStyleOptionFrame option;
        option.initFrom(box);
        option.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
        // The box's own text margins come off as well, since no text is drawn there.
        room =
            box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box).marginsRemoved(box->textMargins());
        text = box->text();
        alignment = Qt::AlignLeft | Qt::AlignVCenter;
    } else {
        auto* button = qobject_cast<QPushButton*>(control);
        QVERIFY(button != nullptr);
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        text = button->text();
    }
    QVERIFY(!text.isEmpty());
    const QFontMetrics metrics(control->font());
    // The width comes from the text as it would be laid out. For the height the check below uses
    // the font's full line height, so that it does not depend on which letters the text has.
    const QRect drawn = metrics.boundingRect(room, alignment | Qt::TextSingleLine, text);
    QVERIFY2(room.width() >= drawn.width() && room.height() >= metrics.height(),
             qPrintable(QStringLiteral("\"%1\" needs %2x%3, has %4x%5 (%6 pt)")
                            .arg(text)
                            .arg(drawn.width())
                            .arg(metrics.height())
                            .arg(room.width())
                            .arg(room.height())
                            .arg(control->font().pointSizeF())));
}

void TestFrmWrenlow::accessibleNames_data()
{
    QTest::addColumn<QString>("name");
    // The label that belongs to the control. It is empty for the button and the list, which have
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

// Checks the name a screen reader is given, and where there is a label, that it is tied to its
// control as a buddy.
void TestFrmWrenlow::accessibleNames()
{
    QFETCH(QString, name);
    QFETCH(QString, label);
    QFETCH(QString, accessibleName);

    Window w;
    auto* control = child<QWidget>(*w.form, name);
    QVERIFY(control != nullptr);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    QVERIFY(accessible != nullptr);
    QCOMPARE(accessible->text(QAccessible::Name), accessibleName);
    if (!label.isEmpty()) {
        auto* caption = child<QLabel>(*w.form, label);
        QVERIFY(caption != nullptr);
        QCOMPARE(caption->buddy(), control);
    }
}

// The desktop file's name, the icon, and what the window is to a screen reader.
void TestFrmWrenlow::identity()
{
    Window w;
    QVERIFY(w.show());
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("io.github.wrenlow.Wrenlow"));

    // The icon is the installed SVG itself, built into the program.
    QFile built(QStringLiteral(":/wrenlow/io.github.wrenlow.Wrenlow.svg"));
    QFile installed(QStringLiteral(WRENLOW_SOURCE_DIR "/packaging/io.github.wrenlow.Wrenlow.svg"));
    QVERIFY2(built.open(QIODevice::ReadOnly), qPrintable(built.fileName()));
    QVERIFY2(installed.open(QIODevice::ReadOnly), qPrintable(installed.fileName()));
    QCOMPARE(built.readAll(), installed.readAll());
    // The window's icon is drawn at 48 by 48 pixels and compared with a drawing made directly from
    // the built-in file.
    const QImage shown = w.form->windowIcon().pixmap(QSize(48, 48)).toImage();
    QVERIFY(!shown.isNull());
    QCOMPARE(shown, QIcon(built.fileName()).pixmap(QSize(48, 48)).toImage());
    // Not blank: an icon engine that cannot read SVG draws nothing.
    QVERIFY(shown.pixelColor(24, 24).alpha() > 0 || shown.pixelColor(12, 12).alpha() > 0);

    // To a screen reader the window is a frame, named by its caption.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w.form.get());
    QVERIFY(accessible != nullptr);
    QCOMPARE(accessible->role(), QAccessible::Window);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Wrenlow"));
    // Just the form's direct children count here; a control inside the frame belongs to the frame.
    QCOMPARE(accessible->childCount(), w.form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size());
}

// Supplies the program's main(). The moc file comes after it because the class with Q_OBJECT is
// declared in this source file and not in a header.
WRENLOW_TEST_MAIN(TestFrmWrenlow)
#include "tst_frmwrenlow.moc"
