// SPDX-License-Identifier: MIT
// Which error reports the socket takes as about its own datagrams: each datagram's claim, its
// lifetime, and what is forgotten when more destinations are sent to than are remembered.
#include "RecentDestinations.h"

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>

using wrenlow::PeerAddress;
using wrenlow::RecentDestinations;
using namespace std::chrono_literals;

namespace {

using Clock = RecentDestinations::Clock;

// Nothing depends on the clock's own reading: any point serves as the start.
const Clock::time_point kStart = Clock::time_point{} + 1000h;

PeerAddress ipv4(std::uint32_t host, std::uint16_t port = 1001)
{
    PeerAddress a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(host);
    v4->sin_port = htons(port);
    a.length = sizeof(sockaddr_in);
    return a;
}

PeerAddress ipv6(const char* text, std::uint16_t port = 1001)
{
    PeerAddress a;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    v6->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, text, &v6->sin6_addr);
    v6->sin6_port = htons(port);
    a.length = sizeof(sockaddr_in6);
    return a;
}

// How many reports about `to` are taken at `when`, of up to `most`.
int claims(RecentDestinations& recent, const PeerAddress& to, Clock::time_point when, int most = 100)
{
    int taken = 0;
    while (taken < most && recent.claim(to, when))
        ++taken;
    return taken;
}

constexpr std::size_t kSmall = 12;

} // namespace

class TestRecentDestinations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void claimLastsTenSeconds_data();
    void claimLastsTenSeconds();
    void laterDatagramsDoNotProlongEarlierClaims_data();
    void laterDatagramsDoNotProlongEarlierClaims();
    void oneReportPerDatagram();
    void otherPortsAndHostsClaimNothing();
    void forgetsTheDestinationSentToLongestAgo();
    void takesAFreeEntryBeforeALiveOne();
    void tooBigOnlyForADatagramBiggerThanTheSmallestPath_data();
    void tooBigOnlyForADatagramBiggerThanTheSmallestPath();
    void smallDatagramsAnswerOtherReportsFirst();
};

void TestRecentDestinations::claimLastsTenSeconds_data()
{
    QTest::addColumn<qint64>("afterMs");
    QTest::addColumn<bool>("claimed");
    QTest::newRow("at once") << qint64(0) << true;
    QTest::newRow("after an ARP timeout") << qint64(3400) << true;
    QTest::newRow("just before 10 seconds") << qint64(9999) << true;
    QTest::newRow("at 10 seconds") << qint64(10000) << false;
    QTest::newRow("an hour later") << qint64(3600000) << false;
}

void TestRecentDestinations::claimLastsTenSeconds()
{
    QFETCH(qint64, afterMs);
    QFETCH(bool, claimed);
    RecentDestinations recent;
    recent.sent(ipv4(0xc0000214), kSmall, kStart);
    QCOMPARE(recent.claim(ipv4(0xc0000214), kStart + std::chrono::milliseconds(afterMs)), claimed);
}

void TestRecentDestinations::laterDatagramsDoNotProlongEarlierClaims_data()
{
    QTest::addColumn<qint64>("afterLastMs");
    QTest::addColumn<int>("claimed");
    // Three datagrams 5.5 s apart, as a conversation sends them.
    QTest::newRow("at the last") << qint64(0) << 2;
    QTest::newRow("4 s after the last") << qint64(4000) << 2;
    QTest::newRow("5 s after the last") << qint64(5000) << 1;
    QTest::newRow("6 s after the last") << qint64(6000) << 1;
    QTest::newRow("10 s after the last") << qint64(10000) << 0;
}

void TestRecentDestinations::laterDatagramsDoNotProlongEarlierClaims()
{
    QFETCH(qint64, afterLastMs);
    QFETCH(int, claimed);
    RecentDestinations recent;
    const PeerAddress to = ipv6("2001:db8::20");
    const Clock::time_point last = kStart + 11s;
    recent.sent(to, kSmall, kStart);
    recent.sent(to, kSmall, kStart + 5500ms);
    recent.sent(to, kSmall, last);
    // The first is past its 10 seconds at the last: only the later two can be claimed.
    QCOMPARE(claims(recent, to, last + std::chrono::milliseconds(afterLastMs)), claimed);
}

void TestRecentDestinations::oneReportPerDatagram()
{
    RecentDestinations recent;
    const PeerAddress to = ipv4(0x0a000002);
    for (int i = 0; i < 3; ++i)
        recent.sent(to, kSmall, kStart + std::chrono::milliseconds(i));
    recent.sent(to, kSmall, kStart + 3ms);
    recent.withdraw(to, kSmall); // the kernel did not take the fourth
    QCOMPARE(claims(recent, to, kStart + 1s), 3);
    // Sent again afterwards: one more.
    recent.sent(to, kSmall, kStart + 2s);
    QCOMPARE(claims(recent, to, kStart + 2s), 1);
}

