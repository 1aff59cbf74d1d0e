// SPDX-License-Identifier: MIT
// The continue-after-failure rule of the trapped handlers: every step is attempted, a failing
// step stops where it failed, and the record keeps the last failure.
#include "Failure.h"
#include "TrappedRun.h"

#include <QTest>

#include <stdexcept>

using wrenlow::Failure;
using wrenlow::TrappedRun;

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
    QTest::addColumn<QList<int>>("failures");
    QTest::addColumn<int>("number");

    QTest::newRow("no step fails") << QList<int>{0, 0, 0} << 0;
    QTest::newRow("one fails") << QList<int>{0, 5, 0} << 5;
    QTest::newRow("first fails, later ones succeed") << QList<int>{5, 0, 0} << 5;
    QTest::newRow("two fail: the last is kept") << QList<int>{5, 0, 9} << 9;
    QTest::newRow("every step fails") << QList<int>{1, 2, 3} << 3;
    QTest::newRow("negative number") << QList<int>{0, -4, 0} << -4;
}

void TestTrappedRun::steps()
{
    QFETCH(QList<int>, failures);
    QFETCH(int, number);

    TrappedRun run;
    QCOMPARE(run.error().number, 0);
    QVERIFY(run.error().description.isEmpty());
    QList<int> attempted;
    QList<int> finished;
    for (qsizetype i = 0; i < failures.size(); ++i) {
        run.step([&] {
            attempted << int(i);
            if (failures[i] != 0)
                throw Failure(failures[i], QStringLiteral("step %1 failed").arg(i));
            finished << int(i);
        });
    }
    QList<int> expectedFinished;
    for (qsizetype i = 0; i < failures.size(); ++i)
        if (failures[i] == 0)
            expectedFinished << int(i);
    QCOMPARE(attempted, (QList<int>{0, 1, 2}));
    QCOMPARE(finished, expectedFinished);
    QCOMPARE(run.error().number, number);
    QCOMPARE(run.error().holdsError(), number != 0);
    if (number != 0)
        QCOMPARE(run.error().description,
                 QStringLiteral("step %1 failed").arg(failures.lastIndexOf(number)));
}

void TestTrappedRun::failingConditionContinuesInside()
{
    TrappedRun run;
    bool inside = false;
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
    QVERIFY_THROWS_EXCEPTION(std::logic_error, run.step([] { throw std::logic_error("a bug"); }));
    QVERIFY(!run.error().holdsError());
}

QTEST_MAIN(TestTrappedRun)
#include "tst_trappedrun.moc"
