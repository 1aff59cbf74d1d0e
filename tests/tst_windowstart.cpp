// SPDX-License-Identifier: MIT
// The main window's start-up on real UDP sockets in the test's own network namespace: a clean
// start, a start that fails at each step, and a port already taken.
#include "DatagramSocket.h"
#include "Failure.h"
#include "OutputList.h"
#include "RowDetails.h"
#include "Peer.h"
#include "TestMain.h"
#include "WatchedEngine.h"
#include "Window.h"
#include "WindowTest.h"
#include "frmWrenlow.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QClipboard>
#include <QFile>
#include <QTemporaryFile>
#include <QTest>
#include <QToolTip>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

using wrenlow::DatagramSocket;
using wrenlow::Failure;
using wrenlow::frmWrenlow;
using wrenlow::LineKind;
using wrenlow::test::kLocalPort;
using wrenlow::test::kRemotePort;
using wrenlow::test::kWindowTimeoutMs;
using wrenlow::test::loopback;
using wrenlow::test::Peer;
using wrenlow::test::WatchedEngine;
using wrenlow::test::Window;

namespace {

// What the socket itself says when binding the local port fails right now.
QString bindFailureNow()
{
    DatagramSocket probe;
    try {
        probe.Bind(QString::number(kLocalPort));
    } catch (const Failure& f) {
        return f.description();
    }
    return QStringLiteral("(the bind succeeded)");
}

QString localIPFailure()
{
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
    StandardErrorTaken()
    {
        std::fflush(stderr);
        if (m_file.open()) {
            m_saved = ::dup(STDERR_FILENO);
            ::dup2(m_file.handle(), STDERR_FILENO);
        }
    }
    ~StandardErrorTaken() { restore(); }

    QStringList lines()
    {
        restore();
        QFile read(m_file.fileName());
        if (!read.open(QIODevice::ReadOnly))
            return {QStringLiteral("(standard error could not be read back)")};
        return QString::fromLocal8Bit(read.readAll()).split(u'\n');
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

class TestWindowStart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanStart();
    void startUpFailure_data();
    void startUpFailure();
    void alreadyBound();
};

void TestWindowStart::cleanStart()
{
    auto engine = std::make_shared<WatchedEngine>();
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
    QCOMPARE(QApplication::focusWidget(), w.cmdSend);

    // The socket is bound once and already has its destination, host and port.
    QCOMPARE(engine->bindCalls(), 1);
    QCOMPARE(w.form->Socket1().State(), 1);
    QCOMPARE(w.form->Socket1().RemoteHost(), loopback());
    QCOMPARE(w.form->Socket1().RemotePort(), 1001);
}

void TestWindowStart::startUpFailure_data()
{
    // How many reads of the local address fail: -1 all of them.
    QTest::addColumn<int>("localAddressFailures");
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<QString>("localHost");
    QTest::addColumn<QString>("remoteHost");

    const QString unread = QStringLiteral("Text1");
    QTest::newRow("port taken") << 0 << true << loopback() << loopback();
    QTest::newRow("local address unreadable") << -1 << false << unread << unread;
    QTest::newRow("only the first read fails: read twice") << 1 << false << unread << loopback();
    QTest::newRow("both: the bind's description") << -1 << true << unread << unread;
}

void TestWindowStart::startUpFailure()
{
    QFETCH(int, localAddressFailures);
    QFETCH(bool, portTaken);
    QFETCH(QString, localHost);
    QFETCH(QString, remoteHost);

    auto engine = std::make_shared<WatchedEngine>();
    if (localAddressFailures != 0) {
        engine->localIPv4Error = EIO;
        engine->localIPv4Failures = localAddressFailures;
    }
    std::unique_ptr<Peer> blocker;
    if (portTaken) {
        blocker = std::make_unique<Peer>(kLocalPort, QStringLiteral("0.0.0.0"));
        QVERIFY(blocker->ok());
    }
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
    QCOMPARE(QApplication::focusWidget(), w.txtRemotePort);

    // The remote boxes stay editable.
    w.txtRemotePort->selectAll();
    QTest::keyClicks(w.txtRemotePort, QStringLiteral("2002"));
    QCOMPARE(w.txtRemotePort->text(), QStringLiteral("2002"));

    // A failure that did not hinder the bind still lets datagrams in.
    if (!portTaken) {
        Peer station(kRemotePort);
        QVERIFY(station.sendTo(loopback(), kLocalPort, "still listening"));
        QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), 2, kWindowTimeoutMs);
        QCOMPARE(w.lstOutput->line(1), QStringLiteral("127.0.0.1[1001]>>still listening"));
        QVERIFY(!w.cmdSend->isEnabled());
    }
}

void TestWindowStart::alreadyBound()
{
    auto engine = std::make_shared<WatchedEngine>();
    auto socket = std::make_unique<DatagramSocket>(engine);
    socket->Bind(QStringLiteral("1002"));
    QCOMPARE(engine->bindCalls(), 1);

    Window w(std::make_unique<frmWrenlow>(std::move(socket)));
    QVERIFY(w.show());
    QCOMPARE(engine->bindCalls(), 1);
    QCOMPARE(w.lstOutput->count(), 0);
    QVERIFY(w.txtSend->isEnabled());
    QVERIFY(w.cmdSend->isEnabled());

    // The handed-in socket is the one that sends and receives.
    Peer station(kRemotePort);
    w.pressSend();
    const auto got = station.receive(kWindowTimeoutMs);
    QVERIFY(got);
    QCOMPARE(got->bytes, QByteArray("Test message"));
    QCOMPARE(got->fromPort, kLocalPort);
}

WRENLOW_TEST_MAIN(TestWindowStart)
#include "tst_windowstart.moc"
