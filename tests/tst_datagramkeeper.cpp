// SPDX-License-Identifier: MIT
#include "DatagramKeeper.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using wrenlow::DatagramKeeper;
using wrenlow::kMaxPayloadIPv6;

namespace {

constexpr std::size_t kChunk = DatagramKeeper::kChunkBytes;

// Bytes no two datagrams share, so that a datagram read back from the wrong place shows.
QByteArray datagram(int index, std::size_t size)
{
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(index + 1);
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

struct Kept {
    std::uint64_t at;
    QByteArray bytes;
};

// Reserves and copies `count` datagrams of `size` bytes, as the socket's threads do.
std::vector<Kept> keepMany(DatagramKeeper& keeper, int count, std::size_t size)
{
    std::vector<Kept> kept;
    for (int i = 0; i < count; ++i) {
        const QByteArray bytes = datagram(i, size);
        std::optional<DatagramKeeper::Reservation> reservation;
        // The writer frees chunks as it goes; a full ring has space again soon.
        for (int tries = 0; !reservation && tries < 20000; ++tries) {
            reservation = keeper.reserve(size);
            if (!reservation)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (!reservation)
            break;
        std::memcpy(reservation->bytes, bytes.constData(), size);
        keeper.copied(reservation->at, size);
        kept.push_back({reservation->at, bytes});
    }
    return kept;
}

bool readsBack(const DatagramKeeper& keeper, const std::vector<Kept>& kept)
{
    for (const Kept& k : kept) {
        QByteArray out(k.bytes.size(), Qt::Uninitialized);
        if (keeper.read(k.at, static_cast<std::size_t>(out.size()), out.data()) != 0 || out != k.bytes)
            return false;
    }
    return true;
}

enum ChildResult { ChildPassed = 0, ChildFailed = 1 };

// The test runs this in a fresh copy of itself, so that the limit binds it alone: what was kept
// before the file could take no more reads back, and nothing is reserved after.
constexpr char kFileSizeLimitChild[] = "WRENLOW_KEEPER_FILE_SIZE_LIMIT_CHILD";
int fileSizeLimitChild(const QString& directory)
{
    std::signal(SIGXFSZ, SIG_IGN);
    DatagramKeeper keeper(directory);
    keeper.allowUpTo(std::uint64_t{64} * kChunk);
    const rlimit limit{3 * kChunk, 3 * kChunk};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return ChildFailed;
    // Six chunks' worth, all given out before any is copied, so that none is written before
    // the last reservation is had: the fourth chunk cannot be written.
    constexpr std::size_t kSize = kMaxPayloadIPv6; // sixteen to a chunk
    std::vector<Kept> kept;
    std::vector<DatagramKeeper::Reservation> reservations;
    for (int i = 0; i < 6 * 16; ++i) {
        const std::optional<DatagramKeeper::Reservation> reservation = keeper.reserve(kSize);
        if (!reservation)
            return ChildFailed;
        reservations.push_back(*reservation);
    }
    for (std::size_t i = 0; i < reservations.size(); ++i) {
        const QByteArray bytes = datagram(static_cast<int>(i), kSize);
        std::memcpy(reservations[i].bytes, bytes.constData(), kSize);
        keeper.copied(reservations[i].at, kSize);
        kept.push_back({reservations[i].at, bytes});
    }
    for (int waited = 0; keeper.failure() == 0 && waited < 10000; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (keeper.failure() != EFBIG || keeper.reserve(16))
        return ChildFailed;
    return readsBack(keeper, kept) ? ChildPassed : ChildFailed;
}

} // namespace

class tst_DatagramKeeper : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keepsInOrderAndReadsBack_data();
    void keepsInOrderAndReadsBack();
    void reservesNothingPastWhatIsAllowed();
    void reservesNothingWhileEveryChunkWaits();
    void abandonedReservationLetsItsChunkBeWritten();
    void copiesFromSeveralThreads();
    void fileSizeLimit();
    void warmsEveryChunkOnce();

private:
    QTemporaryDir m_dir;
};

void tst_DatagramKeeper::keepsInOrderAndReadsBack_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("size");
    // Within the first chunk; over many, so that early chunks are written and their memory
    // reused; the largest datagram, which leaves most of each chunk's end unused.
    QTest::newRow("one chunk") << 100 << 4096;
    QTest::newRow("many chunks") << 2000 << 30000;
    QTest::newRow("largest") << 400 << static_cast<int>(kMaxPayloadIPv6);
}

void tst_DatagramKeeper::keepsInOrderAndReadsBack()
{
    QFETCH(int, count);
    QFETCH(int, size);
    DatagramKeeper keeper(m_dir.path());
    keeper.allowUpTo(std::uint64_t{1} << 40);
    const std::vector<Kept> kept = keepMany(keeper, count, static_cast<std::size_t>(size));
    QCOMPARE(kept.size(), static_cast<std::size_t>(count));
    for (std::size_t i = 1; i < kept.size(); ++i) {
        QVERIFY(kept[i].at >= kept[i - 1].at + static_cast<std::uint64_t>(size));
        // Never across a chunk's end.
        QCOMPARE(kept[i].at / kChunk, (kept[i].at + static_cast<std::uint64_t>(size) - 1) / kChunk);
    }
    QVERIFY(readsBack(keeper, kept));
    QCOMPARE(keeper.failure(), 0);
}

void tst_DatagramKeeper::reservesNothingPastWhatIsAllowed()
{
    DatagramKeeper keeper(m_dir.path());
    QVERIFY(!keeper.reserve(1));
    keeper.allowUpTo(10000);
    const auto first = keeper.reserve(6000);
    QVERIFY(first);
    QCOMPARE(first->at, std::uint64_t{0});
    QVERIFY(!keeper.reserve(4001));
    const auto second = keeper.reserve(4000);
    QVERIFY(second);
    QCOMPARE(second->at, std::uint64_t{6000});
    // What is allowed never shrinks.
    keeper.allowUpTo(5);
    QCOMPARE(keeper.allowed(), std::uint64_t{10000});
    QVERIFY(!keeper.reserve(kMaxPayloadIPv6 + 1));
}

// Reservations whose bytes never came hold their chunks in memory: the keeper then reserves no
// more, however much is allowed, rather than overwrite them; once copied, it reserves again.
void tst_DatagramKeeper::reservesNothingWhileEveryChunkWaits()
{
    DatagramKeeper keeper(m_dir.path());
    keeper.allowUpTo(std::uint64_t{1} << 40);
    std::vector<DatagramKeeper::Reservation> waiting;
    const std::size_t size = 60000;
    const std::size_t perChunk = kChunk / size;
    for (std::size_t i = 0; i < perChunk * DatagramKeeper::kChunks; ++i) {
        const auto reservation = keeper.reserve(size);
        QVERIFY(reservation);
        waiting.push_back(*reservation);
    }
    QVERIFY(!keeper.reserve(size));
    std::vector<Kept> kept;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        const QByteArray bytes = datagram(static_cast<int>(i), size);
        std::memcpy(waiting[i].bytes, bytes.constData(), size);
        keeper.copied(waiting[i].at, size);
        kept.push_back({waiting[i].at, bytes});
    }
    std::optional<DatagramKeeper::Reservation> again;
    for (int tries = 0; !again && tries < 1000; ++tries) {
        again = keeper.reserve(size);
        if (!again)
            QTest::qWait(10);
    }
    QVERIFY(again);
    keeper.copied(again->at, size);
    QVERIFY(readsBack(keeper, kept));
}

