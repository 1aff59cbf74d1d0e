// SPDX-License-Identifier: MIT
// Receiving in the main window on real UDP sockets in the test's own network namespace: the
// lines, their menu and tool tips, their order, and the socket's errors as lines.
#include "DatagramSocket.h"
#include "Failure.h"
#include "FixedTimeZone.h"
#include "OutputList.h"
#include "RowDetails.h"
#include "Peer.h"
#include "ReceivedTexts.h"
#include "TestMain.h"
#include "Window.h"
#include "WindowTest.h"
#include "frmWrenlow.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QClipboard>
#include <QTest>
#include <QToolTip>

#include <algorithm>
#include <chrono>

using wrenlow::Failure;
using wrenlow::LineKind;
using wrenlow::test::child;
using wrenlow::test::kLocalPort;
using wrenlow::test::kRemotePort;
using wrenlow::test::kWindowTimeoutMs;
using wrenlow::test::loopback;
using wrenlow::test::Peer;
using wrenlow::test::Window;

namespace {

bool socketShowsAMessage()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* w) {
        return qobject_cast<const QMessageBox*>(w) != nullptr && w->isVisible()
            && w->objectName() != QStringLiteral("sendWarning");
    });
}

} // namespace

class TestWindowReceive : public QObject {
    Q_OBJECT

private Q_SLOTS:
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
};

void TestWindowReceive::receive_data()
{
    wrenlow::test::addReceivedTextRows();
}

void TestWindowReceive::receive()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);

    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    const auto before = std::chrono::system_clock::now();
    QVERIFY(station.sendTo(loopback(), kLocalPort, bytes));
    QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), 1, kWindowTimeoutMs);
    const auto after = std::chrono::system_clock::now();
    QCOMPARE(w.lstOutput->line(0), QStringLiteral("127.0.0.1[1001]>>") + text);
    // The line keeps what the datagram carried, byte for byte, and when it came.
    QCOMPARE(w.lstOutput->datagram(0), std::optional<QByteArray>(bytes));
    QVERIFY(w.lstOutput->time(0) >= before);
    QVERIFY(w.lstOutput->time(0) <= after);
    QTest::qWait(100);
    QCOMPARE(w.lstOutput->count(), 1);
}

// The menu of a sent and of a received row, each action with the clipboard read back.
void TestWindowReceive::rowMenu()
{
    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    Window::type(w.txtRemoteHost, loopback());
    Window::type(w.txtSend, QStringLiteral("tab\there"));
    w.pressSend();
    const auto got = station.receive(kWindowTimeoutMs);
    QVERIFY(got);
    const QByteArray reply("\xff\xfe A\0\n", 6);
    QVERIFY(station.sendTo(loopback(), kLocalPort, reply));
    QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), 2, kWindowTimeoutMs);
    const QString sent = QStringLiteral("127.0.0.1[1001]<<tab\there");
    const QString received = QStringLiteral("127.0.0.1[1001]>>") + QChar(0xFFFD) + QChar(0xFFFD) + QStringLiteral(" A")
        + QChar(0) + QChar(u'\n');
    QCOMPARE(w.lines(), (QStringList{sent, received}));

    QClipboard* clipboard = QGuiApplication::clipboard();
    // Every row has the same items in the same places; a sent line keeps its datagram's bytes
    // too, so none is greyed here.
    const QStringList all{QStringLiteral("Copy line"), QStringLiteral("Copy bytes as hex"),
                          QStringLiteral("Copy all lines"), QStringLiteral("Save lines…")};
    clipboard->clear();
    QStringList greyed;
    QCOMPARE(w.rowMenu(0, QStringLiteral("Copy line"), &greyed), all);
    QCOMPARE(greyed, QStringList());
    // Exact, the tab as it was typed.
    QTRY_COMPARE(clipboard->text(), sent);
    clipboard->clear();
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
    return QString::fromLatin1(offsetAndHex).leftJustified(56) + u'|' + QString::fromLatin1(ascii) + u'|';
}

} // namespace

void TestWindowReceive::bytesInTheToolTip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QStringList>("hex");

    QTest::newRow("valid UTF-8: no bytes") << QByteArray("ok \xc3\xa9") << QStringLiteral("5 bytes") << QStringList();
    QTest::newRow("one byte, and it shows") << QByteArray("!") << QStringLiteral("1 byte") << QStringList();
    QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe\xc0\xafok") << QStringLiteral("6 bytes")
                                   << QStringList{dumpRow("0000  ff fe c0 af 6f 6b", "....ok")};
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbfhi") << QStringLiteral("5 bytes")
                                     << QStringList{dumpRow("0000  ef bb bf 68 69", "...hi")};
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
    for (int row = 0; row < 16; ++row) {
        QString words = QString::asprintf("%04x ", row * 16);
        for (int i = 0; i < 16; ++i) {
            const int value = 0x80 + (row * 16 + i) % 0x40;
            many += char(value);
            words += QString::asprintf(i == 8 ? "  %02x" : " %02x", value);
        }
        rows += words + QStringLiteral("  |................|");
    }
    many += QByteArray(44, '\x80');
    rows += QStringLiteral("\u2026 44 more bytes");
    QTest::newRow("300 broken bytes") << many << QStringLiteral("300 bytes") << rows;
}

