// SPDX-License-Identifier: MIT
// What the socket promises whoever reads its datagrams: the bytes of the datagram read last
// hold until the next read, a handler that runs an event loop of its own loses and reorders
// nothing, and a text handed over costs about what it holds.
#include "DatagramSocket.h"
#include "Peer.h"
#include "TestMain.h"

#include <QTest>

#include <cstdint>
#include <vector>

using wrenlow::DatagramSocket;
using wrenlow::test::Peer;

namespace {

constexpr int kTimeoutMs = 20000;
// Nobody listens on these: a send to one draws a port-unreachable report, and so an Error.
constexpr std::uint16_t kClosedPorts = 9;

QByteArray numbered(int i, int size)
{
    QByteArray bytes = QByteArray::number(i).rightJustified(6, '0') + ' ';
    while (bytes.size() < size)
        bytes += static_cast<char>('a' + (i + bytes.size()) % 26);
    return bytes.left(size);
}

} // namespace

class TestReceivePromises : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lastDatagramHoldsUntilTheNextRead_data();
    void lastDatagramHoldsUntilTheNextRead();
    void handlersThatWaitLoseNothing_data();
    void handlersThatWaitLoseNothing();
    void textsCostWhatTheyHold();
};

void TestReceivePromises::lastDatagramHoldsUntilTheNextRead_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("small") << 40;
    QTest::newRow("big enough for the decoders") << 30000;
}

// The caller reads one datagram and keeps its view while more come and wait unread: the
// reader must not write into the slot the view shows.
void TestReceivePromises::lastDatagramHoldsUntilTheNextRead()
{
    QFETCH(int, size);
    DatagramSocket socket;
    socket.Bind(QStringLiteral("1002"));
    QCOMPARE(socket.State(), std::int16_t(1));
    QByteArrayView view;
    QByteArray copy;
    int announced = 0;
    QObject::connect(&socket, &DatagramSocket::DataArrival, &socket, [&](std::int32_t) {
        if (++announced > 1)
            return;
        QString text;
        socket.GetData(text);
        view = socket.lastDatagram();
        copy = view.toByteArray();
    });
    Peer peer;
    QVERIFY(peer.ok());
    QVERIFY(peer.sendTo(QStringLiteral("127.0.0.1"), 1002, numbered(0, size)));
    QTRY_COMPARE_WITH_TIMEOUT(announced, 1, kTimeoutMs);
    QCOMPARE(copy, numbered(0, size));
    // Enough to fill every batch the reader may hold, each datagram unlike the first.
    for (int i = 1; i <= 600; ++i) {
        QVERIFY(peer.sendTo(QStringLiteral("127.0.0.1"), 1002, numbered(i, size)));
        if (i % 50 == 0)
            QTest::qWait(5);
    }
    QTRY_VERIFY_WITH_TIMEOUT(announced > 1, kTimeoutMs);
    QTest::qWait(300);
    QCOMPARE(view.toByteArray(), copy);
}

void TestReceivePromises::handlersThatWaitLoseNothing_data()
{
    QTest::addColumn<int>("waitEvery");
    QTest::addColumn<bool>("inErrors");
    QTest::newRow("every arrival waits") << 1 << false;
    QTest::newRow("every tenth arrival waits") << 10 << false;
    QTest::newRow("errors wait") << 0 << true;
    QTest::newRow("arrivals and errors wait") << 3 << true;
}

