// SPDX-License-Identifier: MIT
// The namespace's UDP counters as kernels of different ages write them, and what they allow a
// drop line to say.
#include "UdpErrorCounts.h"

#include <QTest>

using wrenlow::UdpErrorCounts;

namespace {

// As this machine's kernel writes them, cut to the lines around the UDP ones.
const QByteArray kSnmp = "Tcp: RtoAlgorithm RtoMin RtoMax MaxConn ActiveOpens\n"
                         "Tcp: 1 200 120000 -1 12\n"
                         "Udp: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors SndbufErrors InCsumErrors "
                         "IgnoredMulti MemErrors\n"
                         "Udp: 764 3 1500 859 400 0 1000 0 100\n"
                         "UdpLite: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors SndbufErrors InCsumErrors "
                         "IgnoredMulti MemErrors\n"
                         "UdpLite: 9 9 9 9 9 9 9 9 9\n";
// Here each line pairs one name with its value, while kSnmp has a line of names and then a line of
// values. The UDP-Lite counters hold 9 in both texts, so matching a name too loosely would show in
// the sums, as 1539 instead of 1530 for example.
const QByteArray kSnmp6 = "Icmp6OutErrors                  \t0\n"
                          "Udp6InDatagrams                 \t12\n"
                          "Udp6InErrors                    \t30\n"
                          "Udp6RcvbufErrors                \t20\n"
                          "Udp6InCsumErrors                \t10\n"
                          "UdpLite6InErrors                \t9\n";

} // namespace

// Qt Test runs parse() and onlyFullBuffers() once for each row that the slot of the same name
// ending in _data adds. Those _data slots are not run as tests themselves.
class TestUdpErrorCounts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void onlyFullBuffers_data();
    void onlyFullBuffers();
};

void TestUdpErrorCounts::parse_data()
{
    // The names and types here must match the QFETCH lines in parse(), which are only checked at
    // run time.
    QTest::addColumn<QByteArray>("snmp");
    QTest::addColumn<QByteArray>("snmp6");
    QTest::addColumn<bool>("read");
    QTest::addColumn<quint64>("inErrors");
    QTest::addColumn<quint64>("receiveBuffer");
    QTest::addColumn<quint64>("checksum");

    // The sums are 1500 + 30, 400 + 20 and 1000 + 10.
    QTest::newRow("IPv4 and IPv6 added, UDP-Lite left out") << kSnmp << kSnmp6 << true << 1530ULL << 420ULL << 1010ULL;
    // An empty snmp6 is accepted and adds nothing, unlike one that has text but lacks a counter,
    // as in a later row.
    QTest::newRow("a kernel without IPv6") << kSnmp << QByteArray() << true << 1500ULL << 400ULL << 1000ULL;
    // Values are matched to their names, not to fixed positions: InErrors is named last, so it
    // gets the 3.
    QTest::newRow("columns in another order") << QByteArray("Udp: InCsumErrors RcvbufErrors InErrors\nUdp: 1 2 3\n")
                                              << QByteArray() << true << 3ULL << 2ULL << 1ULL;
    QTest::newRow("the last line without its break")
        << QByteArray("Udp: InErrors RcvbufErrors InCsumErrors\nUdp: 5 4 3") << QByteArray() << true << 5ULL << 4ULL
        << 3ULL;
    // Kernels before 3.10 count no wrong checksums: nothing can be ruled out.
    QTest::newRow("a kernel that counts no checksums")
        << QByteArray("Udp: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors SndbufErrors\nUdp: 1 2 3 4 5 6\n")
        << QByteArray() << false << 0ULL << 0ULL << 0ULL;
    // InCsumErrors has no value here. In the rows that are not read, the zeros are placeholders
    // that parse() does not compare.
    QTest::newRow("fewer values than names") << QByteArray("Udp: InErrors RcvbufErrors InCsumErrors\nUdp: 5 4\n")
                                             << QByteArray() << false << 0ULL << 0ULL << 0ULL;
    QTest::newRow("names without values")
        << QByteArray("Udp: InErrors RcvbufErrors InCsumErrors\n") << QByteArray() << false << 0ULL << 0ULL << 0ULL;
    // This is 2^64, one more than a quint64 can hold.
    QTest::newRow("a value past 64 bits")
        << QByteArray("Udp: InErrors RcvbufErrors InCsumErrors\nUdp: 18446744073709551616 0 0\n") << QByteArray()
        << false << 0ULL << 0ULL << 0ULL;
    QTest::newRow("a negative value") << QByteArray("Udp: InErrors RcvbufErrors InCsumErrors\nUdp: -1 0 0\n")
                                      << QByteArray() << false << 0ULL << 0ULL << 0ULL;
    QTest::newRow("snmp6 without its checksum counter")
        << kSnmp << QByteArray("Udp6InErrors 1\nUdp6RcvbufErrors 1\n") << false << 0ULL << 0ULL << 0ULL;
    QTest::newRow("snmp6 with a value cut off")
        << kSnmp << QByteArray("Udp6InErrors\n") << false << 0ULL << 0ULL << 0ULL;
    // The IPv6 counters are complete here, but they do not make up for missing IPv4 ones.
    QTest::newRow("no UDP at all") << QByteArray("Ip: Forwarding\nIp: 1\n") << kSnmp6 << false << 0ULL << 0ULL << 0ULL;
}