// The tool tip gives the datagram's length after the time, and where the text does not show
// the bytes exactly, a dump of them after the text; the row's accessible description gives the
// same without the text.
void TestWindowReceive::bytesInTheToolTip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, length);
    QFETCH(QStringList, hex);

    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    QVERIFY(station.sendTo(loopback(), kLocalPort, bytes));
    QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), 1, kWindowTimeoutMs);
    const QStringList tip = w.toolTipOf(0);
    QToolTip::hideText();
    QVERIFY2(tip.size() >= 2 + hex.size(), qPrintable(tip.join(u'|')));
    const QString time = wrenlow::listedTimeText(w.lstOutput->time(0)) + QStringLiteral(", ") + length;
    QCOMPARE(tip.first(), time);
    QVERIFY(tip.at(1).startsWith(QStringLiteral("127.0.0.1[1001]>>")));
    QCOMPARE(tip.mid(tip.size() - hex.size()), hex);
    if (hex.isEmpty())
        QCOMPARE(tip.size(), 2);
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(w.lstOutput)->child(0);
    QCOMPARE(item->text(QAccessible::Description), (QStringList{time} + hex).join(u'\n'));
}

// In a fixed time zone half an hour off the hour (UTC+5:30), the tool tip of a received line
// begins with when the socket read it, to the millisecond, worked out here by hand.
void TestWindowReceive::timeInTheToolTip()
{
    const wrenlow::test::FixedTimeZone zone("XST-5:30");

    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    QVERIFY(station.sendTo(loopback(), kLocalPort, "ok"));
    QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), 1, kWindowTimeoutMs);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(w.lstOutput->time(0).time_since_epoch()).count();
    const long long local = ms + (5 * 60 + 30) * 60 * 1000LL;
    const long long day = 24 * 3600 * 1000LL;
    const long long inDay = ((local % day) + day) % day;
    const QString expected = QString::asprintf("%02lld:%02lld:%02lld.%03lld", inDay / 3600000, inDay / 60000 % 60,
                                               inDay / 1000 % 60, inDay % 1000);
    const QStringList tip = w.toolTipOf(0);
    QToolTip::hideText();
    QVERIFY(!tip.isEmpty());
    QCOMPARE(tip.first(), expected + QStringLiteral(", 2 bytes"));
    QCOMPARE(tip.mid(1), QStringList{QStringLiteral("127.0.0.1[1001]>>ok")});
}

void TestWindowReceive::receiveFailure()
{
    Window w;
    QVERIFY(w.show());
    QString noDatagram;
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

void TestWindowReceive::linesInEventOrder()
{
    Peer station(kRemotePort);
    Window w;
    QVERIFY(w.show());
    QStringList expected;
    for (int round = 0; round < 3; ++round) {
        const QByteArray reply = "reply " + QByteArray::number(round);
        QVERIFY(station.sendTo(loopback(), kLocalPort, reply));
        expected << QStringLiteral("127.0.0.1[1001]>>") + QString::fromLatin1(reply);
        QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), expected.size(), kWindowTimeoutMs);
        w.type(w.txtSend, QStringLiteral("message %1").arg(round));
        w.pressSend();
        expected << QStringLiteral("127.0.0.1[1001]<<message %1").arg(round);
        QVERIFY(station.receive(kWindowTimeoutMs));
    }
    constexpr int kBurst = 200;
    for (int i = 0; i < kBurst; ++i) {
        const QByteArray text = "burst " + QByteArray::number(i);
        QVERIFY(station.sendTo(loopback(), kLocalPort, text));
        expected << QStringLiteral("127.0.0.1[1001]>>") + QString::fromLatin1(text);
    }
    QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), expected.size(), kWindowTimeoutMs);
    QCOMPARE(w.lines(), expected);
    for (qsizetype i = 0; i < expected.size(); ++i)
        QCOMPARE(w.lstOutput->kind(i),
                 expected[i].contains(QStringLiteral("]<<")) ? LineKind::Sent : LineKind::Received);
}

void TestWindowReceive::errorEvent()
{
    Window w;
    QVERIFY(w.show());
    // Nobody listens on 1001 yet: the ICMP port unreachable comes back as an Error event.
    w.pressSend();
    QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), 2, kWindowTimeoutMs);
    QCOMPARE(w.lstOutput->line(0), QStringLiteral("127.0.0.1[1001]<<Test message"));
    QCOMPARE(w.lstOutput->line(1),
             QStringLiteral("Nobody receives at 127.0.0.1[1001]: the datagram sent there was "
                            "refused (ICMP port unreachable)"));
    QCOMPARE(w.lstOutput->kind(0), LineKind::Sent);
    QCOMPARE(w.lstOutput->kind(1), LineKind::Error);
    QTest::qWait(300);
    QCOMPARE(w.lstOutput->count(), 2);
    QVERIFY(!socketShowsAMessage());
    QVERIFY(w.warning() == nullptr);
    QVERIFY(w.cmdSend->isEnabled());
    QVERIFY(w.txtSend->isEnabled());

    // The socket goes on working once someone listens.
    Peer station(kRemotePort);
    w.pressSend();
    QVERIFY(station.receive(kWindowTimeoutMs));
    QCOMPARE(w.lstOutput->line(2), QStringLiteral("127.0.0.1[1001]<<Test message"));
}

void TestWindowReceive::errorHandler()
{
    Window w;
    QVERIFY(w.show());
    QString description = QStringLiteral("Something failed\non two lines");
    bool cancelDisplay = false;
    Q_EMIT w.form->Socket1().Error(7, description, 7, QStringLiteral("Socket1"), QString(), 0, cancelDisplay);
    QVERIFY(cancelDisplay);
    QCOMPARE(w.lines(), QStringList{description});
    QVERIFY(w.txtSend->isEnabled());
    QVERIFY(w.cmdSend->isEnabled());
}

WRENLOW_TEST_MAIN(TestWindowReceive)
#include "tst_windowreceive.moc"
