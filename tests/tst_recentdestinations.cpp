// SPDX-License-Identifier: MIT
// Which error reports the socket takes as about its own datagrams: the quote a report from the
// network must carry, each datagram's claim, its lifetime, and what is forgotten when more is
// sent than is remembered.
#include "DatagramSizes.h"
#include "RecentDestinations.h"

#include <QByteArray>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>

using wrenlow::kMaxPayloadIPv4;
using wrenlow::PeerAddress;
using wrenlow::RecentDestinations;
using namespace std::chrono_literals;

namespace {

using Clock = RecentDestinations::Clock;
using Report = RecentDestinations::Report;

// Nothing depends on the clock's own reading: any point serves as the start.
const Clock::time_point kStart = Clock::time_point{} + 1000h;

// Twelve bytes, below every quoting limit, so a report from the network has to quote it whole. It
// is also small enough that no too-big report can be about it.
const QByteArray kText = QByteArrayLiteral("Test message");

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

PeerAddress address(const QString& text)
{
    // A colon picks IPv6, so mapped addresses go that way as well. inet_addr answers in network
    // order; ntohl undoes that because ipv4() applies htonl itself.
    return text.contains(u':') ? ipv6(qPrintable(text)) : ipv4(ntohl(::inet_addr(qPrintable(text))));
}

// `size` bytes that differ from one place to the next, so that a quote cut anywhere differs.
QByteArray varied(int size)
{
    QByteArray bytes(size, '\0');
    // i * 7 alone repeats every 256 bytes; i / 251 shifts each later stretch. Byte 0 is 0, while
    // byte 256 is (1792 + 1) % 256 = 1.
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return bytes;
}

// A report from the network that quotes `quote`.
Report quoting(const QByteArray& quote, bool tooBig = false)
{
    Report r;
    r.tooBig = tooBig;
    r.quote = quote;
    return r;
}

// A report this machine's kernel made itself.
Report local(bool tooBig = false)
{
    Report r;
    r.tooBig = tooBig;
    r.local = true;
    return r;
}

// How many reports about `to` are taken at `when`, of up to `most`.
int claims(RecentDestinations& recent, const PeerAddress& to, const Report& report, Clock::time_point when,
           int most = 100)
{
    // Each claim that succeeds uses up a datagram, so counting changes `recent`: a second count
    // finds only what the first left. The bound is tested before the claim, so that no datagram
    // beyond `most` is used up.
    int taken = 0;
    while (taken < most && recent.claim(to, report, when))
        ++taken;
    return taken;
}

} // namespace

// Every test works on a RecentDestinations of its own and passes the time in with each call, so
// hours can go by without waiting and no socket is needed. The usual course is sent(), perhaps
// withdraw(), then claim() with a report that is either quoted or local.
class TestRecentDestinations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void quoteMustMatch_data();
    void quoteMustMatch();
    void claimLastsTenSeconds_data();
    void claimLastsTenSeconds();
    void laterDatagramsDoNotProlongEarlierClaims_data();
    void laterDatagramsDoNotProlongEarlierClaims();
    void oneReportPerDatagram();
    void otherPortsAndHostsClaimNothing();
    void forgetsTheDatagramSentLongestAgo();
    void alikeDatagramsTakeOnePlace();
    void aWithdrawnDatagramTakesNoPlace();
    void tooBigOnlyForADatagramBiggerThanTheSmallestPath_data();
    void tooBigOnlyForADatagramBiggerThanTheSmallestPath();
    void smallDatagramsAnswerOtherReportsFirst();
};

