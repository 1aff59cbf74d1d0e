// SPDX-License-Identifier: MIT
// Two copies of the window on two hosts joined by a veth pair converse once each user sets the
// remote host to the other machine and the remote port to 1002.
#include "OutputList.h"
#include "PrivateNetwork.h"
#include "TestMain.h"
#include "frmWrenlow.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using wrenlow::frmWrenlow;
using wrenlow::OutputList;
using wrenlow::test::Host;

namespace {

constexpr int kTimeoutMs = 10000;

template<typename T>
T* child(const QWidget& parent, QStringView name)
{
    return parent.findChild<T*>(name.toString());
}

// What one user does: point the window at the other machine's port 1002, type, press Send.
void sendTo(frmWrenlow& window, const QString& host, const QString& text)
{
    child<QLineEdit>(window, u"txtRemoteHost")->setText(host);
    child<QLineEdit>(window, u"txtRemotePort")->setText(QStringLiteral("1002"));
    child<QLineEdit>(window, u"txtSend")->setText(text);
    QTest::mouseClick(child<QPushButton>(window, u"cmdSend"), Qt::LeftButton);
}

QStringList lines(const frmWrenlow& window)
{
    const auto* list = child<OutputList>(window, u"lstOutput");
    QStringList all;
    for (qsizetype i = 0; i < list->count(); ++i)
        all << list->line(i);
    return all;
}

} // namespace

class TestConversation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void twoHosts();
};

void TestConversation::twoHosts()
{
    const QString a = QStringLiteral("10.77.0.1");
    const QString b = QStringLiteral("10.77.0.2");
    Host other(a, b);
    QVERIFY2(other.ok(), qPrintable(other.error()));

    frmWrenlow here;
    std::unique_ptr<frmWrenlow> there;
    {
        // Made inside the other host, the window's socket is that host's.
        Host::Scope inside(other);
        there = std::make_unique<frmWrenlow>();
    }
    here.show();
    there->show();
    QVERIFY(QTest::qWaitForWindowExposed(&here));
    QVERIFY(QTest::qWaitForWindowExposed(there.get()));

    QCOMPARE(child<QLineEdit>(here, u"txtLocalHost")->text(), a);
    QCOMPARE(child<QLineEdit>(*there, u"txtLocalHost")->text(), b);
    QVERIFY(lines(here).isEmpty());
    QVERIFY(lines(*there).isEmpty());

    sendTo(here, b, QStringLiteral("Hello from A"));
    QTRY_COMPARE_WITH_TIMEOUT(lines(*there), QStringList{QStringLiteral("10.77.0.1[1002]>>Hello from A")},
                              kTimeoutMs);
    sendTo(*there, a, QStringLiteral("Hello from B"));
    QTRY_COMPARE_WITH_TIMEOUT(lines(here),
                              (QStringList{QStringLiteral("10.77.0.2[1002]<<Hello from A"),
                                           QStringLiteral("10.77.0.2[1002]>>Hello from B")}),
                              kTimeoutMs);
    QCOMPARE(lines(*there), (QStringList{QStringLiteral("10.77.0.1[1002]>>Hello from A"),
                                         QStringLiteral("10.77.0.1[1002]<<Hello from B")}));
}

WRENLOW_TEST_MAIN(TestConversation)
#include "tst_conversation.moc"
