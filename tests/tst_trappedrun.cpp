// SPDX-License-Identifier: MIT
// The continue-after-failure rule of the trapped handlers: every step is attempted, a failing
// step stops where it failed, and the record keeps the last failure.
#include "Failure.h"
#include "TrappedRun.h"

#include <QTest>

#include <stdexcept>

using wrenlow::Failure;
using wrenlow::TrappedRun;

// Each slot builds its own TrappedRun, so no recorded failure carries over from one test or data
// row to the next.
class TestTrappedRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void steps_data();
    void steps();
    void failingConditionContinuesInside();
    void falseConditionSkips();
    void otherExceptionsAreNotTrapped();
};

void TestTrappedRun::steps_data()
{
    // Three steps; step i fails with failures[i] when that is not 0, as "step i failed".
    QTest::addColumn<QList<int>>("failures");
    // Indices of the steps that reach their last line; a step that throws is missing here though
    // it was attempted.
    QTest::addColumn<QList<int>>("finished");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");

    QTest::newRow("no step fails") << QList<int>{0, 0, 0} << QList<int>{0, 1, 2} << 0 << QString();
    QTest::newRow("one fails") << QList<int>{0, 5, 0} << QList<int>{0, 2} << 5 << QStringLiteral("step 1 failed");
    // The successes of steps 1 and 2 must not clear the failure that step 0 left in the record.
    QTest::newRow("first fails, later ones succeed")
        << QList<int>{5, 0, 0} << QList<int>{1, 2} << 5 << QStringLiteral("step 0 failed");
    QTest::newRow("two fail: the last is kept")
        << QList<int>{5, 0, 9} << QList<int>{1} << 9 << QStringLiteral("step 2 failed");
    // Both numbers are 7, so only the description can tell which failure was kept.
    QTest::newRow("two fail with one number: the last is kept")
        << QList<int>{7, 0, 7} << QList<int>{1} << 7 << QStringLiteral("step 2 failed");
    QTest::newRow("every step fails") << QList<int>{1, 2, 3} << QList<int>{} << 3 << QStringLiteral("step 2 failed");
    // Any number but 0 counts as an error, so a test for values above 0 would miss this row.
    QTest::newRow("negative number") << QList<int>{0, -4, 0} << QList<int>{0, 2} << -4
                                     << QStringLiteral("step 1 failed");
}

void TestTrappedRun::steps()
{
    QFETCH(QList<int>, failures);
    QFETCH(QList<int>, finished);
    QFETCH(int, number);
    QFETCH(QString, description);

    TrappedRun run;
    QCOMPARE(run.error().number, 0);
    QVERIFY(run.error().description.isEmpty());
    QList<int> attempted;
    QList<int> done;
    for (qsizetype i = 0; i < failures.size(); ++i) {
        run.step([&] {
            // Noted before the throw, while done is noted after it, so the two lists tell a step
            // cut short from one never run. With {5, 0, 9}, attempted becomes {0, 1, 2}, done only
            // {1}, and the recorded number goes from 5 to 9.
            attempted << int(i);
            if (failures[i] != 0)
                throw Failure(failures[i], QStringLiteral("step %1 failed").arg(i));
            done << int(i);
        });
    }
    // The outer parentheses keep the macro from splitting the braced list at its commas.
    QCOMPARE(attempted, (QList<int>{0, 1, 2}));
    QCOMPARE(done, finished);
    QCOMPARE(run.error().number, number);
    QCOMPARE(run.error().holdsError(), number != 0);
    QCOMPARE(run.error().description, description);
}

// A condition that fails counts as true: the guarded step runs, and its success leaves the
// condition's failure on record.
void TestTrappedRun::failingConditionContinuesInside()
{
    TrappedRun run;
    bool inside = false;
    // The lambda has no return statement, so without the explicit bool its type would be deduced
    // as void.
    if (run.condition([]() -> bool { throw Failure(11, QStringLiteral("state unreadable")); }))
        run.step([&] { inside = true; });
    QVERIFY(inside);
    QCOMPARE(run.error().number, 11);
    QCOMPARE(run.error().description, QStringLiteral("state unreadable"));
}

void TestTrappedRun::falseConditionSkips()
{
    TrappedRun run;
    bool inside = false;
    if (run.condition([] { return false; }))
        run.step([&] { inside = true; });
    QVERIFY(!inside);
    QVERIFY(!run.error().holdsError());
}

void TestTrappedRun::otherExceptionsAreNotTrapped()
{
    TrappedRun run;
    // The exception must leave step() and reach the caller, with nothing recorded on its way out.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, run.step([] { throw std::logic_error("a bug"); }));
    QVERIFY(!run.error().holdsError());
}

QTEST_MAIN(TestTrappedRun)
#include "tst_trappedrun.moc"