// The rows set the rule from both sides: a network report must quote the whole datagram or, if
// that is longer, at least its first 520 bytes over IPv4 and 1,184 over IPv6. What is quoted must
// match, and a local report needs no quote.
void TestRecentDestinations::quoteMustMatch_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("quote");
    QTest::addColumn<bool>("local");
    QTest::addColumn<bool>("claimed");

    const QString v4 = QStringLiteral("192.0.2.20");
    const QString mapped = QStringLiteral("::ffff:192.0.2.20");
    const QString v6 = QStringLiteral("2001:db8::20");
    const QByteArray big = varied(2000);
    // Flipping the lowest bit of byte 519, the last one required, shows that the comparison runs
    // to the very end of the quote. first() gives a copy, so `big` keeps its own bytes.
    QByteArray wrongLast = big.first(520);
    wrongLast[519] = static_cast<char>(wrongLast[519] ^ 1);

    QTest::newRow("IPv4: the whole datagram") << v4 << kText << kText << false << true;
    QTest::newRow("IPv4: other bytes, as many") << v4 << kText << QByteArray("Test massage") << false << false;
    QTest::newRow("IPv4: a byte short") << v4 << kText << kText.chopped(1) << false << false;
    // A quote longer than the datagram cannot be of it, even when everything the datagram held
    // matches.
    QTest::newRow("IPv4: a byte past its end") << v4 << kText << kText + 'x' << false << false;
    QTest::newRow("IPv4: only the UDP header") << v4 << kText << QByteArray() << false << false;
    // 520 is what a 576-byte ICMP message leaves for the text after two IPv4 headers, the ICMP
    // header and the UDP header: 576 - 20 - 8 - 20 - 8.
    QTest::newRow("IPv4: 2,000 bytes, the first 520") << v4 << big << big.first(520) << false << true;
    QTest::newRow("IPv4: 2,000 bytes, the first 519") << v4 << big << big.first(519) << false << false;
    QTest::newRow("IPv4: 2,000 bytes, the first 520, the last wrong") << v4 << big << wrongLast << false << false;
    QTest::newRow("IPv4: 2,000 bytes, the first 600, as a host that quotes more")
        << v4 << big << big.first(600) << false << true;
    // At 520 bytes the whole datagram and the required part are the same length; at 521, in the
    // next row, the last byte may be missing.
    QTest::newRow("IPv4: 520 bytes, all of them") << v4 << big.first(520) << big.first(520) << false << true;
    QTest::newRow("IPv4: 521 bytes, the first 520") << v4 << big.first(521) << big.first(520) << false << true;
    // A mapped destination travels as IPv4, so the limit of 520 holds although the address is
    // written as IPv6.
    QTest::newRow("IPv4 mapped: 2,000 bytes, the first 520") << mapped << big << big.first(520) << false << true;
    QTest::newRow("IPv4 mapped: 2,000 bytes, the first 519") << mapped << big << big.first(519) << false << false;
    QTest::newRow("IPv6: the whole datagram") << v6 << kText << kText << false << true;
    QTest::newRow("IPv6: other bytes, as many") << v6 << kText << QByteArray("Test massage") << false << false;
    QTest::newRow("IPv6: only the UDP header") << v6 << kText << QByteArray() << false << false;
    // An IPv6 report may fill 1,280 bytes, which leaves 1280 - 40 - 8 - 40 - 8 = 1,184 for the
    // text.
    QTest::newRow("IPv6: 2,000 bytes, the first 1,184") << v6 << big << big.first(1184) << false << true;
    QTest::newRow("IPv6: 2,000 bytes, the first 1,183") << v6 << big << big.first(1183) << false << false;
    // Enough for IPv4, too little here: the limit follows the destination.
    QTest::newRow("IPv6: 2,000 bytes, the first 520") << v6 << big << big.first(520) << false << false;
    // An empty quote proves nothing, so it claims not even a datagram that had no bytes to quote.
    QTest::newRow("an empty datagram, nothing quoted") << v4 << QByteArray() << QByteArray() << false << false;
    QTest::newRow("the kernel's own report, nothing quoted") << v4 << kText << QByteArray() << true << true;
    QTest::newRow("the kernel's own report about an empty datagram")
        << v6 << QByteArray() << QByteArray() << true << true;
}

