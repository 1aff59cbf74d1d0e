// SPDX-License-Identifier: MIT
// The supply of chunks made ready ahead for the line store: how many it holds, that what it
// hands out is faulted in, and that it stops cleanly whatever it is doing.
#include "ChunkSupply.h"
#include "PageFaults.h"

#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

using wrenlow::ChunkSupply;

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr int kTimeoutMs = 10000;

std::size_t pageBytes()
{
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// How many of the pages that [bytes, bytes + size) touches are in memory.
std::size_t residentPages(const char* bytes, std::size_t size)
{
    const std::size_t page = pageBytes();
    const auto first = reinterpret_cast<std::uintptr_t>(bytes) & ~(page - 1);
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(bytes) + size + page - 1) & ~(page - 1);
    std::vector<unsigned char> states((last - first) / page);
    if (::mincore(reinterpret_cast<void*>(first), last - first, states.data()) != 0)
        return 0;
    std::size_t resident = 0;
    for (const unsigned char state : states)
        resident += state & 1;
    return resident;
}

std::size_t pagesOf(const char* bytes, std::size_t size)
{
    const std::size_t page = pageBytes();
    const auto first = reinterpret_cast<std::uintptr_t>(bytes) & ~(page - 1);
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(bytes) + size + page - 1) & ~(page - 1);
    return (last - first) / page;
}

