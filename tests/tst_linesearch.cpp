// SPDX-License-Identifier: MIT
// A search reads a store's snapshot on its own thread while this one appends, past the memory
// budget into the spill files and with the index going to disk: it finds the line, and under
// the thread sanitizer the two never race.
#include "LineMatch.h"
#include "LineStore.h"
#include "StoreSnapshot.h"

#include <QTest>

#include <atomic>
#include <thread>

using wrenlow::LineMatch;
using wrenlow::LineStore;
using wrenlow::StoreSnapshot;

class TestLineSearch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void searchWhileAppending_data();
    void searchWhileAppending();
};

void TestLineSearch::searchWhileAppending_data()
{
    QTest::addColumn<qsizetype>("matchAt");
    QTest::addColumn<bool>("forward");
    QTest::newRow("in memory, going back") << qsizetype(10) << false;
    QTest::newRow("in the spill file, going forward") << qsizetype(40'000) << true;
    QTest::newRow("the last line, going back") << qsizetype(59'999) << false;
}

void TestLineSearch::searchWhileAppending()
{
    QFETCH(qsizetype, matchAt);
    QFETCH(bool, forward);
    LineStore store(256 * 1024);
    constexpr qsizetype kLines = 60'000;
    for (qsizetype i = 0; i < kLines; ++i) {
        const QString text = i == matchAt ? QStringLiteral("the Needle\u00E9 %1").arg(i)
                                          : QStringLiteral("plain line\t%1 \u00E9t\u00E9").arg(i);
        if (i % 3 == 0)
            store.appendReceived(QStringLiteral("127.0.0.1[1001]>>"), text.toUtf8(), wrenlow::LineClock::now());
        else
            store.append(text);
    }
    QVERIFY(store.spilledBytes() > 0);
    const StoreSnapshot lines = store.snapshot();
    std::atomic<std::uint64_t> current{1};
    qsizetype found = -3;
    std::thread search([&] {
        found = LineMatch(QStringLiteral("NEEDLE\u00C9")).find(lines, forward ? -1 : lines.count, forward, current, 1);
    });
    // Appending goes on meanwhile, a line that would match among them: the snapshot has none.
    for (qsizetype i = 0; i < 30'000; ++i)
        store.append(QStringLiteral("later needle\u00E9 %1").arg(i));
    search.join();
    QCOMPARE(found, matchAt);
    QCOMPARE(lines.text(matchAt), store.at(matchAt));
}

QTEST_GUILESS_MAIN(TestLineSearch)

#include "tst_linesearch.moc"
