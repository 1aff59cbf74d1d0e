// SPDX-License-Identifier: MIT
// The real window when its list cannot keep lines: under a file size limit and with the
// temporary directory on a small file system of the test's own. The program must live on, say
// once why lines are lost and once how many, and go on receiving.
#include "Failure.h"
#include "LineStore.h"
#include "ListText.h"
#include "OutputList.h"
#include "Peer.h"
#include "PrivateTmpfs.h"
#include "ProgramStart.h"
#include "TestMain.h"
#include "frmWrenlow.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/resource.h>

using namespace Qt::StringLiterals;
using wrenlow::LineStore;
using wrenlow::OutputList;
using wrenlow::test::Peer;
using wrenlow::test::PrivateTmpfs;

namespace {

constexpr int kTimeoutMs = 10000;
constexpr std::uint16_t kLocalPort = 1002;
constexpr std::uint16_t kRemotePort = 1001;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// Far more big datagrams than any of the limits below lets the list keep.
constexpr int kMostDatagrams = 400;

enum class Limit {
    FileSize,    // RLIMIT_FSIZE, lifted afterwards
    ShortOfRoom, // a file system with a little room past the margin, taken by another file
    TinyTmpfs,   // a file system too small to spill into at all
};

QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray bigDatagram(int number)
{
    return QByteArray(60000, static_cast<char>('a' + number % 26));
}

QString receivedLine(const QByteArray& bytes)
{
    return u"127.0.0.1[1001]>>"_s + QString::fromLatin1(bytes);
}

} // namespace

class tst_StoreFailures : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void linesLostAndTold_data();
    void linesLostAndTold();
    void spillLimits_data();
    void spillLimits();

private:
    QTemporaryDir m_dir;
};

void tst_StoreFailures::initTestCase()
{
    // The test process stands in for the program, so it is set up as the program is.
    wrenlow::prepareProgram();
    QVERIFY2(m_dir.isValid(), qPrintable(m_dir.errorString()));
}

void tst_StoreFailures::linesLostAndTold_data()
{
    QTest::addColumn<Limit>("limit");
    QTest::addColumn<QString>("reason");

    QTest::newRow("file size limit") << Limit::FileSize << systemWords(EFBIG);
    QTest::newRow("temporary file system short of room")
        << Limit::ShortOfRoom << wrenlow::spillMarginText(LineStore::kMinSpillMargin);
    QTest::newRow("tiny temporary file system")
        << Limit::TinyTmpfs << wrenlow::spillMarginText(LineStore::kMinSpillMargin);
}

void tst_StoreFailures::linesLostAndTold()
{
    QFETCH(Limit, limit);
    QFETCH(QString, reason);

    std::optional<PrivateTmpfs> tmpfs;
    QString tmpdir = m_dir.path();
    if (limit == Limit::ShortOfRoom) {
        tmpfs.emplace(LineStore::kMinSpillMargin + 6 * kMiB);
        QVERIFY2(tmpfs->ok(), qPrintable(tmpfs->error()));
        QVERIFY(tmpfs->writeFile(u"other"_s, 3 * kMiB));
    } else if (limit == Limit::TinyTmpfs) {
        tmpfs.emplace(16 * kMiB);
        QVERIFY2(tmpfs->ok(), qPrintable(tmpfs->error()));
    }
    if (tmpfs)
        tmpdir = tmpfs->path();
    const QByteArray oldTmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmpdir));
    const auto restoreTmpdir = qScopeGuard([&] { qputenv("TMPDIR", oldTmpdir); });

    rlimit lifted{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &lifted), 0);
    const auto restoreLimit = qScopeGuard([&] { ::setrlimit(RLIMIT_FSIZE, &lifted); });
    if (limit == Limit::FileSize) {
        rlimit small = lifted;
        small.rlim_cur = 4 * kMiB;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }

    Peer station(kRemotePort);
    QVERIFY(station.ok());
    wrenlow::frmWrenlow form;
    auto* list = form.findChild<OutputList*>(u"lstOutput"_s);
    QVERIFY(list);
    QCOMPARE(list->count(), 0);
    // Every line goes to the temporary file, so that a few datagrams reach the limit.
    list->setRamBudget(0);
    form.show();

    // Each datagram is either listed or counted before the next one leaves.
    const auto accounted = [list] {
        return list->count() - (list->lostLines() > 0 ? 1 : 0) + qsizetype(list->lostLines());
    };
    int sent = 0;
    while (list->lostLines() == 0 && sent < kMostDatagrams) {
        QVERIFY(station.sendTo(u"127.0.0.1"_s, kLocalPort, bigDatagram(sent)));
        ++sent;
        QTRY_COMPARE_WITH_TIMEOUT(accounted(), sent, kTimeoutMs);
    }
    QVERIFY2(list->lostLines() == 1, "the list never ran out of room");
    const qsizetype kept = sent - 1;
    QCOMPARE(list->count(), kept + 1);
    for (qsizetype i = 0; i < kept; ++i)
        QVERIFY2(list->line(i) == receivedLine(bigDatagram(int(i))), qPrintable(u"line %1"_s.arg(i)));
    QCOMPARE(list->line(kept), wrenlow::linesNotKeptText(reason));

    // Receiving goes on: later datagrams are counted, and no line more is listed for them.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(station.sendTo(u"127.0.0.1"_s, kLocalPort, bigDatagram(sent)));
        ++sent;
        QTRY_COMPARE_WITH_TIMEOUT(accounted(), sent, kTimeoutMs);
    }
    QCOMPARE(list->lostLines(), std::uint64_t{4});
    QCOMPARE(list->count(), kept + 1);

    switch (limit) {
    case Limit::FileSize:
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &lifted), 0);
        break;
    case Limit::ShortOfRoom:
        QVERIFY(tmpfs->removeFile(u"other"_s));
        break;
    case Limit::TinyTmpfs:
        // Room never comes back here: the list stays as it is and goes on counting.
        QVERIFY(station.sendTo(u"127.0.0.1"_s, kLocalPort, "back"));
        QTRY_COMPARE_WITH_TIMEOUT(list->lostLines(), std::uint64_t{5}, kTimeoutMs);
        QCOMPARE(list->count(), kept + 1);
        return;
    }
    QVERIFY(station.sendTo(u"127.0.0.1"_s, kLocalPort, "back"));
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), kept + 3, kTimeoutMs);
    QCOMPARE(list->lostLines(), std::uint64_t{0});
    QCOMPARE(list->line(kept + 1), u"Lines are kept again; 4 lines were lost"_s);
    QCOMPARE(list->line(kept + 2), u"127.0.0.1[1001]>>back"_s);
    QVERIFY(form.isVisible());
}