// Fresh anonymous memory, none of it in memory yet.
struct Mapping {
    explicit Mapping(std::size_t bytesMapped)
        : size(bytesMapped), bytes(static_cast<char*>(::mmap(nullptr, bytesMapped, PROT_READ | PROT_WRITE,
                                                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
    {
    }
    ~Mapping()
    {
        if (bytes != MAP_FAILED)
            ::munmap(bytes, size);
    }
    std::size_t size;
    char* bytes;
};

} // namespace

class tst_ChunkSupply : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readyChunksAreFaultedIn_data();
    void readyChunksAreFaultedIn();
    void loweringTheCountFreesAtOnce();
    void neverMoreReadyThanWanted();
    void stopsWhileMaking_data();
    void stopsWhileMaking();
    void faultsInPages_data();
    void faultsInPages();
};

void tst_ChunkSupply::readyChunksAreFaultedIn_data()
{
    QTest::addColumn<std::size_t>("wanted");
    QTest::addColumn<std::size_t>("ready");

    QTest::newRow("one") << std::size_t{1} << std::size_t{1};
    QTest::newRow("the most") << ChunkSupply::kMostReady << ChunkSupply::kMostReady;
    QTest::newRow("more than the most") << ChunkSupply::kMostReady + 5 << ChunkSupply::kMostReady;
}

// Chunks taken are whole and in memory: filling them takes no fault.
void tst_ChunkSupply::readyChunksAreFaultedIn()
{
    QFETCH(std::size_t, wanted);
    QFETCH(std::size_t, ready);

    ChunkSupply supply(kChunk);
    QCOMPARE(supply.take(), nullptr);
    supply.setWanted(wanted);
    QTRY_COMPARE_WITH_TIMEOUT(supply.readyCount(), ready, kTimeoutMs);
    QCOMPARE(supply.heldCount(), ready);
    for (std::size_t i = 0; i < ready; ++i) {
        std::unique_ptr<char[]> chunk = supply.take();
        QVERIFY(chunk != nullptr);
        QCOMPARE(residentPages(chunk.get(), kChunk), pagesOf(chunk.get(), kChunk));
        // Under the address sanitizer, a chunk shorter than it should be fails here.
        std::memset(chunk.get(), 'x', kChunk);
        QCOMPARE(chunk[kChunk - 1], 'x');
    }
    // What was taken is made again.
    QTRY_COMPARE_WITH_TIMEOUT(supply.readyCount(), ready, kTimeoutMs);
}

void tst_ChunkSupply::loweringTheCountFreesAtOnce()
{
    ChunkSupply supply(kChunk);
    supply.setWanted(3);
    QTRY_COMPARE_WITH_TIMEOUT(supply.readyCount(), std::size_t{3}, kTimeoutMs);
    supply.setWanted(1);
    QCOMPARE(supply.readyCount(), std::size_t{1});
    QCOMPARE(supply.heldCount(), std::size_t{1});
    supply.setWanted(0);
    QCOMPARE(supply.heldCount(), std::size_t{0});
    QCOMPARE(supply.take(), nullptr);
}

// Whatever the owner asks for and takes meanwhile, the chunks ready never exceed those wanted,
// and at most the one being made comes on top.
void tst_ChunkSupply::neverMoreReadyThanWanted()
{
    ChunkSupply supply(std::size_t{64} << 10);
    const std::size_t counts[] = {2, 0, 4, 1, 3, 0, 4, 4, 2, 1};
    int taken = 0;
    for (int round = 0; round < 300; ++round) {
        const std::size_t wanted = counts[round % std::size(counts)];
        supply.setWanted(wanted);
        QVERIFY2(supply.readyCount() <= wanted, qPrintable(QStringLiteral("round %1").arg(round)));
        QVERIFY2(supply.heldCount() <= wanted + 1, qPrintable(QStringLiteral("round %1").arg(round)));
        if (round % 3 == 0 && supply.take())
            ++taken;
        QVERIFY2(supply.readyCount() <= wanted, qPrintable(QStringLiteral("round %1").arg(round)));
    }
    supply.setWanted(2);
    QTRY_COMPARE_WITH_TIMEOUT(supply.readyCount(), std::size_t{2}, kTimeoutMs);
    QVERIFY(supply.take() != nullptr);
}

void tst_ChunkSupply::stopsWhileMaking_data()
{
    QTest::addColumn<std::size_t>("wanted");
    QTest::addColumn<bool>("waitForAll");

    QTest::newRow("while making the first") << std::size_t{1} << false;
    QTest::newRow("while making more") << ChunkSupply::kMostReady << false;
    QTest::newRow("with all made") << ChunkSupply::kMostReady << true;
}

// Destroyed at any point, it frees what it holds and joins its thread: the sanitizers see
// every chunk, and the test ends.
void tst_ChunkSupply::stopsWhileMaking()
{
    QFETCH(std::size_t, wanted);
    QFETCH(bool, waitForAll);

    for (int round = 0; round < 5; ++round) {
        auto supply = std::make_unique<ChunkSupply>(kChunk);
        supply->setWanted(wanted);
        if (waitForAll)
            QTRY_COMPARE_WITH_TIMEOUT(supply->readyCount(), wanted, kTimeoutMs);
        else
            QTRY_VERIFY_WITH_TIMEOUT(supply->heldCount() > 0, kTimeoutMs);
        supply.reset();
    }
}

void tst_ChunkSupply::faultsInPages_data()
{
    QTest::addColumn<bool>("advice");
    QTest::addColumn<std::size_t>("offset");
    QTest::addColumn<std::size_t>("size");

    const std::size_t page = pageBytes();
    for (const bool advice : {true, false}) {
        const char* how = advice ? "through the kernel" : "by touching";
        QTest::addRow("%s, whole pages", how) << advice << std::size_t{0} << 16 * page;
        QTest::addRow("%s, from inside a page to inside another", how) << advice << page / 2 << 16 * page - 1;
        QTest::addRow("%s, inside one page", how) << advice << std::size_t{100} << std::size_t{200};
        QTest::addRow("%s, one byte before a page's end", how) << advice << page - 1 << page + 2;
    }
}

// Every page the range touches comes into memory; what they held stays as it was, and nothing
// outside the range is written.
void tst_ChunkSupply::faultsInPages()
{
    QFETCH(bool, advice);
    QFETCH(std::size_t, offset);
    QFETCH(std::size_t, size);

    const std::size_t page = pageBytes();
    Mapping map(20 * page);
    QVERIFY2(map.bytes != MAP_FAILED, std::strerror(errno));
    // The page holding the range's first byte, and the one after its last, carry marks.
    char* const start = map.bytes + page;
    char* const first = start + offset;
    char* const after = first + size;
    const std::size_t firstPage = offset / page * page;
    std::memset(start + firstPage, 'm', page);
    std::memset(after, 'a', page - (reinterpret_cast<std::uintptr_t>(after) & (page - 1)));
    const std::size_t pages = pagesOf(first, size);
    QVERIFY(residentPages(first, size) < pages || pages <= 2);

    if (advice)
        QVERIFY(wrenlow::adviseWrite(first, size));
    else
        wrenlow::touchPages(first, size);
    QCOMPARE(residentPages(first, size), pages);
    // Touching writes inside the range; the kernel writes nothing.
    if (advice)
        QCOMPARE(*first, 'm');
    if (offset % page != 0)
        QCOMPARE(first[-1], 'm');
    QCOMPARE(*after, 'a');
}

QTEST_GUILESS_MAIN(tst_ChunkSupply)
#include "tst_chunksupply.moc"
