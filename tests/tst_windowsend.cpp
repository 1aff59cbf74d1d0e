// SPDX-License-Identifier: MIT
// Sending from the main window on real UDP sockets in the test's own network namespace: what
// the boxes hold at the press, the warnings for what cannot be sent, and long texts.
#include "DatagramSocket.h"
#include "OutputList.h"
#include "Peer.h"
#include "TestMain.h"
#include "Window.h"
#include "WindowTest.h"
#include "frmWrenlow.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QClipboard>
#include <QTest>

using wrenlow::test::kLocalPort;
using wrenlow::test::kRemotePort;
using wrenlow::test::kWindowTimeoutMs;
using wrenlow::test::loopback;
using wrenlow::test::Peer;
using wrenlow::test::Window;

// Drives the main window as a user would, by typing in its boxes and pressing Send, and checks the
// result at both ends: the lines in the window's output list and the datagrams that reach Peer
// sockets on fixed ports. Each test builds its own Window, so it starts from the start-up texts,
// which send "Test message" to port 1001 on 127.0.0.1. Qt Test runs a slot once per row of the
// slot that has the same name plus _data, and QFETCH picks up the columns by name. Failing sends
// are judged by the text of a warning box, an unchanged list and a Peer that stays quiet.
class TestWindowSend : public QObject {
    Q_OBJECT

private Q_SLOTS:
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
};

// The line column is the exact text expected in the output list: host as typed, port in square
// brackets, "<<" for sent, then the message.
void TestWindowSend::send_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");

    const QString here = loopback();
    QTest::newRow("defaults") << QStringLiteral("1001") << here << QStringLiteral("Test message")
                              << QStringLiteral("127.0.0.1[1001]<<Test message");
    // The listed port is the parsed number, not the typed text: "01001" appears as 1001. The host
    // is treated the other way round and is listed just as typed.
    QTest::newRow("leading zeros") << QStringLiteral("01001") << here << QStringLiteral("Test message")
                                   << QStringLiteral("127.0.0.1[1001]<<Test message");
    // Blanks and tabs around the digits are tolerated here, whereas a box holding nothing but a
    // blank is refused in badPort.
    QTest::newRow("blanks around the port")
        << QStringLiteral(" \t1001 ") << here << QStringLiteral("x") << QStringLiteral("127.0.0.1[1001]<<x");
    QTest::newRow("host name stays a name") << QStringLiteral("1001") << QStringLiteral("localhost")
                                            << QStringLiteral("hi") << QStringLiteral("localhost[1001]<<hi");
    QTest::newRow("IPv6 literal") << QStringLiteral("1001") << QStringLiteral("::1") << QStringLiteral("six")
                                  << QStringLiteral("::1[1001]<<six");
    // The brackets are part of the host text, so the line shows two bracket pairs, while the
    // datagram still has to arrive at ::1.
    QTest::newRow("IPv6 literal in brackets stays as typed")
        << QStringLiteral("1001") << QStringLiteral("[::1]") << QStringLiteral("six")
        << QStringLiteral("[::1][1001]<<six");
    // Empty text is a valid message: a datagram of zero bytes has to arrive, and the line ends
    // right after "<<".
    QTest::newRow("empty text") << QStringLiteral("1001") << here << QString() << QStringLiteral("127.0.0.1[1001]<<");
    QTest::newRow("blanks kept") << QStringLiteral("1001") << here << QStringLiteral("  two  ")
                                 << QStringLiteral("127.0.0.1[1001]<<  two  ");
    // The third "<" in the expected line belongs to the text, which has to appear as typed and not
    // be rendered as bold.
    QTest::newRow("markup kept as text") << QStringLiteral("1001") << here << QStringLiteral("<b>x</b>")
                                         << QStringLiteral("127.0.0.1[1001]<<<b>x</b>");
    // The 9 characters become 15 bytes in UTF-8: two each for ü and ß, three each for 世 and 界, one
    // for each of the other five. A conversion to Latin-1 would lose the last two.
    QTest::newRow("non-ASCII text") << QStringLiteral("1001") << here << QStringLiteral("Grüße, 世界")
                                    << QStringLiteral("127.0.0.1[1001]<<Grüße, 世界");
}

