// SPDX-License-Identifier: MIT
// Counts in descriptions: groups of three at every boundary, in any locale.
#include "DatagramSizes.h"
#include "GroupedNumber.h"

#include <QLocale>
#include <QTest>

#include <limits>

// Runs each row's number through groupedNumber twice, first under the default locale in force and
// then under a German one, and expects the same comma-grouped text both times.
class TestGroupedNumber : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void grouped_data();
    void grouped();
};

void TestGroupedNumber::grouped_data()
{
    QTest::addColumn<quint64>("number");
    QTest::addColumn<QString>("text");

    // The casts are needed: QTest checks a value's type against its column's at run time, and a
    // plain int would not match quint64.
    QTest::newRow("zero") << quint64(0) << QStringLiteral("0");
    QTest::newRow("three digits, no comma") << quint64(999) << QStringLiteral("999");
    QTest::newRow("four digits") << quint64(1000) << QStringLiteral("1,000");
    QTest::newRow("largest datagram") << quint64(wrenlow::kMaxPayloadIPv4) << QStringLiteral("65,507");
    QTest::newRow("six digits, one comma") << quint64(100000) << QStringLiteral("100,000");
    QTest::newRow("seven digits") << quint64(1000000) << QStringLiteral("1,000,000");
    QTest::newRow("10 MB and a bit") << quint64(10000012) << QStringLiteral("10,000,012");
    // 2^64 - 1 has twenty digits, so a group of two leads and six commas follow.
    QTest::newRow("largest") << std::numeric_limits<quint64>::max() << QStringLiteral("18,446,744,073,709,551,615");
}

void TestGroupedNumber::grouped()
{
    QFETCH(quint64, number);
    QFETCH(QString, text);

    QCOMPARE(wrenlow::groupedNumber(number), text);
    // A locale that groups with dots or spaces changes nothing.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QCOMPARE(wrenlow::groupedNumber(number), text);
    // The default locale is shared by the whole process; left German, it would also govern the
    // next row's first comparison.
    QLocale::setDefault(QLocale::c());
}

QTEST_MAIN(TestGroupedNumber)
#include "tst_groupednumber.moc"
