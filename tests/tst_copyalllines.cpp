// SPDX-License-Identifier: MIT
// "Copy all lines": what a copy past its limit keeps, and that gathering it lets the event loop
// run between slices, on rows a hostile sender chooses.
#include "DatagramSizes.h"
#include "GroupedNumber.h"
#include "OutputList.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using wrenlow::LineClock;
using wrenlow::OutputList;

namespace {

// The whole time a copy may take in the slowest build; the test waits for it, never times it.
constexpr int kCopyTimeoutMs = 240000;
// The biggest datagram UDP over IPv4 carries.
constexpr int kBiggestDatagram = int(wrenlow::kMaxPayloadIPv4);

// What the copy's first line says when it leaves out the oldest lines.
QString leftOutNote(qsizetype lines, const QString& count)
{
    return (lines == 1 ? u"\u2026 1 earlier line not copied"_s : u"\u2026 %1 earlier lines not copied"_s.arg(count))
        + u"; \u201CSave lines\u2026\u201D saves every line\n"_s;
}

QString copyAll(OutputList& list)
{
    QGuiApplication::clipboard()->clear();
    QSignalSpy copied(&list, &OutputList::allLinesCopied);
    list.copyAllLines();
    // A short copy is done before this returns.
    if (copied.isEmpty() && !copied.wait(kCopyTimeoutMs))
        return u"(never copied)"_s;
    return QGuiApplication::clipboard()->text();
}

// A datagram of `size` bytes that repeats `unit`, cut where a whole one ends.
QByteArray repeated(const QByteArray& unit, qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() + unit.size() <= size)
        bytes += unit;
    return bytes;
}

} // namespace

class tst_CopyAllLines : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keepsTheNewestWholeLines_data();
    void keepsTheNewestWholeLines();
    void hostileRowsNeverHoldTheWindow_data();
    void hostileRowsNeverHoldTheWindow();
};

void tst_CopyAllLines::keepsTheNewestWholeLines_data()
{
    QTest::addColumn<QStringList>("lines");
    // How many of the newest lines the limit is made to hold exactly, and how far from that it
    // is set: 0 holds them all, -1 is one character short of that.
    QTest::addColumn<int>("fitting");
    QTest::addColumn<int>("slack");
    QTest::addColumn<int>("kept");
    QTest::addColumn<QString>("leftOut"); // as the note writes the count

    QStringList plain;
    for (int i = 0; i < 10; ++i)
        plain += u"192.0.2.10[1001]>>line %1"_s.arg(i);
    // Markers stand for these, many times as long as what they stand for.
    QStringList controls;
    for (int i = 0; i < 10; ++i)
        controls += u"a\u0001\u0002\u001B[2J\r\n\u007F\u202E\u200B%1"_s.arg(i);
    // Surrogate pairs, and the joiner that keeps an emoji whole beside one that needs a marker.
    QStringList pairs;
    for (int i = 0; i < 10; ++i)
        pairs += u"\U0001F600\U0001F469\u200D\U0001F4BB\U000E0041\U0001D11E%1"_s.arg(i);
    // A right-to-left override before Hebrew: the sort of line that would reorder the note.
    QStringList overrides;
    for (int i = 0; i < 10; ++i)
        overrides += u"\u202E\u05D0\u05D0\u05D0 %1"_s.arg(i);
    // Lines as long as a datagram can make them, all controls.
    QStringList longLines;
    for (int i = 0; i < 4; ++i)
        longLines += QString(kBiggestDatagram, QChar(u'\u0001' + i));
    // The oldest line is longer than the note that would stand for it.
    QStringList longOldest = plain;
    longOldest.front() = QString(200, u'x');
    QStringList many;
    for (int i = 0; i < 12350; ++i)
        many += u"line %1"_s.arg(i);

    QTest::newRow("plain lines, limit exact") << plain << 4 << 0 << 4 << u"6"_s;
    QTest::newRow("plain lines, one character short") << plain << 4 << -1 << 3 << u"7"_s;
    QTest::newRow("markers, limit exact") << controls << 3 << 0 << 3 << u"7"_s;
    QTest::newRow("markers, one character short") << controls << 3 << -1 << 2 << u"8"_s;
    QTest::newRow("surrogate pairs, limit exact") << pairs << 5 << 0 << 5 << u"5"_s;
    QTest::newRow("surrogate pairs, one character short") << pairs << 5 << -1 << 4 << u"6"_s;
    QTest::newRow("direction overrides, one character short") << overrides << 2 << -1 << 1 << u"9"_s;
    QTest::newRow("datagram-long controls, limit exact") << longLines << 2 << 0 << 2 << u"2"_s;
    QTest::newRow("datagram-long controls, one character short") << longLines << 2 << -1 << 1 << u"3"_s;
    QTest::newRow("only the newest, one earlier line") << longOldest << 9 << 0 << 9 << u"1"_s;
    QTest::newRow("not even the newest fits: the note alone") << plain << 1 << -1 << 0 << u"10"_s;
    QTest::newRow("thousands left out, grouped") << many << 5 << 0 << 5 << u"12,345"_s;
    QTest::newRow("every line fits, exactly: no note") << plain << 10 << 0 << 10 << QString();
}

