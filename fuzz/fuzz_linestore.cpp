// SPDX-License-Identifier: MIT
// The line store and the output list at small limits, for any sequence of lines, received
// datagrams (any bytes, kept as they came or copied to the keeper first), pairs, reports and
// reads: the file size limit, the temporary files' cap, their cap on a file system in memory,
// and memory budgets small enough that the index goes to disk too, or large enough that chunks
// are made ready ahead. Every line kept must read back exactly and in order, a refused append
// must leave the store as it was, and the list must account for every line offered to it:
// listed, or counted as lost.
#include "DatagramSizes.h"
#include "Failure.h"
#include "LineStore.h"
#include "ListText.h"
#include "OutputList.h"
#include "Properties.h"
#include "SpillFile.h"
#include "StoreShape.h"
#include "Utf8Decoder.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <linux/magic.h>
#include <vector>

using wrenlow::Failure;
using wrenlow::LineKind;
using wrenlow::LineStore;
using wrenlow::LineTime;
using wrenlow::OutputList;
using wrenlow::test::shapeOf;
using wrenlow::test::StoreShape;
using namespace wrenlow::fuzz;

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * kKiB;
constexpr qsizetype kLargestPayload = qsizetype(wrenlow::kMaxPayloadIPv4);
// An index block holds a power of two of lines, never fewer than this: filling up to a multiple
// of it, or of twice or four times it, less a few, reaches the blocks' ends.
constexpr qsizetype kSeam = 1024;
// Enough for a few index blocks to be written to disk, few enough that a run stays short.
constexpr qsizetype kMostLines = 20000;
// What a run may spend on writing lines, each once to the store and once to the list: enough
// for 2.4 MB of raw UTF-16, past every cap and file size limit up to 2 MiB.
constexpr qsizetype kMostCost = 1200000;
constexpr int kMostSteps = 64;

// Limits a run picks from: around the sizes that matter (a region of the temporary file is
// 1 MiB, an index block 32 KiB, a datagram at most 65,507 bytes) and some that are none of those.
static_assert(wrenlow::SpillFile::kRegion == kMiB && LineStore::kIndexBlockBytes == 32 * kKiB);
constexpr std::uint64_t kCaps[] = {40000,         150000,           kMiB,     kMiB + 32 * kKiB,
                                   kMiB + 100000, 3 * kMiB + 12345, 8 * kMiB, LineStore::kDefaultSpillCap};
constexpr std::uint64_t kFileSizeLimits[] = {RLIM_INFINITY, 70000,    300000,   kMiB,
                                             kMiB + 40000,  2 * kMiB, 4 * kMiB, RLIM_INFINITY};
// The largest lets a run fill more than two chunks in memory, past the point where the store
// makes the next ones ready ahead on a thread of its own.
constexpr std::size_t kBudgets[] = {0, 64 * kKiB, 256 * kKiB, kMiB, 6 * kMiB + 12345};

struct Bench {
    Bench(int& argc, char** argv) : app(argc, argv) {}

    QApplication app;
    QTemporaryDir disk;
    QString memory;
    rlimit fileSize{};
};

