// SPDX-License-Identifier: MIT
#include "TextBufferPool.h"

#include <QTest>

#include <atomic>
#include <thread>

using wrenlow::TextBufferPool;

namespace {

constexpr qsizetype kUnits = 1000;

// A thread that waits in take() for a buffer.
struct Taker {
    TextBufferPool& pool;
    QString buffer;
    std::atomic<int> result{-1}; // -1 while waiting, else whether it got one
    std::thread thread;

    explicit Taker(TextBufferPool& from) : pool(from)
    {
        thread = std::thread([this] { result = pool.take(buffer, true) ? 1 : 0; });
    }
    ~Taker()
    {
        pool.stop();
        thread.join();
    }
    Taker(const Taker&) = delete;
    Taker& operator=(const Taker&) = delete;
};

} // namespace

class TestTextBufferPool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void buffersAreMadeUpToTheMostThenReused();
    void aWaitingTakerIsReleased_data();
    void aWaitingTakerIsReleased();
    void aBufferNotWhollyItsOwnIsMadeAnew_data();
    void aBufferNotWhollyItsOwnIsMadeAnew();
};

void TestTextBufferPool::buffersAreMadeUpToTheMostThenReused()
{
    TextBufferPool pool(3, kUnits);
    QVERIFY(pool.warmOne());
    QString taken[3];
    for (QString& buffer : taken) {
        QVERIFY(pool.take(buffer, false));
        QVERIFY(buffer.capacity() >= kUnits);
        QVERIFY(buffer.isEmpty());
    }
    QString more;
    QVERIFY(!pool.take(more, false));
    QVERIFY(!pool.warmOne());
    // A buffer given back holds text; the next to take it gets it empty, with its storage.
    taken[1].append(QStringLiteral("decoded"));
    const QChar* storage = taken[1].constData();
    pool.giveBack(taken[1]);
    QVERIFY(taken[1].isNull());
    QVERIFY(pool.take(more, false));
    QCOMPARE(more.constData(), storage);
    QVERIFY(more.isEmpty());
}

void TestTextBufferPool::aWaitingTakerIsReleased_data()
{
    QTest::addColumn<bool>("byStopping");
    QTest::newRow("by a buffer given back") << false;
    QTest::newRow("by stopping") << true;
}

// A taker with no buffer free waits, and no longer than until one comes back or the pool stops.
void TestTextBufferPool::aWaitingTakerIsReleased()
{
    QFETCH(bool, byStopping);
    TextBufferPool pool(1, kUnits);
    QString first;
    QVERIFY(pool.take(first, false));
    Taker taker(pool);
    // Nothing can release it yet: it still waits after a while.
    QTest::qWait(100);
    QCOMPARE(taker.result.load(), -1);
    if (byStopping)
        pool.stop();
    else
        pool.giveBack(first);
    QTRY_COMPARE_WITH_TIMEOUT(taker.result.load(), byStopping ? 0 : 1, 10000);
    QString after;
    if (byStopping)
        QVERIFY(!pool.take(after, false));
    else
        QVERIFY(taker.buffer.capacity() >= kUnits);
}

void TestTextBufferPool::aBufferNotWhollyItsOwnIsMadeAnew_data()
{
    QTest::addColumn<bool>("shared");
    // A caller's own text, too small for a datagram; and a buffer whose text someone still holds.
    QTest::newRow("too small") << false;
    QTest::newRow("shared") << true;
}

// Such a buffer is not reused: decoding into it would grow it in a flood, or write into text that
// is another's. The one it stood for is made anew, and what was shared stays as it was.
void TestTextBufferPool::aBufferNotWhollyItsOwnIsMadeAnew()
{
    QFETCH(bool, shared);
    TextBufferPool pool(1, kUnits);
    QString buffer;
    QVERIFY(pool.take(buffer, false));
    QString holder;
    if (shared) {
        buffer.append(QStringLiteral("kept by the caller"));
        holder = buffer;
    } else {
        buffer = QString();
    }
    pool.giveBack(buffer);
    QString next;
    QVERIFY(pool.take(next, false));
    QVERIFY(next.capacity() >= kUnits);
    next.append(QStringLiteral("another text"));
    if (shared)
        QCOMPARE(holder, QStringLiteral("kept by the caller"));
    QString none;
    QVERIFY(!pool.take(none, false));
}

QTEST_GUILESS_MAIN(TestTextBufferPool)
#include "tst_textbufferpool.moc"
