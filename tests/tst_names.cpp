// SPDX-License-Identifier: MIT
// What the socket keeps of names it looked up, and the failure numbers of lookups.
#include "FailureNumbers.h"
#include "NameCache.h"

#include <QTest>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <set>

using wrenlow::NameCache;
using wrenlow::PeerAddress;
using namespace std::chrono_literals;

namespace {

PeerAddress ipv4(std::uint32_t host)
{
    PeerAddress a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(host);
    a.length = sizeof(sockaddr_in);
    return a;
}

std::uint32_t hostOf(const PeerAddress& a)
{
    return ntohl(reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr.s_addr);
}

QString name(int i)
{
    return QStringLiteral("host%1.test").arg(i);
}

// Nothing in the cache depends on the clock's own reading: any point serves as the start.
const NameCache::Clock::time_point kStart = NameCache::Clock::time_point{} + 1000h;

} // namespace

class TestNames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void trustsAnAnswerForItsLifetime_data();
    void trustsAnAnswerForItsLifetime();
    void storingAgainRefreshesInPlace();
    void evictsTheNameStoredLongestAgo();
    void resolverFailureNumbers_data();
    void resolverFailureNumbers();
};

void TestNames::trustsAnAnswerForItsLifetime_data()
{
    QTest::addColumn<qint64>("afterMs");
    QTest::addColumn<bool>("found");
    QTest::newRow("at once") << qint64(0) << true;
    QTest::newRow("just before the lifetime ends") << qint64(29999) << true;
    QTest::newRow("when the lifetime ends") << qint64(30000) << false;
    QTest::newRow("an hour later") << qint64(3600000) << false;
}

void TestNames::trustsAnAnswerForItsLifetime()
{
    QFETCH(qint64, afterMs);
    QFETCH(bool, found);
    QCOMPARE(NameCache::kLifetime, NameCache::Clock::duration(30s));

    NameCache cache;
    cache.store(QStringLiteral("station.test"), ipv4(0xC0000214), kStart);
    PeerAddress got = ipv4(1);
    QCOMPARE(cache.find(QStringLiteral("station.test"), kStart + std::chrono::milliseconds(afterMs), got), found);
    QCOMPARE(hostOf(got), found ? 0xC0000214u : 1u);
    // Another name, or the same in other letters, was never looked up.
    QVERIFY(!cache.find(QStringLiteral("other.test"), kStart, got));
    QVERIFY(!cache.find(QStringLiteral("Station.test"), kStart, got));
    QVERIFY(!cache.find(QString(), kStart, got));
}

void TestNames::storingAgainRefreshesInPlace()
{
    NameCache cache;
    for (int i = 0; i < NameCache::kEntries; ++i)
        cache.store(name(i), ipv4(100 + i), kStart + std::chrono::seconds(i));
    // A moved host: the new answer replaces the old one and its lifetime starts again.
    cache.store(name(0), ipv4(7), kStart + 20s);
    PeerAddress got;
    QVERIFY(cache.find(name(0), kStart + 49s, got));
    QCOMPARE(hostOf(got), 7u);
    // It took no other entry's place.
    for (int i = 1; i < NameCache::kEntries; ++i) {
        QVERIFY2(cache.find(name(i), kStart + 20s, got), qPrintable(name(i)));
        QCOMPARE(hostOf(got), std::uint32_t(100 + i));
    }
}

void TestNames::evictsTheNameStoredLongestAgo()
{
    NameCache cache;
    for (int i = 0; i < NameCache::kEntries; ++i)
        cache.store(name(i), ipv4(100 + i), kStart + std::chrono::seconds(i));
    // Stored again, the first is now the newest: the second goes when a new name comes.
    cache.store(name(0), ipv4(100), kStart + 20s);
    cache.store(name(NameCache::kEntries), ipv4(200), kStart + 21s);
    PeerAddress got;
    QVERIFY(!cache.find(name(1), kStart + 21s, got));
    QVERIFY(cache.find(name(0), kStart + 21s, got));
    QVERIFY(cache.find(name(NameCache::kEntries), kStart + 21s, got));
    QCOMPARE(hostOf(got), 200u);
    for (int i = 2; i < NameCache::kEntries; ++i)
        QVERIFY2(cache.find(name(i), kStart + 21s, got), qPrintable(name(i)));

    // A run of new names pushes out the old ones in the order they were stored, and a full
    // cache never holds more than its entries.
    for (int i = 0; i < NameCache::kEntries; ++i)
        cache.store(QStringLiteral("new%1.test").arg(i), ipv4(300 + i), kStart + 22s + std::chrono::seconds(i));
    int old = 0;
    for (int i = 0; i <= NameCache::kEntries; ++i)
        old += cache.find(name(i), kStart + 40s, got) ? 1 : 0;
    QCOMPARE(old, 0);
    for (int i = 0; i < NameCache::kEntries; ++i) {
        QVERIFY(cache.find(QStringLiteral("new%1.test").arg(i), kStart + 40s, got));
        QCOMPARE(hostOf(got), std::uint32_t(300 + i));
    }
}

// Every lookup failure has the number of its EAI code made positive, above 20,000, whatever
// sign the C library gives the code. The numbers are glibc's codes, written out.
void TestNames::resolverFailureNumbers_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("number");
#if defined(__GLIBC__)
    QTest::newRow("EAI_BADFLAGS") << EAI_BADFLAGS << 20001;
    QTest::newRow("EAI_NONAME") << EAI_NONAME << 20002;
    QTest::newRow("EAI_AGAIN") << EAI_AGAIN << 20003;
    QTest::newRow("EAI_FAIL") << EAI_FAIL << 20004;
    QTest::newRow("EAI_NODATA") << EAI_NODATA << 20005;
    QTest::newRow("EAI_FAMILY") << EAI_FAMILY << 20006;
    QTest::newRow("EAI_SOCKTYPE") << EAI_SOCKTYPE << 20007;
    QTest::newRow("EAI_SERVICE") << EAI_SERVICE << 20008;
    QTest::newRow("EAI_ADDRFAMILY") << EAI_ADDRFAMILY << 20009;
    QTest::newRow("EAI_MEMORY") << EAI_MEMORY << 20010;
    QTest::newRow("EAI_SYSTEM") << EAI_SYSTEM << 20011;
    QTest::newRow("EAI_OVERFLOW") << EAI_OVERFLOW << 20012;
    QTest::newRow("EAI_INPROGRESS") << EAI_INPROGRESS << 20100;
    QTest::newRow("EAI_CANCELED") << EAI_CANCELED << 20101;
    QTest::newRow("EAI_NOTCANCELED") << EAI_NOTCANCELED << 20102;
    QTest::newRow("EAI_ALLDONE") << EAI_ALLDONE << 20103;
    QTest::newRow("EAI_INTR") << EAI_INTR << 20104;
    QTest::newRow("EAI_IDN_ENCODE") << EAI_IDN_ENCODE << 20105;
#endif
    // A C library whose codes are positive gives the same numbers.
    QTest::newRow("positive 2") << 2 << 20002;
    QTest::newRow("positive 9") << 9 << 20009;
}

void TestNames::resolverFailureNumbers()
{
    QFETCH(int, code);
    QFETCH(int, number);
    const std::int32_t got = wrenlow::failure::resolverFailure(code);
    QCOMPARE(got, number);
    // The Error event carries the number in 16 bits as well.
    QCOMPARE(std::int32_t(static_cast<std::int16_t>(got)), got);
    // Above every errno value, so that no lookup failure reads as a system error.
    QVERIFY(got > 4095);
}

QTEST_GUILESS_MAIN(TestNames)
#include "tst_names.moc"