Bench* bench = nullptr;

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool more() const { return m_at < m_size; }
    // Zeros once the input runs out.
    std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    template<typename T, std::size_t N>
    T pick(const T (&table)[N])
    {
        return table[byte() % N];
    }
    QString units(std::size_t count)
    {
        const std::size_t n = std::min(count * 2, m_size - m_at);
        const QString text = utf16From(m_data + m_at, n);
        m_at += n;
        return text;
    }
    // Up to `count` bytes as they come, none once the input runs out.
    QByteArray bytes(std::size_t count)
    {
        const std::size_t n = std::min(count, m_size - m_at);
        const QByteArray piece(reinterpret_cast<const char*>(m_data + m_at), static_cast<qsizetype>(n));
        m_at += n;
        return piece;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// What writing and reading back a unit costs in this build, roughly, in steps of 20 ns: raw
// UTF-16 is copied, ASCII goes through the encoder sixteen units at a time, other text one
// vector of them at a time in unoptimised code.
constexpr qsizetype kRawCost = 1;
constexpr qsizetype kAsciiCost = 2;
constexpr qsizetype kWideCost = 32;

// A line of up to `size` units, held as UTF-8 of one to four bytes a character or, with an
// unpaired surrogate, as raw UTF-16; no longer than `budget` allows, which it spends.
QString lineOf(qsizetype size, std::uint8_t look, Input& input, qsizetype& budget)
{
    const int kind = look % 6;
    // Where the encoder finds out that it cannot: at the end of a short line, or at once.
    const bool rawAtOnce = kind == 4 && size > 4096;
    const qsizetype cost = rawAtOnce ? kRawCost : kind == 0 ? kAsciiCost : kWideCost;
    size = std::min(size, budget / cost);
    budget -= size * cost;
    switch (kind) {
    case 0:
        return QString(size, QChar(u'a' + look % 26));
    case 1:
        return QString(size, QChar(0x00E9));
    case 2:
        return QString(size, QChar(0x20AC));
    case 3: {
        QString text;
        text.reserve(size);
        while (text.size() + 2 <= size)
            text += u"\U0001F600";
        if (text.size() < size)
            text += u'z';
        return text;
    }
    case 4: {
        if (size == 0)
            return QString();
        const QChar lone(char16_t(0xDC00 + look));
        return rawAtOnce ? lone + QString(size - 1, u'x') : QString(size - 1, u'x') + lone;
    }
    default: {
        // Any units at all from the input, repeated.
        const QString piece = input.units(1 + look % 61);
        if (piece.isEmpty())
            return QString(size, u'u');
        QString text;
        text.reserve(size);
        while (text.size() < size)
            text += piece.left(size - text.size());
        return text;
    }
    }
}

// A datagram of up to `size` bytes: a piece of the input repeated, any bytes at all; no longer
// than `budget` allows, which it spends.
QByteArray datagramOf(qsizetype size, Input& input, qsizetype& budget)
{
    const QByteArray piece = input.bytes(1 + input.byte() % 61);
    const bool ascii = std::all_of(piece.begin(), piece.end(), [](char c) { return (c & 0x80) == 0; });
    const qsizetype cost = ascii ? kAsciiCost : kWideCost;
    size = std::min(size, budget / cost);
    budget -= size * cost;
    QByteArray datagram;
    if (piece.isEmpty())
        return datagram;
    datagram.reserve(size);
    while (datagram.size() < size)
        datagram += piece.left(size - datagram.size());
    return datagram;
}

// A received line's time: any moment, to the nanosecond, since it comes from the kernel.
LineTime timeOf(Input& input)
{
    const std::int64_t ns = std::int64_t(input.word()) << 32 | std::int64_t(input.word()) << 16 | input.word();
    return LineTime(std::chrono::nanoseconds(ns));
}

qsizetype sizeOf(Input& input)
{
    const std::uint8_t kind = input.byte();
    switch (kind % 8) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return input.byte();
    case 3:
        return input.word() % 4096;
    case 4:
        return kLargestPayload;
    case 5:
        return kLargestPayload - 1 + input.byte() % 3;
    case 6:
        return kLargestPayload + input.word() * 3;
    default:
        return 2000000;
    }
}

QString readable(const QString& text)
{
    return text.size() <= 80 ? text : text.left(80) + QStringLiteral("... (%1 units)").arg(text.size());
}

void setFileSizeLimit(std::uint64_t bytes)
{
    rlimit limit = bench->fileSize;
    limit.rlim_cur = std::min<rlim_t>(bytes, bench->fileSize.rlim_max);
    require(::setrlimit(RLIMIT_FSIZE, &limit) == 0, "the file size limit can be set");
}

// The store beside a model of what it holds.
struct StoreRun {
    struct Line {
        QString text;
        LineKind kind;
        // For a received line, the datagram it came in and when.
        std::optional<QByteArray> datagram = std::nullopt;
        LineTime time{};
    };

    explicit StoreRun(std::size_t budget, const QString& directory) : store(budget, directory) {}

    LineStore store;
    std::vector<Line> kept;
    // Whether a report of at most kReportRoom bytes must fit: one is held back after every
    // line, and nothing since could have taken it.
    bool roomHeld = false;

