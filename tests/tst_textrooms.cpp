// SPDX-License-Identifier: MIT
#include "TextRooms.h"

#include <QTest>

#include <atomic>
#include <thread>

using wrenlow::TextRooms;

namespace {

constexpr qsizetype kUnits = 1000;

// A thread that waits in take() for a room.
struct Taker {
    TextRooms& rooms;
    QString room;
    std::atomic<int> result{-1}; // -1 while waiting, else whether it got one
    std::thread thread;

    explicit Taker(TextRooms& from) : rooms(from)
    {
        thread = std::thread([this] { result = rooms.take(room, true) ? 1 : 0; });
    }
    ~Taker()
    {
        rooms.stop();
        thread.join();
    }
    Taker(const Taker&) = delete;
    Taker& operator=(const Taker&) = delete;
};

} // namespace

class TestTextRooms : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roomsAreMadeUpToTheMostThenReused();
    void aWaitingTakerIsReleased_data();
    void aWaitingTakerIsReleased();
    void aRoomNotWhollyItsOwnIsMadeAnew_data();
    void aRoomNotWhollyItsOwnIsMadeAnew();
};

void TestTextRooms::roomsAreMadeUpToTheMostThenReused()
{
    TextRooms rooms(3, kUnits);
    QVERIFY(rooms.warmOne());
    QString taken[3];
    for (QString& room : taken) {
        QVERIFY(rooms.take(room, false));
        QVERIFY(room.capacity() >= kUnits);
        QVERIFY(room.isEmpty());
    }
    QString more;
    QVERIFY(!rooms.take(more, false));
    QVERIFY(!rooms.warmOne());
    // A room given back holds text; the next to take it gets it empty, with its room.
    taken[1].append(QStringLiteral("decoded"));
    const QChar* storage = taken[1].constData();
    rooms.giveBack(taken[1]);
    QVERIFY(taken[1].isNull());
    QVERIFY(rooms.take(more, false));
    QCOMPARE(more.constData(), storage);
    QVERIFY(more.isEmpty());
}

void TestTextRooms::aWaitingTakerIsReleased_data()
{
    QTest::addColumn<bool>("byStopping");
    QTest::newRow("by a room given back") << false;
    QTest::newRow("by stopping") << true;
}

// A taker with no room free waits, and no longer than until one comes back or the rooms stop.
void TestTextRooms::aWaitingTakerIsReleased()
{
    QFETCH(bool, byStopping);
    TextRooms rooms(1, kUnits);
    QString first;
    QVERIFY(rooms.take(first, false));
    Taker taker(rooms);
    // Nothing can release it yet: it still waits after a while.
    QTest::qWait(100);
    QCOMPARE(taker.result.load(), -1);
    if (byStopping)
        rooms.stop();
    else
        rooms.giveBack(first);
    QTRY_COMPARE_WITH_TIMEOUT(taker.result.load(), byStopping ? 0 : 1, 10000);
    QString after;
    if (byStopping)
        QVERIFY(!rooms.take(after, false));
    else
        QVERIFY(taker.room.capacity() >= kUnits);
}

void TestTextRooms::aRoomNotWhollyItsOwnIsMadeAnew_data()
{
    QTest::addColumn<bool>("shared");
    // A caller's own text, too small for a datagram; and a room whose text someone still holds.
    QTest::newRow("too small") << false;
    QTest::newRow("shared") << true;
}

// Such a room is not reused: decoding into it would grow it in a flood, or write into text that
// is another's. The one it stood for is made anew, and what was shared stays as it was.
void TestTextRooms::aRoomNotWhollyItsOwnIsMadeAnew()
{
    QFETCH(bool, shared);
    TextRooms rooms(1, kUnits);
    QString room;
    QVERIFY(rooms.take(room, false));
    QString holder;
    if (shared) {
        room.append(QStringLiteral("kept by the caller"));
        holder = room;
    } else {
        room = QString();
    }
    rooms.giveBack(room);
    QString next;
    QVERIFY(rooms.take(next, false));
    QVERIFY(next.capacity() >= kUnits);
    next.append(QStringLiteral("another text"));
    if (shared)
        QCOMPARE(holder, QStringLiteral("kept by the caller"));
    QString none;
    QVERIFY(!rooms.take(none, false));
}

QTEST_GUILESS_MAIN(TestTextRooms)
#include "tst_textrooms.moc"