void TestWindowSend::send()
{
    QFETCH(QString, port);
    QFETCH(QString, host);
    QFETCH(QString, text);
    QFETCH(QString, line);

    // The receiver has to listen in the address family the host leads to. A colon marks the IPv6
    // rows, with or without brackets; "localhost" is expected to reach 127.0.0.1.
    Peer station(kRemotePort, host.contains(u':') ? QStringLiteral("::1") : QStringLiteral("127.0.0.1"));
    QVERIFY(station.ok());
    Window w;
    QVERIFY(w.show());
    w.type(w.txtRemotePort, port);
    w.type(w.txtRemoteHost, host);
    w.type(w.txtSend, text);
    w.pressSend();

    // The list is compared straight after the press, with no waiting, so the line must be there by
    // the time the press returns.
    QCOMPARE(w.lines(), QStringList{line});
    const auto got = station.receive(kWindowTimeoutMs);
    QVERIFY(got);
    QCOMPARE(got->bytes, text.toUtf8());
    // The datagram has to leave from the window's own local port, because that is the port a
    // station would answer to.
    QCOMPARE(got->fromPort, kLocalPort);
    // One press must give one datagram; a duplicate would show up here. The two checks after it
    // require that the text stays in its box and that no warning is showing.
    QVERIFY(station.staysQuiet());
    QCOMPARE(w.txtSend->text(), text);
    QVERIFY(w.warning() == nullptr || !w.warning()->isVisible());
}

void TestWindowSend::sendEachPress()
{
    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    // All three presses come before the first receive, so the datagrams queue at the station and
    // none may be merged or dropped because the text is unchanged.
    for (int press = 0; press < 3; ++press)
        w.pressSend();
    for (int press = 0; press < 3; ++press) {
        const auto got = station.receive(kWindowTimeoutMs);
        QVERIFY2(got, qPrintable(QStringLiteral("datagram %1 missing").arg(press)));
        QCOMPARE(got->bytes, QByteArray("Test message"));
    }
    QVERIFY(station.staysQuiet());
    const QString sent = QStringLiteral("127.0.0.1[1001]<<Test message");
    QCOMPARE(w.lines(), (QStringList{sent, sent, sent}));
}

void TestWindowSend::boxesReadAtThePress()
{
    Peer first(kRemotePort);
    Peer otherPort(1005);
    Peer otherHost(kRemotePort, QStringLiteral("127.0.0.2"));
    Window w;
    QVERIFY(w.show());

    // Typing changes nothing until Send is pressed.
    w.type(w.txtRemotePort, QStringLiteral("1005"));
    w.type(w.txtRemoteHost, QStringLiteral("127.0.0.2"));
    // The socket must still hold its start-up target although both boxes now show something else.
    QCOMPARE(w.form->Socket1().RemotePort(), 1001);
    QCOMPARE(w.form->Socket1().RemoteHost(), loopback());
    QVERIFY(first.staysQuiet(100));

    // The host goes back to loopback so that this press differs from the start-up target in the
    // port alone; the next one differs in the host alone.
    w.type(w.txtRemoteHost, loopback());
    w.pressSend();
    QVERIFY(otherPort.receive(kWindowTimeoutMs));
    w.type(w.txtRemoteHost, QStringLiteral("127.0.0.2"));
    w.type(w.txtRemotePort, QStringLiteral("1001"));
    w.pressSend();
    QVERIFY(otherHost.receive(kWindowTimeoutMs));
    QVERIFY(first.staysQuiet());
    QCOMPARE(w.lines(),
             (QStringList{QStringLiteral("127.0.0.1[1005]<<Test message"),
                          QStringLiteral("127.0.0.2[1001]<<Test message")}));
}

void TestWindowSend::sendAfterReceiving()
{
    Peer station(kRemotePort);
    Peer stranger(4000);
    Window w;
    QVERIFY(w.show());

    // Reading a datagram points the socket's remote port at its sender; Send sets it again.
    QVERIFY(stranger.sendTo(loopback(), kLocalPort, "from 4000"));
    // The datagram is read from the event loop, so the test has to wait for its line. Only after
    // that can the remote port be expected to be 4000.
    QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), 1, kWindowTimeoutMs);
    QCOMPARE(w.form->Socket1().RemotePort(), 4000);
    w.pressSend();
    QVERIFY(station.receive(kWindowTimeoutMs));
    // If Send relied on the port left in the socket, the message would go to 4000; the box still
    // says 1001, and that has to win.
    QVERIFY(stranger.staysQuiet());
    QCOMPARE(
        w.lines(),
        (QStringList{QStringLiteral("127.0.0.1[4000]>>from 4000"), QStringLiteral("127.0.0.1[1001]<<Test message")}));
}