// A reservation given up uncopied, as for a datagram never read, counts as done: its chunk is
// written and its memory reused like any other.
void tst_DatagramKeeper::abandonedReservationLetsItsChunkBeWritten()
{
    DatagramKeeper keeper(m_dir.path());
    keeper.allowUpTo(std::uint64_t{1} << 40);
    const std::size_t size = 60000;
    std::vector<Kept> kept;
    for (int round = 0; round < static_cast<int>(DatagramKeeper::kChunks * kChunk / size); ++round) {
        for (int i = 0; i < 4; ++i) {
            std::optional<DatagramKeeper::Reservation> reservation;
            for (int tries = 0; !reservation && tries < 1000; ++tries) {
                reservation = keeper.reserve(size);
                if (!reservation)
                    QTest::qWait(5);
            }
            QVERIFY(reservation);
            if (i == 1) {
                keeper.copied(reservation->at, size); // given up
                continue;
            }
            const QByteArray bytes = datagram(round * 4 + i, size);
            std::memcpy(reservation->bytes, bytes.constData(), size);
            keeper.copied(reservation->at, size);
            kept.push_back({reservation->at, bytes});
        }
    }
    QVERIFY(readsBack(keeper, kept));
}

// The socket's decoders copy at once into reservations the reader gave out in order, while the owner
// reads what is done.
void tst_DatagramKeeper::copiesFromSeveralThreads()
{
    DatagramKeeper keeper(m_dir.path());
    keeper.allowUpTo(std::uint64_t{1} << 40);
    constexpr int kDatagrams = 3000;
    constexpr int kCopiers = 3;
    struct Job {
        DatagramKeeper::Reservation reservation;
        std::size_t size;
        std::atomic<bool> done{false};
    };
    std::vector<Job> jobs(kDatagrams);
    std::atomic<int> given{0};
    std::vector<std::thread> copiers;
    for (int c = 0; c < kCopiers; ++c) {
        copiers.emplace_back([&, c] {
            for (int i = c; i < kDatagrams; i += kCopiers) {
                while (given.load(std::memory_order_acquire) <= i)
                    std::this_thread::yield();
                const QByteArray bytes = datagram(i, jobs[static_cast<std::size_t>(i)].size);
                std::memcpy(jobs[static_cast<std::size_t>(i)].reservation.bytes, bytes.constData(),
                            static_cast<std::size_t>(bytes.size()));
                keeper.copied(jobs[static_cast<std::size_t>(i)].reservation.at, static_cast<std::size_t>(bytes.size()));
                jobs[static_cast<std::size_t>(i)].done.store(true, std::memory_order_release);
            }
        });
    }
    bool allGiven = true;
    for (int i = 0; i < kDatagrams && allGiven; ++i) {
        const std::size_t size = 4096 + static_cast<std::size_t>(i * 7919) % 60000;
        std::optional<DatagramKeeper::Reservation> reservation;
        for (int tries = 0; !reservation && tries < 100000; ++tries) {
            reservation = keeper.reserve(size);
            if (!reservation)
                std::this_thread::yield();
        }
        allGiven = reservation.has_value();
        if (allGiven) {
            jobs[static_cast<std::size_t>(i)].reservation = *reservation;
            jobs[static_cast<std::size_t>(i)].size = size;
            given.store(i + 1, std::memory_order_release);
        }
    }
    if (!allGiven)
        given.store(kDatagrams + kCopiers, std::memory_order_release);
    for (std::thread& t : copiers)
        t.join();
    QVERIFY(allGiven);
    for (int i = 0; i < kDatagrams; ++i) {
        const Job& job = jobs[static_cast<std::size_t>(i)];
        QVERIFY(job.done.load());
        QByteArray out(static_cast<qsizetype>(job.size), Qt::Uninitialized);
        QCOMPARE(keeper.read(job.reservation.at, job.size, out.data()), 0);
        QCOMPARE(out, datagram(i, job.size));
    }
}