void TestRecentDestinations::quoteMustMatch()
{
    QFETCH(QString, destination);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, quote);
    QFETCH(bool, local);
    QFETCH(bool, claimed);
    RecentDestinations recent;
    const PeerAddress to = address(destination);
    recent.sent(to, sent, kStart);
    Report report = quoting(quote);
    report.local = local;
    // Counting rather than claiming once also catches a datagram that could be claimed twice: the
    // count would then be above 1.
    QCOMPARE(claims(recent, to, report, kStart + 1s), claimed ? 1 : 0);
}

void TestRecentDestinations::claimLastsTenSeconds_data()
{
    // The end is exclusive: 9,999 ms still claims and 10,000 ms does not.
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
    // The lifetime is the same for both kinds of report. Each gets a fresh object, since the first
    // claim would use up the only datagram.
    for (const Report& report : {quoting(kText), local()}) {
        RecentDestinations recent;
        recent.sent(ipv4(0xc0000214), kText, kStart);
        QCOMPARE(recent.claim(ipv4(0xc0000214), report, kStart + std::chrono::milliseconds(afterMs)), claimed);
    }
}

void TestRecentDestinations::laterDatagramsDoNotProlongEarlierClaims_data()
{
    QTest::addColumn<qint64>("afterLastMs");
    QTest::addColumn<int>("claimed");
    // Three alike datagrams 5.5 s apart, as a conversation sends them.
    QTest::newRow("at the last") << qint64(0) << 2;
    // The sends are at 0, 5.5 and 11 s, so this row asks at 15 s, when they are 15, 9.5 and 4 s
    // old: two are left.
    QTest::newRow("4 s after the last") << qint64(4000) << 2;
    // At 16 s the second is 10.5 s old and gone; only the last, 5 s old, remains.
    QTest::newRow("5 s after the last") << qint64(5000) << 1;
    QTest::newRow("6 s after the last") << qint64(6000) << 1;
    // At 21 s the last has reached exactly 10 s, which is already too old.
    QTest::newRow("10 s after the last") << qint64(10000) << 0;
}

// Alike datagrams must each keep their own time of sending. A single time renewed by every send
// would still give three claims at the last.
void TestRecentDestinations::laterDatagramsDoNotProlongEarlierClaims()
{
    QFETCH(qint64, afterLastMs);
    QFETCH(int, claimed);
    RecentDestinations recent;
    const PeerAddress to = ipv6("2001:db8::20");
    const Clock::time_point last = kStart + 11s;
    recent.sent(to, kText, kStart);
    recent.sent(to, kText, kStart + 5500ms);
    recent.sent(to, kText, last);
    // The first is past its 10 seconds at the last: only the later two can be claimed.
    QCOMPARE(claims(recent, to, quoting(kText), last + std::chrono::milliseconds(afterLastMs)), claimed);
}

// Four alike datagrams are sent and one is withdrawn, which leaves three claims. The different one
// sent among them has to be counted apart.
void TestRecentDestinations::oneReportPerDatagram()
{
    RecentDestinations recent;
    const PeerAddress to = ipv4(0x0a000002);
    const QByteArray other = QByteArrayLiteral("Other message");
    for (int i = 0; i < 3; ++i)
        recent.sent(to, kText, kStart + std::chrono::milliseconds(i));
    recent.sent(to, other, kStart + 3ms);
    recent.sent(to, kText, kStart + 4ms);
    // Withdrawing takes back one datagram of this text, not all that are alike.
    recent.withdraw(to, kText); // the kernel did not take the last
    // A quote claims only the datagrams it quotes, each once.
    QCOMPARE(claims(recent, to, quoting(kText), kStart + 1s), 3);
    // Still there after the count above, which ran until no claim was left for the other text.
    QCOMPARE(claims(recent, to, quoting(other), kStart + 1s), 1);
    // Sent again afterwards: one more.
    recent.sent(to, kText, kStart + 2s);
    // A local report takes any datagram to this destination, so exactly 1 also shows that nothing
    // is left over from before.
    QCOMPARE(claims(recent, to, local(), kStart + 2s), 1);
    // Both kinds of report draw on the same datagrams: the one just claimed locally cannot be
    // claimed again by its quote.
    QCOMPARE(claims(recent, to, quoting(kText), kStart + 2s), 0);
}