void TestWindowSend::badPort_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("description");

    // Each description names the box it is about, by its label.
    auto notANumber = [](const QString& quoted) {
        return QStringLiteral("Remote port: ") + quoted + QStringLiteral(" is not a whole number");
    };
    auto outside = [](const QString& port) {
        return QStringLiteral("Remote port: %1 is outside the range of ports, 1 to 65535").arg(port);
    };
    QTest::newRow("empty") << QString() << QStringLiteral("Remote port is empty");
    QTest::newRow("blank") << QStringLiteral(" ") << notANumber(QStringLiteral("\" \""));
    QTest::newRow("letters") << QStringLiteral("abc") << notANumber(QStringLiteral("\"abc\""));
    QTest::newRow("fraction") << QStringLiteral("1.5") << notANumber(QStringLiteral("\"1.5\""));
    QTest::newRow("hexadecimal") << QStringLiteral("0x10") << notANumber(QStringLiteral("\"0x10\""));
    // These are the digits of 1001 in another script. Unicode counts them as digits, so a parser
    // that accepted any Unicode digit would let them through.
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("\u0661\u0660\u0660\u0661")
                                         << notANumber(QStringLiteral("\"\u0661\u0660\u0660\u0661\""));
    QTest::newRow("markup") << QStringLiteral("<b>1</b>") << notANumber(QStringLiteral("\"<b>1</b>\""));
    // One more than 2147483647, the largest signed 32-bit value, so parsing fails before any range
    // check. The next two rows do parse and fail on the range, one on each side.
    QTest::newRow("too big for 32 bits") << QStringLiteral("2147483648")
                                         << QStringLiteral("Remote port: \"2147483648\" does not fit in 32 bits");
    QTest::newRow("negative") << QStringLiteral("-1") << outside(QStringLiteral("-1"));
    QTest::newRow("above the ports") << QStringLiteral("65536") << outside(QStringLiteral("65536"));
    // Port 0 gets a message of its own because it is refused at a later step: the socket accepts
    // it as a setting, and the send then fails.
    QTest::newRow("zero, the one port of the range the socket takes but cannot send to")
        << QStringLiteral("0")
        << QStringLiteral("Remote port: nothing can be sent to port 0; choose a port from 1 to 65535");
}

void TestWindowSend::badPort()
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
    // A modal box would block input to the main window, and the second press below could not work.
    QVERIFY(!warning->isModal());
    // text() returns the same string whatever the format, so the comparison below cannot tell
    // whether markup would be rendered. The format needs its own check for the row with <b>1</b>.
    QCOMPARE(warning->textFormat(), Qt::PlainText);
    QCOMPARE(warning->text(), description);

    // The window stays usable: the next press with a good port sends, and the warning, no
    // longer true, closes.
    w.type(w.txtRemotePort, QStringLiteral("1001"));
    w.pressSend();
    QVERIFY(station.receive(kWindowTimeoutMs));
    QCOMPARE(w.lines(), QStringList{QStringLiteral("127.0.0.1[1001]<<Test message")});
    // The pointer taken before the second press is used again here, so the box has to be hidden
    // and not deleted when it closes.
    QVERIFY(!warning->isVisible());
}

// A port or a URL typed as the host is refused before it is looked up or listed, and the
// warning says what to type instead.
void TestWindowSend::hostThatIsNoHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("description");
    // The port box keeps its good start-up value in both rows, so the host alone causes the
    // refusal. A single colon followed by a port is rejected, while the colons of ::1 are accepted
    // in send.
    QTest::newRow("address and port") << QStringLiteral("127.0.0.1:1003")
                                      << QStringLiteral("Cannot send to \"127.0.0.1:1003\": the port goes in Remote "
                                                        "port, not in the host; type \"127.0.0.1\" in Remote host "
                                                        "and \"1003\" in Remote port");
    QTest::newRow("URL") << QStringLiteral("http://127.0.0.1/")
                         << QStringLiteral("Cannot send to \"http://127.0.0.1/\": this is a URL, not a host; type "
                                           "\"127.0.0.1\" in Remote host");
}

