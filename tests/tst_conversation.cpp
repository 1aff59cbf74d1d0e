// SPDX-License-Identifier: MIT
// Two copies of the window on two hosts joined by a veth pair converse once each user sets the
// remote host to the other machine and the remote port to 1002.
#include "OutputList.h"
#include "PrivateNetwork.h"
#include "TestMain.h"
#include "Window.h"
#include "frmWrenlow.h"

#include <QLineEdit>
#include <QTest>

#include <memory>

using wrenlow::test::Host;
using wrenlow::test::Window;

namespace {

constexpr int kTimeoutMs = 10000;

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

WRENLOW_TEST_MAIN(TestConversation)
#include "tst_conversation.moc"