// Spawned, not forked: a process that forks while it has threads may start no more of them
// under ThreadSanitizer.
void tst_DatagramKeeper::fileSizeLimit()
{
    const QByteArray program = QCoreApplication::applicationFilePath().toLocal8Bit();
    const QByteArray setting = QByteArray(kFileSizeLimitChild) + '=' + m_dir.path().toLocal8Bit();
    char* const argv[] = {const_cast<char*>(program.constData()), nullptr};
    char* const envp[] = {const_cast<char*>(setting.constData()), nullptr};
    pid_t pid = 0;
    QCOMPARE(::posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, envp), 0);
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY2(WIFEXITED(status), "the child did not exit");
    QCOMPARE(WEXITSTATUS(status), int(ChildPassed));
}

void tst_DatagramKeeper::warmsEveryChunkOnce()
{
    DatagramKeeper keeper(m_dir.path());
    std::size_t warmed = 0;
    while (keeper.warmOne() && warmed <= DatagramKeeper::kChunks)
        ++warmed;
    QCOMPARE(warmed, DatagramKeeper::kChunks);
    QVERIFY(!keeper.warmOne());
    keeper.allowUpTo(std::uint64_t{1} << 40);
    const std::vector<Kept> kept = keepMany(keeper, 200, 60000);
    QCOMPARE(kept.size(), std::size_t{200});
    QVERIFY(readsBack(keeper, kept));
}

int main(int argc, char** argv)
{
    if (const char* directory = std::getenv(kFileSizeLimitChild))
        return fileSizeLimitChild(QString::fromLocal8Bit(directory));
    QCoreApplication app(argc, argv);
    tst_DatagramKeeper test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_datagramkeeper.moc"