void TestWindowSend::hostThatIsNoHost()
{
    QFETCH(QString, host);
    QFETCH(QString, description);

    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    w.type(w.txtRemoteHost, host);
    w.pressSend();

    QCOMPARE(w.warningText(), description);
    QVERIFY(station.staysQuiet());
    QCOMPARE(w.lstOutput->count(), 0);
}

void TestWindowSend::warningPlacement_data()
{
    // Where the window is, as a share of the room the screen leaves around it.
    QTest::addColumn<QPointF>("windowAt");
    QTest::addColumn<QString>("side");

    // The rows fix an order of preference. Top left has as much room below as the top right does,
    // yet expects right, so right comes before below. Top right has as much room on its left as
    // top left has on its right, yet expects below, so below comes before left.
    QTest::newRow("top left: room on the right") << QPointF(0, 0) << QStringLiteral("right");
    QTest::newRow("at the right edge: below") << QPointF(1, 0) << QStringLiteral("below");
    QTest::newRow("in the bottom right corner: left") << QPointF(1, 1) << QStringLiteral("left");
    // Each side has half the spare room here. Below is expected because half the width is too
    // narrow for the warning, so this row depends on the sizes of screen, window and warning.
    QTest::newRow("in the middle: below") << QPointF(0.5, 0.5) << QStringLiteral("below");
}

void TestWindowSend::warningPlacement()
{
    QFETCH(QPointF, windowAt);
    QFETCH(QString, side);

    Window w;
    const QRect screen = w.form->screen()->availableGeometry();
    // The room left when the window's size is taken from the screen's. With a screen of 1000x800
    // and a window of 400x300 it is 600x500, and a share of (1, 0.5) moves the window 600 right
    // and 250 down from the screen's corner.
    const QSize spare = screen.size() - w.form->frameGeometry().size();
    const QPoint at =
        screen.topLeft() + QPoint(qRound(windowAt.x() * spare.width()), qRound(windowAt.y() * spare.height()));
    w.form->move(at);
    QVERIFY(w.show());
    // The expected side holds only for the requested position, so the test stops here if the
    // window system placed the window elsewhere.
    QCOMPARE(w.form->frameGeometry().topLeft(), at);
    w.type(w.txtRemotePort, QStringLiteral("12a"));
    w.pressSend();
    QMessageBox* warning = w.warning();
    QVERIFY(warning != nullptr && warning->isVisible());

    const QRect window = w.form->frameGeometry();
    // The list is a child widget with coordinates relative to its parent. Mapping its corner to
    // the screen makes it comparable with the frames of the two top-level windows.
    const QRect list(w.lstOutput->mapToGlobal(QPoint(0, 0)), w.lstOutput->size());
    const QRect box = warning->frameGeometry();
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
    // right() and bottom() of a QRect are the last column and row inside it, so a strict
    // comparison accepts a box that touches the window without overlapping it.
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

void TestWindowSend::failedStepLeavesEarlierSettings_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("socketPort");
    QTest::addColumn<QString>("socketHost");

    // The rows together pin the order of the steps: parse the port, set it, set the host, send. A
    // failure keeps what the earlier steps stored and skips the later ones, so "abc" and 70000
    // both leave 1001 and the old host.
    QTest::newRow("port no number: host untouched")
        << QStringLiteral("abc") << QStringLiteral("127.0.0.2") << 1001 << loopback();
    QTest::newRow("port refused: host untouched")
        << QStringLiteral("70000") << QStringLiteral("127.0.0.2") << 1001 << loopback();
    // The host is stored before it is refused, so the socket reports "no such host" afterwards,
    // along with the new port 1005.
    QTest::newRow("host refused: port stays set")
        << QStringLiteral("1005") << QStringLiteral("no such host") << 1005 << QStringLiteral("no such host");
    QTest::newRow("port 0 refused at sending: both stay set")
        << QStringLiteral("0") << QStringLiteral("127.0.0.2") << 0 << QStringLiteral("127.0.0.2");
}

void TestWindowSend::failedStepLeavesEarlierSettings()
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

