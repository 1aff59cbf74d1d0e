// SPDX-License-Identifier: MIT
// Two copies of the window on two hosts joined by a veth pair converse once each user sets the
// remote host to the other machine and the remote port to 1002.
#include "OutputList.h"
#include "Peer.h"
#include "PrivateNetwork.h"
#include "TestMain.h"
#include "Window.h"
#include "frmWrenlow.h"

#include <QLineEdit>
#include <QTest>

#include <memory>

using wrenlow::test::Host;
using wrenlow::test::Peer;
using wrenlow::test::Window;

namespace {

constexpr int kTimeoutMs = 10000;

} // namespace

class TestConversation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void twoHosts();
    void broadcast_data();
    void broadcast();
};

void TestConversation::twoHosts()
{
    const QString a = QStringLiteral("10.77.0.1");
    const QString b = QStringLiteral("10.77.0.2");
    Host other(a, b);
    QVERIFY2(other.ok(), qPrintable(other.error()));

    Window here;
    std::unique_ptr<Window> there;
    {
        // Made inside the other host, the window's socket is that host's.
        Host::Scope inside(other);
        there = std::make_unique<Window>();
    }
    QVERIFY(here.controlsFound() && there->controlsFound());
    here.form->show();
    there->form->show();
    QVERIFY(QTest::qWaitForWindowExposed(here.form.get()));
    QVERIFY(QTest::qWaitForWindowExposed(there->form.get()));

    QCOMPARE(here.txtLocalHost->text(), a);
    QCOMPARE(there->txtLocalHost->text(), b);
    QVERIFY(here.lines().isEmpty());
    QVERIFY(there->lines().isEmpty());

    // What each user does: point the window at the other machine's port 1002, type, press Send.
    here.press(b, QStringLiteral("1002"), QStringLiteral("Hello from A"));
    QTRY_COMPARE_WITH_TIMEOUT(there->lines(), QStringList{QStringLiteral("10.77.0.1[1002]>>Hello from A")}, kTimeoutMs);
    there->press(a, QStringLiteral("1002"), QStringLiteral("Hello from B"));
    QTRY_COMPARE_WITH_TIMEOUT(
        here.lines(),
        (QStringList{QStringLiteral("10.77.0.2[1002]<<Hello from A"), QStringLiteral("10.77.0.2[1002]>>Hello from B")}),
        kTimeoutMs);
    QCOMPARE(there->lines(),
             (QStringList{QStringLiteral("10.77.0.1[1002]>>Hello from A"),
                          QStringLiteral("10.77.0.1[1002]<<Hello from B")}));
}

// A broadcast goes out as any send does, to every host on the link, and comes back to this
// machine too: to port 1002, the window lists its own datagram as received.
void TestConversation::broadcast_data()
{
    QTest::addColumn<bool>("subnet"); // the subnet's broadcast address, else 255.255.255.255
    QTest::addColumn<QString>("port");
    QTest::newRow("limited broadcast") << false << QStringLiteral("1001");
    QTest::newRow("the subnet's broadcast") << true << QStringLiteral("1001");
    QTest::newRow("limited broadcast to port 1002") << false << QStringLiteral("1002");
    QTest::newRow("the subnet's broadcast to port 1002") << true << QStringLiteral("1002");
}

void TestConversation::broadcast()
{
    QFETCH(bool, subnet);
    QFETCH(QString, port);
    // A subnet of its own for each row: the link of the row before may take a while to go.
    static int round = 0;
    const QString net = QStringLiteral("10.78.%1.").arg(round++);
    const QString a = net + u'1';
    const QString address = subnet ? net + QStringLiteral("255") : QStringLiteral("255.255.255.255");
    Host other(a, net + u'2');
    QVERIFY2(other.ok(), qPrintable(other.error()));
    // The limited broadcast leaves by the default route: here, the link to the other host.
    QVERIFY(wrenlow::test::runHere(QStringLiteral("ip route replace default dev %1").arg(other.localInterface())));
    std::unique_ptr<Peer> receiver;
    {
        Host::Scope inside(other);
        receiver = std::make_unique<Peer>(port.toUShort(), QStringLiteral("0.0.0.0"));
    }
    QVERIFY(receiver->ok());

    Window here;
    QVERIFY(here.show());
    here.press(address, port, QStringLiteral("to everyone"));
    QCOMPARE(here.warningText(), QString());
    const auto got = receiver->receive(kTimeoutMs);
    QVERIFY(got.has_value());
    QCOMPARE(got->bytes, QByteArray("to everyone"));
    QCOMPARE(got->fromAddress, a);
    QCOMPARE(got->fromPort, std::uint16_t(1002));

    QStringList lines{address + u'[' + port + QStringLiteral("]<<to everyone")};
    if (port == QStringLiteral("1002"))
        lines.append(a + QStringLiteral("[1002]>>to everyone"));
    QTRY_COMPARE_WITH_TIMEOUT(here.lines(), lines, kTimeoutMs);
    // Nothing more: one datagram sent, one copy back at most.
    QTest::qWait(200);
    QCOMPARE(here.lines(), lines);
}

WRENLOW_TEST_MAIN(TestConversation)
#include "tst_conversation.moc"