void tst_CopyAllLines::keepsTheNewestWholeLines()
{
    QFETCH(QStringList, lines);
    QFETCH(int, fitting);
    QFETCH(int, slack);
    QFETCH(int, kept);
    QFETCH(QString, leftOut);

    OutputList list;
    for (const QString& line : lines)
        list.addLine(line, wrenlow::LineKind::Sent);
    const qsizetype total = list.count();
    // The list's own text for the newest lines, with the note on the ones left out.
    const auto copyOf = [&](qsizetype newest, const QString& count) {
        return (newest < total ? leftOutNote(total - newest, count) : QString())
            + list.allLinesText(total - newest, total);
    };
    const qsizetype limit =
        copyOf(fitting, wrenlow::groupedNumber(static_cast<std::uint64_t>(total - fitting))).size() + slack;
    list.setCopyLimit(limit);

    const QString copied = copyAll(list);

    QVERIFY2(copied.size() <= limit, qPrintable(u"%1 characters, limit %2"_s.arg(copied.size()).arg(limit)));
    QCOMPARE(copied, copyOf(kept, leftOut));
}

void tst_CopyAllLines::hostileRowsNeverHoldTheWindow_data()
{
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<int>("rows");

    QTest::newRow("zero-width spaces") << "\u200B"_ba << 2000;
    QTest::newRow("byte 01") << QByteArray(1, '\x01') << 2000;
    QTest::newRow("right-to-left override and alef") << "\u202E\u05D0"_ba << 2000;
}

void tst_CopyAllLines::hostileRowsNeverHoldTheWindow()
{
    QFETCH(QByteArray, unit);
    QFETCH(int, rows);

    OutputList list;
    const QByteArray datagram = repeated(unit, kBiggestDatagram);
    for (int i = 0; i < rows; ++i)
        list.addReceivedLine(u"192.0.2.10[%1]>>"_s.arg(40000 + i), datagram, LineClock::now());

    // Served only when the event loop runs, so each tick during the copy came between slices.
    int ticks = 0;
    QTimer heartbeat;
    heartbeat.setInterval(5);
    connect(&heartbeat, &QTimer::timeout, this, [&] {
        if (list.copyingAllLines())
            ++ticks;
    });
    heartbeat.start();
    const QString copied = copyAll(list);
    heartbeat.stop();

    QVERIFY2(ticks >= 3, qPrintable(u"the heartbeat was served %1 times during the copy"_s.arg(ticks)));
    QVERIFY2(
        copied.size() <= OutputList::kCopyAllUnits,
        qPrintable(
            u"%1 characters, %2 past the limit"_s.arg(copied.size()).arg(copied.size() - OutputList::kCopyAllUnits)));
    // The note counts the rows left out; the rest are the newest rows whole, as the list shows them.
    const qsizetype noteEnd = copied.indexOf(u'\n') + 1;
    qsizetype keptRows = 0;
    for (qsizetype at = noteEnd; (at = copied.indexOf(u'\n', at) + 1) > 0;)
        ++keptRows;
    QVERIFY2(keptRows > 0 && keptRows < rows, qPrintable(u"%1 rows kept"_s.arg(keptRows)));
    const qsizetype first = rows - keptRows;
    QCOMPARE(copied.left(noteEnd), leftOutNote(first, wrenlow::groupedNumber(static_cast<std::uint64_t>(first))));
    QVERIFY(QStringView(copied).mid(noteEnd) == list.allLinesText(first, rows));
    // The limit left no room for one more.
    QVERIFY(copied.size() + list.allLinesText(first - 1, first).size() > OutputList::kCopyAllUnits);
}

QTEST_MAIN(tst_CopyAllLines)
#include "tst_copyalllines.moc"