    void checkLine(qsizetype index) const
    {
        QString text;
        try {
            text = store.at(index);
        } catch (const Failure& failure) {
            fail("every kept line can be read back", failure.description());
        }
        const Line& line = kept[static_cast<std::size_t>(index)];
        if (text != line.text)
            fail("every kept line reads back exactly, in order",
                 QStringLiteral("line %1 of %2: %3 instead of %4")
                     .arg(index)
                     .arg(kept.size())
                     .arg(readable(text), readable(line.text)));
        // What a row reads of the line: its start, as long as asked or all of it.
        for (const qsizetype units : {qsizetype{1025}, (index * 37) % (text.size() + 2)}) {
            const QString start = store.startOf(index, units);
            require(text.startsWith(start) && start.size() >= std::min(units, text.size()),
                    "the start of a line is its own, and as long as asked or the whole line");
        }
        require(store.kindAt(index) == line.kind, "every kept line keeps its kind");
        require(store.datagramAt(index) == line.datagram, "a received line keeps the bytes it came in, and only it");
        if (line.datagram)
            require(store.timeAt(index) == line.time, "a received line keeps when it came");
    }

    // Tries one append; `lines` are what it appends when it is kept.
    template<typename Append>
    bool tryAppend(std::initializer_list<Line> lines, Append append, bool readBack = true)
    {
        const StoreShape before = shapeOf(store);
        try {
            append();
        } catch (const Failure& failure) {
            const StoreShape after = shapeOf(store);
            if (after != before)
                fail("a refused append leaves the store as it was",
                     describe(before) + QStringLiteral(" before, ") + describe(after) + QStringLiteral(" after: ")
                         + failure.description());
            require(!store.lastFailureReason().isEmpty(), "a refusal gives its reason");
            return false;
        }
        require(store.size() == before.size + qsizetype(lines.size()), "a kept append adds its lines and no more");
        for (const Line& line : lines)
            kept.push_back(line);
        if (readBack)
            checkLine(store.size() - 1);
        return true;
    }

    void line(const QString& text, LineKind kind, bool readBack = true)
    {
        if (tryAppend(
                {{text, kind}}, [&] { store.append(text, kind); }, readBack))
            roomHeld = true;
    }
    void pair(const QString& report, const QString& text, LineKind kind)
    {
        if (tryAppend({{report, LineKind::Error}, {text, kind}}, [&] { store.appendPair(report, text, kind); }))
            roomHeld = true;
    }
    void received(const QString& sender, const QByteArray& datagram, LineTime arrived, const QString* report,
                  std::uint64_t keptAt)
    {
        const Line datagramLine{sender + wrenlow::Utf8Decoder::decode(datagram), LineKind::Received, datagram, arrived};
        const bool appended = report != nullptr
            ? tryAppend({{*report, LineKind::Error}, datagramLine},
                        [&] { store.appendReceivedPair(*report, sender, datagram, arrived, keptAt); })
            : tryAppend({datagramLine}, [&] { store.appendReceived(sender, datagram, arrived, keptAt); });
        if (appended)
            roomHeld = true;
    }
    void report(const QString& text)
    {
        // Text with an unpaired surrogate is kept as raw UTF-16.
        const qsizetype bytes = QStringView(text).isValidUtf16() ? text.toUtf8().size() : text.size() * 2;
        const bool mustFit = roomHeld && bytes <= qsizetype(LineStore::kReportRoom);
        if (tryAppend({{text, LineKind::Error}}, [&] { store.appendReport(text); }))
            roomHeld = false;
        else if (mustFit)
            fail("a short report after a kept line is kept", store.lastFailureReason());
    }
    void checkAll() const
    {
        require(store.size() == qsizetype(kept.size()), "the store holds every line kept and no more");
        for (qsizetype i = 0; i < store.size(); ++i)
            checkLine(i);
    }
};

// The list beside the lines offered to it.
struct ListRun {
    OutputList list;
    std::vector<QString> offered;

    void add(const QString& text, LineKind kind)
    {
        offer(text, [&] { list.addLine(text, kind); });
    }
    void addReceived(const QString& sender, const QByteArray& datagram, LineTime arrived, std::uint64_t keptAt)
    {
        offer(sender + wrenlow::Utf8Decoder::decode(datagram),
              [&] { list.addReceivedLine(sender, datagram, arrived, keptAt); });
    }
    template<typename Add>
    void offer(const QString& text, Add addToList)
    {
        const qsizetype before = list.count();
        const std::uint64_t lostBefore = list.lostLines();
        offered.push_back(text);
        addToList();
        const qsizetype grown = list.count() - before;
        if (list.lostLines() == 0) {
            // Kept: after a loss, the line that says how many were lost comes first.
            require(grown == (lostBefore > 0 ? 2 : 1), "a kept line is listed, after the count of lines lost");
        } else {
            require(list.lostLines() == lostBefore + 1, "a line not kept is counted as lost");
            require(grown == 0 || grown == 1, "a line not kept lists at most why");
        }
    }