void TestRecentDestinations::otherPortsAndHostsClaimNothing()
{
    RecentDestinations recent;
    recent.sent(ipv4(0x0a000002, 1001), kText, kStart);
    recent.sent(ipv6("2001:db8::20", 1001), kText, kStart);
    // None of these claims may succeed or use anything up: the mapped claim after the loop needs
    // the IPv4 datagram still in place.
    for (const Report& report : {quoting(kText), local()}) {
        QCOMPARE(claims(recent, ipv4(0x0a000002, 1002), report, kStart), 0);
        QCOMPARE(claims(recent, ipv4(0x0a000003, 1001), report, kStart), 0);
        QCOMPARE(claims(recent, ipv6("2001:db8::21", 1001), report, kStart), 0);
    }
    // An IPv4 destination is reported mapped by a dual-stack socket: the same destination.
    QCOMPARE(claims(recent, ipv6("::ffff:10.0.0.2", 1001), quoting(kText), kStart), 1);
}

// With kMore datagrams beyond what is remembered, numbers 0, 1 and 2 are gone and each later one
// can be claimed once.
void TestRecentDestinations::forgetsTheDatagramSentLongestAgo()
{
    RecentDestinations recent;
    constexpr int kMore = 3;
    const PeerAddress to = ipv4(0xc0000214);
    // Each text is different because alike datagrams would share a place and push nothing out.
    const auto text = [](int i) { return QByteArray("datagram ") + QByteArray::number(i); };
    for (int i = 0; i < RecentDestinations::kRemembered + kMore; ++i)
        recent.sent(to, text(i), kStart + std::chrono::milliseconds(i));
    // The oldest is only 2 s old here, so a claim that fails is due to lack of room, not to age.
    const Clock::time_point now = kStart + 2s;
    for (int i = 0; i < RecentDestinations::kRemembered + kMore; ++i)
        QVERIFY2(claims(recent, to, quoting(text(i)), now) == (i < kMore ? 0 : 1),
                 qPrintable(QStringLiteral("datagram %1").arg(i)));
}

// Places are counted by distinct datagrams, while claims are counted by sends: four times as many
// alike sends as there are places lose neither a claim nor the older datagram.
void TestRecentDestinations::alikeDatagramsTakeOnePlace()
{
    RecentDestinations recent;
    const PeerAddress to = ipv4(0xc0000214);
    constexpr int kAlike = 4 * RecentDestinations::kRemembered;
    recent.sent(to, QByteArrayLiteral("first"), kStart);
    for (int i = 0; i < kAlike; ++i)
        recent.sent(to, kText, kStart + std::chrono::microseconds(i));
    // The bound is one above the expected count, so that a claim too many would show; the default
    // of 100 could cut the count short.
    QCOMPARE(claims(recent, to, quoting(kText), kStart + 1s, kAlike + 1), kAlike);
    // Sent before all the others, this would be the first to go if every alike datagram took a
    // place.
    QCOMPARE(claims(recent, to, quoting(QByteArrayLiteral("first")), kStart + 1s), 1);
}

// As many different texts are sent as there are places, each withdrawn at once. If a withdrawn one
// kept its place, the last of them would push out "first".
void TestRecentDestinations::aWithdrawnDatagramTakesNoPlace()
{
    RecentDestinations recent;
    const PeerAddress to = ipv6("2001:db8::20");
    recent.sent(to, QByteArrayLiteral("first"), kStart);
    for (int i = 0; i < RecentDestinations::kRemembered; ++i) {
        const QByteArray text = QByteArray("refused ") + QByteArray::number(i);
        recent.sent(to, text, kStart + 1s);
        recent.withdraw(to, text);
    }
    // A local report does not care about the text, so the count covers whatever is remembered: 0
    // would mean "first" was lost, more than 1 that a withdrawn datagram stayed.
    QCOMPARE(claims(recent, to, local(), kStart + 2s), 1);
    QVERIFY(!recent.claim(to, quoting(QByteArrayLiteral("refused 7")), kStart + 2s));
}