// QTest::qWait in a handler runs the event loop inside the socket's own round of events.
void TestReceivePromises::handlersThatWaitLoseNothing()
{
    QFETCH(int, waitEvery);
    QFETCH(bool, inErrors);
    constexpr int kDatagrams = 400;
    constexpr int kRefusals = 5;
    DatagramSocket socket;
    socket.Bind(QStringLiteral("1002"));
    QCOMPARE(socket.State(), std::int16_t(1));
    std::vector<QByteArray> got;
    int errors = 0;
    int depth = 0;
    int deepest = 0;
    QObject::connect(&socket, &DatagramSocket::DataArrival, &socket, [&](std::int32_t bytes) {
        QString text;
        socket.GetData(text);
        QCOMPARE(socket.lastDatagram().size(), qsizetype(bytes));
        got.push_back(socket.lastDatagram().toByteArray());
        if (waitEvery > 0 && got.size() % static_cast<std::size_t>(waitEvery) == 0) {
            deepest = std::max(deepest, ++depth);
            QTest::qWait(2);
            --depth;
        }
    });
    QObject::connect(&socket, &DatagramSocket::Error, &socket,
                     [&](std::int16_t, QString&, std::int32_t, const QString&, const QString&, std::int32_t,
                         bool& cancel) {
                         cancel = true;
                         ++errors;
                         if (inErrors) {
                             ++depth;
                             QTest::qWait(20);
                             --depth;
                         }
                     });
    Peer peer;
    QVERIFY(peer.ok());
    socket.setRemoteHost(QStringLiteral("127.0.0.1"));
    int refused = 0;
    for (int i = 0; i < kDatagrams; ++i) {
        QVERIFY(peer.sendTo(QStringLiteral("127.0.0.1"), 1002, numbered(i, 20)));
        if (inErrors && i % (kDatagrams / kRefusals) == 0) {
            socket.setRemotePort(kClosedPorts + refused++);
            socket.SendData(QStringLiteral("refused"));
        }
        if (i % 40 == 0)
            QTest::qWait(1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), std::size_t(kDatagrams), kTimeoutMs);
    for (int i = 0; i < kDatagrams; ++i)
        QCOMPARE(got[static_cast<std::size_t>(i)], numbered(i, 20));
    if (inErrors)
        QTRY_COMPARE_WITH_TIMEOUT(errors, kRefusals, kTimeoutMs);
    // And the socket reads on after.
    QVERIFY(peer.sendTo(QStringLiteral("127.0.0.1"), 1002, "after"));
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), std::size_t(kDatagrams + 1), kTimeoutMs);
    QCOMPARE(got.back(), QByteArray("after"));
    QTest::qWait(100);
    QCOMPARE(got.size(), std::size_t(kDatagrams + 1));
}

// A caller that keeps every text keeps about its characters, not a room for the biggest
// datagram each: a big one first sends the batch to the decoders, which decode the small ones
// after it too.
void TestReceivePromises::textsCostWhatTheyHold()
{
    DatagramSocket socket;
    socket.Bind(QStringLiteral("1002"));
    QCOMPARE(socket.State(), std::int16_t(1));
    std::vector<QString> kept;
    QObject::connect(&socket, &DatagramSocket::DataArrival, &socket, [&](std::int32_t) {
        kept.emplace_back();
        socket.GetData(kept.back());
    });
    Peer peer;
    QVERIFY(peer.ok());
    constexpr int kTiny = 20;
    QVERIFY(peer.sendTo(QStringLiteral("127.0.0.1"), 1002, numbered(0, 20000)));
    for (int i = 1; i <= kTiny; ++i)
        QVERIFY(peer.sendTo(QStringLiteral("127.0.0.1"), 1002, numbered(i, 8)));
    QTRY_COMPARE_WITH_TIMEOUT(kept.size(), std::size_t(kTiny + 1), kTimeoutMs);
    qsizetype sizes = 0;
    qsizetype capacities = 0;
    for (const QString& text : kept) {
        sizes += text.size();
        capacities += text.capacity();
    }
    QCOMPARE(kept.front().size(), qsizetype(20000));
    QVERIFY2(capacities <= 2 * sizes + 64 * 1024,
             qPrintable(QStringLiteral("%1 units kept for %2 characters").arg(capacities).arg(sizes)));
}

WRENLOW_TEST_MAIN(TestReceivePromises)
#include "tst_receivepromises.moc"