    QString entry(qsizetype index) const
    {
        try {
            return list.line(index);
        } catch (const Failure& failure) {
            fail("every listed line can be read back", failure.description());
        }
    }

    // Walks the list: each listed line must be the line offered after the one listed before it
    // and those counted lost right before it. Those listed and those counted must make up every
    // line offered.
    void checkAll() const
    {
        const QString whyPrefix = wrenlow::linesNotKeptText(QString()).section(u':', 0, 0);
        std::uint64_t next = 0;
        bool told = false;
        std::optional<std::uint64_t> lost;
        for (qsizetype i = 0; i < list.count(); ++i) {
            const QString text = entry(i);
            if (list.kind(i) == LineKind::Error) {
                require(!lost, "a listed line follows the count of lines lost");
                if (text.startsWith(whyPrefix)) {
                    require(!told, "why lines are lost is told once a loss");
                    told = true;
                    continue;
                }
                QString digits = text;
                digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
                bool number = false;
                lost = digits.toULongLong(&number);
                if (!number || *lost == 0 || text != wrenlow::linesKeptAgainText(*lost))
                    fail("an error line in the list says why lines are lost or how many", readable(text));
                continue;
            }
            const std::uint64_t which = next + lost.value_or(0);
            if (which >= offered.size() || offered[which] != text)
                fail("each listed line is the next offered after those counted lost",
                     QStringLiteral("line %1, %2 lost before it: %3 instead of %4")
                         .arg(i)
                         .arg(lost.value_or(0))
                         .arg(readable(text),
                              which < offered.size() ? readable(offered[which]) : QStringLiteral("nothing")));
            next = which + 1;
            told = false;
            lost.reset();
        }
        require(!lost, "a listed line follows the count of lines lost");
        if (next + list.lostLines() != offered.size())
            fail("every line offered is listed or counted as lost",
                 QStringLiteral("%1 offered, %2 up to the last listed, %3 counted since")
                     .arg(offered.size())
                     .arg(next)
                     .arg(list.lostLines()));
    }
};

// Copies the datagram into the keeper as the socket does, where it has space: the line then
// only points there.
std::uint64_t keepIn(const std::shared_ptr<wrenlow::DatagramKeeper>& keeper, const QByteArray& datagram)
{
    if (!keeper || std::size_t(datagram.size()) > wrenlow::kMaxPayloadIPv6)
        return wrenlow::kNotKept;
    const std::optional<wrenlow::DatagramKeeper::Reservation> reservation =
        keeper->reserve(std::size_t(datagram.size()));
    if (!reservation)
        return wrenlow::kNotKept;
    std::copy(datagram.begin(), datagram.end(), reservation->bytes);
    keeper->copied(reservation->at, std::size_t(datagram.size()));
    return reservation->at;
}