void TestRecentDestinations::tooBigOnlyForADatagramBiggerThanTheSmallestPath_data()
{
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("local");
    QTest::addColumn<bool>("claimed");
    // No IPv4 path carries less than 68 bytes, no IPv6 path less than 1,280: with the IP and
    // UDP headers, 40 and 1,232 bytes of text always fit.
    for (const bool local : {false, true}) {
        const char* by = local ? "the kernel's" : "a router's";
        QTest::addRow("IPv4, 12 bytes, %s", by) << false << 12 << local << false;
        QTest::addRow("IPv4, 40 bytes, %s", by) << false << 40 << local << false;
        QTest::addRow("IPv4, 41 bytes, %s", by) << false << 41 << local << true;
        // The cast matters: Qt Test wants each value to have exactly the type of its column, here
        // int.
        QTest::addRow("IPv4, 65,507 bytes, %s", by) << false << int(kMaxPayloadIPv4) << local << true;
        QTest::addRow("IPv6, 12 bytes, %s", by) << true << 12 << local << false;
        QTest::addRow("IPv6, 1,232 bytes, %s", by) << true << 1232 << local << false;
        QTest::addRow("IPv6, 1,233 bytes, %s", by) << true << 1233 << local << true;
    }
}

// One datagram is sent and two reports follow, the first too-big and the second not. Exactly one
// of them may claim it, and a refused too-big report must leave it for the other.
void TestRecentDestinations::tooBigOnlyForADatagramBiggerThanTheSmallestPath()
{
    QFETCH(bool, ipv6);
    QFETCH(int, bytes);
    QFETCH(bool, local);
    QFETCH(bool, claimed);
    RecentDestinations recent;
    // The fetched `ipv6` and `local` hide the helpers of the same names, hence the leading :: here
    // and below.
    const PeerAddress to = ipv6 ? ::ipv6("2001:db8::20") : ipv4(0xc0000214);
    const QByteArray payload = varied(bytes);
    const auto limit = static_cast<qsizetype>(ipv6 ? RecentDestinations::kQuoted6 : RecentDestinations::kQuoted4);
    // The quote is as long as the rule asks, so only the size can decide the claim. The minimum is
    // needed because first() must not be asked for more than the payload holds: 12 bytes are
    // quoted whole.
    const QByteArray quote = payload.first(std::min(payload.size(), limit));
    recent.sent(to, payload, kStart);
    QCOMPARE(recent.claim(to, local ? ::local(true) : quoting(quote, true), kStart + 1s), claimed);
    // A report of another kind is still about it, unless the first took it.
    QCOMPARE(recent.claim(to, local ? ::local() : quoting(quote), kStart + 1s), !claimed);
}

// The kernel's own reports name only the destination: which datagram answers one matters.
void TestRecentDestinations::smallDatagramsAnswerOtherReportsFirst()
{
    RecentDestinations recent;
    const PeerAddress to = ipv4(0xc0000214);
    // The big datagram is also the older one, so neither order of sending nor age alone explains
    // which is claimed first.
    recent.sent(to, varied(1400), kStart);
    recent.sent(to, kText, kStart + 1s);
    // This has to take the 12-byte text. Had it taken the 1,400 bytes, the too-big report next
    // would find only a datagram that fits every path, and fail.
    QVERIFY(recent.claim(to, local(), kStart + 2s));
    QVERIFY(recent.claim(to, local(true), kStart + 2s));
    // Two datagrams, two claims: nothing is left for a third report.
    QVERIFY(!recent.claim(to, local(), kStart + 2s));
}

// Runs with a QCoreApplication and no GUI, so the test needs no display.
QTEST_GUILESS_MAIN(TestRecentDestinations)
#include "tst_recentdestinations.moc"