void TestWindowSend::warningLeavesWindowWorking()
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
    QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), 1, kWindowTimeoutMs);
    // The list has ">>" for received, and the port shown is the sender's.
    QCOMPARE(w.lstOutput->line(0), QStringLiteral("127.0.0.1[1001]>>meanwhile"));

    // A second failure reuses the one warning.
    w.type(w.txtRemotePort, QStringLiteral("xyz"));
    w.pressSend();
    // Counting the message boxes under the window catches a second one that warning() might not
    // return. The pointer comparison then shows that the survivor is the first box.
    QCOMPARE(w.form->findChildren<QMessageBox*>().size(), 1);
    QCOMPARE(w.warning(), warning);
    QCOMPARE(warning->text(), QStringLiteral("Remote port: \"xyz\" is not a whole number"));
    QVERIFY(warning->isVisible());
    // The one line is still the received one; the failed press added nothing.
    QCOMPARE(w.lstOutput->count(), 1);
    QVERIFY(station.staysQuiet());
}

void TestWindowSend::noLengthLimit()
{
    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    // QLineEdit cuts text at 32767 characters by default, in setText as well as for typed keys.
    // 40000 is above that and still below the 65,507 bytes that fit in one datagram.
    const QString longText(40000, u'x');
    w.txtSend->setText(longText);
    // Puts the cursor after the last character with nothing selected, so the key appends its "y"
    // and the length becomes 40001.
    w.txtSend->end(false);
    QTest::keyClick(w.txtSend, Qt::Key_Y);
    QCOMPARE(w.txtSend->text().size(), 40001);
    w.pressSend();
    const auto got = station.receive(kWindowTimeoutMs);
    QVERIFY(got);
    QCOMPARE(got->bytes.size(), 40001);
    QCOMPARE(w.lines(), QStringList{QStringLiteral("127.0.0.1[1001]<<") + longText + u'y'});
}

void TestWindowSend::bigPaste_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("warning");

    // What each box then holds is 10,000,000 characters after its start-up text.
    QTest::newRow("txtSend: too big for a datagram")
        << QStringLiteral("txtSend")
        << QStringLiteral("Cannot send 10,000,012 bytes in one datagram: at most 65,507 bytes fit");
    // A long text is quoted by its first 60 characters and an ellipsis: the 4 of "1001" and 56
    // pasted ones. The host row below comes to 60 as well, with 9 and 51.
    QTest::newRow("txtRemotePort: no number") << QStringLiteral("txtRemotePort")
                                              << QStringLiteral("Remote port: \"1001%1…\" is not a whole number")
                                                     .arg(QStringLiteral("pasted ").repeated(9).left(56));
    QTest::newRow("txtRemoteHost: no host")
        << QStringLiteral("txtRemoteHost")
        << QStringLiteral("Cannot send to \"127.0.0.1%1…\": it is neither a host name nor an IP address")
               .arg(QStringLiteral("pasted ").repeated(9).left(51));
}

// Only that a paste of 10 MB completes and keeps every character; how fast is the bench's.
void TestWindowSend::bigPaste()
{
    QFETCH(QString, box);
    QFETCH(QString, warning);

    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    auto* edit = w.form->findChild<QLineEdit*>(box);
    QVERIFY(edit != nullptr);
    const QString before = edit->text();
    // 10000000 / 7 rounds down to 1428571 repeats, or 9,999,997 characters. One more repeat gives
    // 10,000,004, which left() cuts to exactly ten million.
    const QString pasted = QStringLiteral("pasted ").repeated(10000000 / 7 + 1).left(10000000);
    QGuiApplication::clipboard()->setText(pasted);
    edit->setFocus();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), edit, kWindowTimeoutMs);
    // With the cursor at the end and no selection, the paste goes after the start-up text instead
    // of replacing it.
    edit->end(false);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);

    QCOMPARE(edit->text().size(), before.size() + pasted.size());
    // QVERIFY is used for the contents because a failing QCOMPARE would format both strings of ten
    // million characters for its message.
    QVERIFY(edit->text() == before + pasted);
    QCOMPARE(edit->cursorPosition(), edit->text().size());
    // The box still takes keys at its end.
    QTest::keyClick(edit, Qt::Key_Exclam);
    QVERIFY(edit->text() == before + pasted + u'!');
    // Takes the extra character out again, so that the byte count in the expected warning is right
    // when Send is pressed.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QVERIFY(edit->text() == before + pasted);

    w.pressSend();
    QCOMPARE(w.warningText(), warning);
    QCOMPARE(w.lstOutput->count(), 0);
    QVERIFY(station.staysQuiet());
}

// The class with Q_OBJECT is defined in a .cpp file, so the code moc generates for it has to be
// included here, after the class definition; without it the test would not link.
WRENLOW_TEST_MAIN(TestWindowSend)
#include "tst_windowsend.moc"