void TestUdpErrorCounts::parse()
{
    QFETCH(QByteArray, snmp);
    QFETCH(QByteArray, snmp6);
    QFETCH(bool, read);
    QFETCH(quint64, inErrors);
    QFETCH(quint64, receiveBuffer);
    QFETCH(quint64, checksum);

    // No row expects a 7, so a count that was left alone can't be mistaken for one that was parsed
    // or set to zero.
    UdpErrorCounts counts{7, 7, 7};
    QCOMPARE(wrenlow::parseUdpErrorCounts(snmp, snmp6, counts), read);
    // A text that is not read leaves what was read before.
    QCOMPARE(counts.inErrors, read ? inErrors : 7);
    // All three are checked so that a half-done parse shows: with the values "5 4", storing each
    // as it is found would leave 5 and 4 here.
    QCOMPARE(counts.receiveBufferErrors, read ? receiveBuffer : 7);
    QCOMPARE(counts.checksumErrors, read ? checksum : 7);
}

void TestUdpErrorCounts::onlyFullBuffers_data()
{
    QTest::addColumn<quint64>("dropped");
    QTest::addColumn<quint64>("full");
    QTest::addColumn<quint64>("checksums");
    QTest::addColumn<quint64>("drops");
    QTest::addColumn<bool>("onlyFull");

    // Errors beyond the socket's own 30 drops do no harm, as long as all 40 are full buffers.
    QTest::newRow("every drop a full buffer") << 40ULL << 40ULL << 0ULL << 30ULL << true;
    // 41 errors less 40 full buffers leaves one unexplained, and it could be among the socket's
    // 30.
    QTest::newRow("one drop of another cause") << 41ULL << 40ULL << 0ULL << 30ULL << false;
    // The first two counts agree here, so only the checksum count can turn the answer to false.
    QTest::newRow("a wrong checksum") << 40ULL << 40ULL << 1ULL << 30ULL << false;
    // The namespace's counters lag the socket's by a moment.
    QTest::newRow("fewer than the socket's drops") << 20ULL << 20ULL << 0ULL << 30ULL << false;
}

// The swapped call at the end needs its own check in the code under test. In the first row, plain
// unsigned subtraction would wrap both 1000 - 1040 and 600 - 640 to the same huge number, which
// looks like nothing but full buffers. Passing 0 drops makes sure that too few errors can't be the
// reason for the false.
void TestUdpErrorCounts::onlyFullBuffers()
{
    QFETCH(quint64, dropped);
    QFETCH(quint64, full);
    QFETCH(quint64, checksums);
    QFETCH(quint64, drops);
    QFETCH(bool, onlyFull);

    // The counts start above zero and apart, so only their growth can give the right answer: the
    // first row ends at 1040 and 640, which differ as totals though both grew by 40.
    const UdpErrorCounts before{1000, 600, 300};
    const UdpErrorCounts after{1000 + dropped, 600 + full, 300 + checksums};
    QCOMPARE(wrenlow::onlyFullBuffersBetween(before, after, drops), onlyFull);
    // Counters that went back were reset, and tell nothing.
    QVERIFY(!wrenlow::onlyFullBuffersBetween(after, before, 0));
}

// This main creates a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestUdpErrorCounts)
#include "tst_udperrorcounts.moc"
