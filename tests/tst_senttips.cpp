// SPDX-License-Identifier: MIT
// A sent line's tip and description say where its datagram went when the line names a host by
// name, and say nothing more when it names the address itself.
#include "OutputList.h"
#include "Peer.h"
#include "TestMain.h"
#include "Window.h"
#include "frmWrenlow.h"

#include <QTest>

using wrenlow::test::Peer;
using wrenlow::test::Window;

class TestSentTips : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sentLinesSayWhereTheyWent_data();
    void sentLinesSayWhereTheyWent();
};

void TestSentTips::sentLinesSayWhereTheyWent_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("sentTo");
    // The test's namespace has its own hosts file: "localhost" alone, for loopback.
    QTest::newRow("a name") << QStringLiteral("localhost") << QStringLiteral("sent to 127.0.0.1");
    QTest::newRow("the address itself") << QStringLiteral("127.0.0.1") << QString();
}

void TestSentTips::sentLinesSayWhereTheyWent()
{
    QFETCH(QString, host);
    QFETCH(QString, sentTo);
    Peer peer(0, QStringLiteral("127.0.0.1"));
    QVERIFY(peer.ok());
    Window w;
    QVERIFY(w.show());
    w.press(host, QString::number(peer.port()), QStringLiteral("where to"));
    QVERIFY(peer.receive(20000).has_value());
    const QString line = host + QStringLiteral("[%1]<<where to").arg(peer.port());
    QTRY_VERIFY_WITH_TIMEOUT(w.lines().contains(line), 20000);
    const qsizetype row = w.lines().indexOf(line);
    const QString description = w.lstOutput->rowDescription(row);
    const QString firstLine = description.section(u'\n', 0, 0);
    if (sentTo.isEmpty()) {
        QVERIFY2(!firstLine.contains(QStringLiteral("sent to")), qPrintable(firstLine));
    } else {
        QVERIFY2(firstLine.endsWith(QStringLiteral(", ") + sentTo), qPrintable(firstLine));
        QVERIFY2(w.toolTipOf(row).value(0).endsWith(sentTo), qPrintable(w.toolTipOf(row).join(u'|')));
    }
}

WRENLOW_TEST_MAIN(TestSentTips)
#include "tst_senttips.moc"