void TestRecentDestinations::otherPortsAndHostsClaimNothing()
{
    RecentDestinations recent;
    recent.sent(ipv4(0x0a000002, 1001), kSmall, kStart);
    recent.sent(ipv6("2001:db8::20", 1001), kSmall, kStart);
    QCOMPARE(claims(recent, ipv4(0x0a000002, 1002), kStart), 0);
    QCOMPARE(claims(recent, ipv4(0x0a000003, 1001), kStart), 0);
    QCOMPARE(claims(recent, ipv6("2001:db8::21", 1001), kStart), 0);
    // An IPv4 destination is reported mapped by a dual-stack socket: the same destination.
    QCOMPARE(claims(recent, ipv6("::ffff:10.0.0.2", 1001), kStart), 1);
}

void TestRecentDestinations::forgetsTheDestinationSentToLongestAgo()
{
    RecentDestinations recent;
    constexpr int kMore = 3;
    for (int i = 0; i < RecentDestinations::kEntries + kMore; ++i)
        recent.sent(ipv4(0x0a000100 + static_cast<std::uint32_t>(i)), kSmall, kStart + std::chrono::milliseconds(i));
    const Clock::time_point now = kStart + 1s;
    for (int i = 0; i < RecentDestinations::kEntries + kMore; ++i)
        QVERIFY2(claims(recent, ipv4(0x0a000100 + static_cast<std::uint32_t>(i)), now) == (i < kMore ? 0 : 1),
                 qPrintable(QStringLiteral("destination %1").arg(i)));
}

void TestRecentDestinations::takesAFreeEntryBeforeALiveOne()
{
    RecentDestinations recent;
    // The oldest destination still has a claim; another's only datagram was withdrawn.
    recent.sent(ipv4(0x0a000100), kSmall, kStart);
    for (int i = 1; i < RecentDestinations::kEntries; ++i)
        recent.sent(ipv4(0x0a000100 + static_cast<std::uint32_t>(i)), kSmall, kStart + 1s);
    recent.withdraw(ipv4(0x0a000105), kSmall);
    recent.sent(ipv4(0x0a000200), kSmall, kStart + 2s);
    QCOMPARE(claims(recent, ipv4(0x0a000100), kStart + 2s), 1);
    QCOMPARE(claims(recent, ipv4(0x0a000200), kStart + 2s), 1);
    // Past the oldest's lifetime, its entry is free too.
    recent.sent(ipv4(0x0a000201), kSmall, kStart + 10s);
    QCOMPARE(claims(recent, ipv4(0x0a000201), kStart + 10s), 1);
    for (int i = 1; i < RecentDestinations::kEntries; ++i)
        if (i != 5)
            QVERIFY2(claims(recent, ipv4(0x0a000100 + static_cast<std::uint32_t>(i)), kStart + 10s) == 1,
                     qPrintable(QStringLiteral("destination %1").arg(i)));
}

void TestRecentDestinations::tooBigOnlyForADatagramBiggerThanTheSmallestPath_data()
{
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("claimed");
    // No IPv4 path carries less than 68 bytes, no IPv6 path less than 1,280: with the IP and
    // UDP headers, 40 and 1,232 bytes of text always fit.
    QTest::newRow("IPv4, 12 bytes") << false << 12 << false;
    QTest::newRow("IPv4, 40 bytes") << false << 40 << false;
    QTest::newRow("IPv4, 41 bytes") << false << 41 << true;
    QTest::newRow("IPv4, 65,507 bytes") << false << 65507 << true;
    QTest::newRow("IPv6, 12 bytes") << true << 12 << false;
    QTest::newRow("IPv6, 1,232 bytes") << true << 1232 << false;
    QTest::newRow("IPv6, 1,233 bytes") << true << 1233 << true;
}

void TestRecentDestinations::tooBigOnlyForADatagramBiggerThanTheSmallestPath()
{
    QFETCH(bool, ipv6);
    QFETCH(int, bytes);
    QFETCH(bool, claimed);
    RecentDestinations recent;
    const PeerAddress to = ipv6 ? ::ipv6("2001:db8::20") : ipv4(0xc0000214);
    recent.sent(to, static_cast<std::size_t>(bytes), kStart);
    QCOMPARE(recent.claimTooBig(to, kStart + 1s), claimed);
    // A report of another kind is still about it, unless the first took it.
    QCOMPARE(recent.claim(to, kStart + 1s), !claimed);
}

void TestRecentDestinations::smallDatagramsAnswerOtherReportsFirst()
{
    RecentDestinations recent;
    const PeerAddress to = ipv4(0xc0000214);
    recent.sent(to, 1400, kStart);
    recent.sent(to, kSmall, kStart + 1s);
    QVERIFY(recent.claim(to, kStart + 2s));
    QVERIFY(recent.claimTooBig(to, kStart + 2s));
    QVERIFY(!recent.claim(to, kStart + 2s));
}

QTEST_GUILESS_MAIN(TestRecentDestinations)
#include "tst_recentdestinations.moc"