bool onTmpfs(const QString& path)
{
    struct statfs disk {};
    return ::statfs(QFile::encodeName(path).constData(), &disk) == 0 && disk.f_type == TMPFS_MAGIC;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int qtArgc = 1;
    static char name[] = "fuzz_linestore";
    static char* qtArgv[] = {name, nullptr};
    bench = new Bench(qtArgc, qtArgv);
    require(bench->disk.isValid(), "a temporary directory on disk");
    require(::getrlimit(RLIMIT_FSIZE, &bench->fileSize) == 0, "the file size limit can be read");
    // A file system in memory, where the store's cap for one applies; on disk only without one.
    bench->memory = onTmpfs(QStringLiteral("/dev/shm")) ? QStringLiteral("/dev/shm") : bench->disk.path();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // As in the program: writing past the file size limit fails with EFBIG instead of ending
    // the process. Set for every input, since libFuzzer installs its own handler after start-up.
    std::signal(SIGXFSZ, SIG_IGN);
    Input input(data, size);
    const std::size_t budget = input.pick(kBudgets);
    const QString directory = input.byte() % 2 ? bench->memory : bench->disk.path();
    StoreRun store(budget, directory);
    ListRun list;
    list.list.setRamBudget(budget);
    list.list.setSpillDirectory(directory);
    {
        const std::uint64_t cap = input.pick(kCaps);
        store.store.setSpillCap(cap);
        list.list.setSpillCap(cap);
        store.store.setInMemorySpillCap(input.pick(kCaps));
    }
    std::uint64_t fileSizeLimit = input.pick(kFileSizeLimits);
    setFileSizeLimit(fileSizeLimit);

    qsizetype cost = kMostCost;
    for (int step = 0; step < kMostSteps && input.more(); ++step) {
        const std::uint8_t op = input.byte();
        switch (op % 10) {
        case 0:
        case 1:
        case 2: {
            const qsizetype length = sizeOf(input);
            const QString text = lineOf(length, input.byte(), input, cost);
            const LineKind kind = op & 0x10 ? LineKind::Sent : LineKind::Received;
            if (op % 10 == 2)
                store.pair(wrenlow::linesKeptAgainText(1 + input.byte()), text, kind);
            else
                store.line(text, kind);
            list.add(text, kind);
            break;
        }
        case 3: {
            const std::uint8_t shape = input.byte();
            store.report(
                lineOf(shape % 2 ? input.word() % (LineStore::kReportRoom + 64) : shape, input.byte(), input, cost));
            break;
        }
        case 4: {
            if (op & 0x10) {
                // A datagram, as the socket hands it over: its sender's part and its bytes.
                const QString sender =
                    op & 0x20 ? QStringLiteral("192.0.2.10[1001]>>") : QStringLiteral("2001:db8::1[65535]>>");
                const QByteArray datagram = datagramOf(sizeOf(input), input, cost);
                const LineTime arrived = timeOf(input);
                const QString report = wrenlow::linesKeptAgainText(1 + input.byte());
                // As the socket does for big ones: copied to the keeper first, where it has space.
                const bool keep = (op & 0x80) != 0;
                store.received(sender, datagram, arrived, op & 0x40 ? &report : nullptr,
                               keep ? keepIn(store.store.datagramKeeper(), datagram) : wrenlow::kNotKept);
                list.addReceived(sender, datagram, arrived,
                                 keep ? keepIn(list.list.datagramKeeper(), datagram) : wrenlow::kNotKept);
                break;
            }
            const std::uint16_t which = input.word();
            if (store.store.size() > 0)
                store.checkLine(which % store.store.size());
            if (list.list.count() > 0)
                (void)list.entry(which % list.list.count());
            break;
        }
        case 5: {
            // Small lines up to a few short of an index block's end, or of a part of one.
            const std::uint8_t how = input.byte();
            const qsizetype less = how % 4;
            const qsizetype seam = kSeam << (how / 4 % 3);
            const auto target = [less, seam](qsizetype count) {
                const qsizetype end = (count / seam + 1) * seam - less;
                return end > count ? end : end + seam;
            };
            // Empty lines take no room in the text and cost no writes: the index alone grows.
            const bool empty = (op & 0x10) == 0;
            const qsizetype storeEnd = target(store.store.size());
            const qsizetype listEnd = target(list.list.count());
            if (std::max(storeEnd, listEnd) > kMostLines)
                break;
            const QString small = empty ? QString() : QStringLiteral("x");
            for (qsizetype tries = 0; tries < seam + 4 && store.store.size() < storeEnd; ++tries)
                store.line(small, LineKind::Received, false);
            for (qsizetype tries = 0; tries < seam + 4 && list.list.count() < listEnd; ++tries)
                list.add(small, LineKind::Received);
            break;
        }
        case 6: {
            const std::uint64_t limit = input.pick(kFileSizeLimits);
            // The room held back lies in the file already, and may lie past a lower limit.
            if (limit < fileSizeLimit)
                store.roomHeld = false;
            fileSizeLimit = limit;
            setFileSizeLimit(limit);
            break;
        }
        case 7: {
            const std::uint64_t cap = input.pick(kCaps);
            store.store.setSpillCap(cap);
            list.list.setSpillCap(cap);
            break;
        }
        case 8: {
            const std::size_t later = input.pick(kBudgets);
            store.store.setRamBudget(later);
            list.list.setRamBudget(later);
            // The room held back may be in memory that the budget no longer covers.
            store.roomHeld = false;
            break;
        }
        default:
            store.store.setInMemorySpillCap(input.pick(kCaps));
            break;
        }
    }
    store.checkAll();
    list.checkAll();
    setFileSizeLimit(bench->fileSize.rlim_cur);
    return 0;
}