void tst_StoreFailures::spillLimits_data()
{
    QTest::addColumn<std::uint64_t>("room");
    QTest::addColumn<std::uint64_t>("inMemoryCap");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<std::uint64_t>("mostOnDisk");

    // The margin is the larger of a share of the file system and a floor; on a file system a
    // little larger than the floor, the floor.
    QTest::newRow("file system kept from running low")
        << 3 * kMiB << LineStore::kDefaultInMemorySpillCap << wrenlow::spillMarginText(LineStore::kMinSpillMargin)
        << 3 * kMiB;
    QTest::newRow("file system in memory") << 64 * kMiB << 2 * kMiB << wrenlow::spillInMemoryText(2 * kMiB) << 2 * kMiB;
}

// On a tmpfs of the test's own with `room` bytes past the margin: the store must stop short of
// the limit, keep a report after that, and refuse the next line the same way.
void tst_StoreFailures::spillLimits()
{
    QFETCH(std::uint64_t, room);
    QFETCH(std::uint64_t, inMemoryCap);
    QFETCH(QString, reason);
    QFETCH(std::uint64_t, mostOnDisk);

    PrivateTmpfs tmpfs(LineStore::kMinSpillMargin + room);
    QVERIFY2(tmpfs.ok(), qPrintable(tmpfs.error()));
    LineStore store(0, tmpfs.path());
    store.setInMemorySpillCap(inMemoryCap);
    const auto big = [](int number) { return QString(60000, QChar(u'a' + number % 26)); };
    int kept = 0;
    try {
        for (; kept < 2000; ++kept)
            store.append(big(kept));
        QFAIL("the temporary file was never refused room");
    } catch (const wrenlow::Failure& failure) {
        QCOMPARE(failure.number(), ENOSPC);
        QCOMPARE(store.lastFailureReason(), reason);
    }
    QVERIFY2(kept >= 20, qPrintable(u"only %1 lines kept"_s.arg(kept)));
    QVERIFY2(store.spillFileBytes() <= mostOnDisk,
             qPrintable(u"%1 bytes on disk, %2 allowed"_s.arg(store.spillFileBytes()).arg(mostOnDisk)));

    store.appendReport(u"report"_s);
    QVERIFY_THROWS_EXCEPTION(wrenlow::Failure, store.append(big(kept)));
    QCOMPARE(store.size(), kept + 1);
    for (int i = 0; i < kept; ++i)
        QVERIFY2(store.at(i) == big(i), qPrintable(u"line %1"_s.arg(i)));
    QCOMPARE(store.at(kept), u"report"_s);
}

WRENLOW_TEST_MAIN(tst_StoreFailures)
#include "tst_storefailures.moc"
