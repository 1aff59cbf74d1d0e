// SPDX-License-Identifier: MIT
#include "LineStore.h"

#include "ByteRun.h"
#include "Failure.h"
#include "FileBytes.h"
#include "LineEntry.h"
#include "LineIndex.h"
#include "LineReader.h"
#include "ListText.h"
#include "SpillFiles.h"
#include "SpillRoom.h"
#include "StoreSnapshot.h"
#include "Utf8Decoder.h"
#include "Utf8Encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace wrenlow {

namespace {

std::int64_t nanoseconds(LineTime at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

} // namespace

// The budget covers the run's chunks and the index blocks in memory, and two more kept for
// when the index goes to disk. The run's file, the index's and the keeper's share the spill
// cap and the disk's margin.
struct LineStore::Impl final : SpillFiles {
    std::size_t budget;
    QString spillDirectory;
    SpillRoom spillRoom;

    ByteRun run{*this};
    LineIndex index{*this};

    // Reused for every line, so that appending allocates nothing per line.
    std::unique_ptr<char[]> scratch;
    std::uint64_t scratchBytes = 0;

    QString lastReason;

    std::shared_ptr<DatagramKeeper> keeper;
    bool keeperTried = false;

    Impl(std::size_t ramBudget, QString directory) : budget(ramBudget), spillDirectory(std::move(directory))
    {
        run.setBudget(textBudget());
    }

    int open() const override { return openUnnamedFile(spillDirectory); }
    Refusal roomFor(int fd, std::uint64_t extra) const override
    {
        return spillRoom.check(fd, run.fileBytes() + index.fileBytes() + (keeper ? keeper->allowed() : 0), extra);
    }

    LineReader reader() const { return {index, run, keeper.get()}; }

    // Room for text in memory: the budget less the index blocks there, and the two that the
    // index keeps in memory once it goes to disk.
    std::uint64_t textBudget() const
    {
        const std::uint64_t blocks = (index.ramBlocks() + 2) * kIndexBlockBytes;
        return budget > blocks ? budget - blocks : 0;
    }

    // A refused line or pair leaves the store as it was, files included: a slot it made or a
    // block it wrote would otherwise not match the count once that is set back.
    struct Mark {
        ByteRun::Mark run;
        LineIndex::Mark index;
    };
    Mark mark() const { return {run.mark(), index.mark()}; }
    void restore(const Mark& at)
    {
        run.restore(at.run);
        index.restore(at.index);
        run.setBudget(textBudget());
    }
    // Keeps what `add` appended, or puts the store back as it was and throws.
    template<typename Add>
    void keepOrRestore(Add add)
    {
        const Mark before = mark();
        if (const Refusal refusal = add()) {
            const qsizetype refused = index.size() + 1;
            restore(before);
            lastReason = refusal.reason;
            throw Failure(refusal.error, cannotKeepText(refused, refusal.reason));
        }
        index.keep();
    }

    // What one append keeps: a text, or a datagram as it came with the text of its sender's part.
    struct Line {
        QStringView text;
        std::optional<QByteArrayView> datagram;
        LineKind kind = LineKind::Received;
        std::int64_t listed = 0;
        std::uint64_t keptAt = kNotKept;
    };

    void keep(const Line& line, bool report)
    {
        keepOrRestore([&] { return add(line, report); });
    }
    void keepPair(const QString& report, const Line& line)
    {
        keepOrRestore([&] {
            const Refusal refusal = add({report, std::nullopt, LineKind::Error, line.listed}, false);
            return refusal ? refusal : add(line, false);
        });
    }

    // A slot in the index for the next line; a block the index takes in memory is the text's no
    // more.
    Refusal makeIndexRoom(bool report)
    {
        const std::size_t ramBlocks = index.ramBlocks();
        const std::uint64_t held = run.chunkBytesHeld();
        const Refusal refusal = index.makeRoom(report, budget > held ? budget - held : 0);
        if (index.ramBlocks() != ramBlocks)
            run.setBudget(textBudget());
        return refusal;
    }

    Refusal add(const Line& line, bool report)
    {
        if (Refusal refusal = makeIndexRoom(report))
            return refusal;
        if (line.datagram) {
            constexpr std::size_t kLongest = DatagramEntry::kLongestSender;
            char sender[kLongest * 3 + 1]; // Utf8Encoder::room(kLongest)
            const std::int64_t senderBytes =
                line.text.size() <= qsizetype(kLongest) ? Utf8Encoder::encode(line.text, sender) : -1;
            if (senderBytes >= 0 && senderBytes <= std::int64_t(kLongest))
                return addDatagram(line, QByteArrayView(sender, senderBytes), report);
            // Never so from the socket; the line keeps its text, though not its bytes.
            return addText(line.text.toString() + Utf8Decoder::decode(*line.datagram), line, report);
        }
        return addText(line.text, line, report);
    }

    // The socket's word that the bytes lie in the keeper is checked against what the keeper
    // allowed; a datagram it did not keep is copied as any other.
    bool kept(const Line& line) const
    {
        return line.keptAt != kNotKept && keeper && line.datagram->size() <= qsizetype(kMaxPayloadIPv6)
            && line.keptAt <= keeper->allowed()
            && std::uint64_t(line.datagram->size()) <= keeper->allowed() - line.keptAt;
    }

    // Lets the keeper's file grow by another step while the cap and the disk leave room for it.
    void allowKeeper()
    {
        if (keeper && !roomFor(keeper->fd(), kKeeperStep))
            keeper->allowUpTo(keeper->allowed() + kKeeperStep);
    }

    // After a line kept in the keeper: more room there before the socket runs out of it.
    void keptOne(const Line& line)
    {
        if (kept(line) && line.keptAt + kKeeperStep / 2 > keeper->allowed())
            allowKeeper();
    }

    Refusal addDatagram(const Line& line, QByteArrayView sender, bool report)
    {
        char reference[DatagramEntry::Kept::kBytes];
        const bool isKept = kept(line);
        QByteArrayView bytes = *line.datagram;
        if (isKept) {
            DatagramEntry::Kept{line.keptAt, static_cast<std::uint32_t>(bytes.size())}.write(reference);
            bytes = QByteArrayView(reference, qsizetype(sizeof reference));
        }
        const std::uint64_t size = 1 + std::uint64_t(sender.size()) + std::uint64_t(bytes.size());
        const char length = static_cast<char>(static_cast<unsigned char>(sender.size()));
        if (char* place = run.roomInRam(size, report)) {
            place[0] = length;
            std::memcpy(place + 1, sender.data(), static_cast<std::size_t>(sender.size()));
            if (!bytes.isEmpty())
                std::memcpy(place + 1 + sender.size(), bytes.data(), static_cast<std::size_t>(bytes.size()));
        } else {
            // Across a chunk's end or to the file, the parts go where they belong as they are.
            const Piece pieces[Piece::kMost] = {{&length, 1},
                                                {sender.data(), std::uint64_t(sender.size())},
                                                {bytes.data(), std::uint64_t(bytes.size())}};
            if (Refusal refusal = run.place(pieces, report))
                return refusal;
        }
        index.add(LineEntry::datagram(run.end(), line.kind, isKept, line.listed));
        run.added(size);
        return {};
    }

    Refusal addText(QStringView text, const Line& line, bool report)
    {
        // Most lines are encoded once, straight to their place; the rest through the scratch
        // buffer to wherever the line's size sends them.
        const qsizetype length = text.size();
        const std::uint64_t room = Utf8Encoder::room(length);
        std::int64_t utf8Bytes = 0;
        bool placed = length == 0 && report;
        if (length > 0) {
            if (char* place = run.roomInRam(room, report)) {
                utf8Bytes = Utf8Encoder::encode(text, place);
                placed = utf8Bytes >= 0;
            } else {
                placed = false;
                if (Refusal refusal = growScratch(room))
                    return refusal;
                utf8Bytes = Utf8Encoder::encode(text, scratch.get());
            }
        }
        const bool raw = utf8Bytes < 0;
        const std::uint64_t size = raw ? std::uint64_t(length) * 2 : static_cast<std::uint64_t>(utf8Bytes);
        if (!placed) {
            const char* bytes = raw ? reinterpret_cast<const char*>(text.utf16()) : scratch.get();
            if (Refusal refusal = run.place(bytes, size, report))
                return refusal;
        }
        index.add(LineEntry::text(run.end(), line.kind, raw, line.listed));
        run.added(size);
        return {};
    }

    Refusal growScratch(std::uint64_t room)
    {
        try {
            if (scratchBytes < room) {
                const std::uint64_t grown = std::max({room, scratchBytes * 2, std::uint64_t{256}});
                scratch = std::make_unique_for_overwrite<char[]>(grown);
                scratchBytes = grown;
            }
        } catch (const std::bad_alloc&) {
            return Refusal::of(ENOMEM);
        }
        return {};
    }
};

LineStore::LineStore() : LineStore(kDefaultRamBudget) {}

LineStore::LineStore(std::size_t ramBudget, QString spillDirectory)
    : m_impl(std::make_unique<Impl>(ramBudget, std::move(spillDirectory)))
{
}

LineStore::~LineStore() = default;

void LineStore::append(const QString& text, LineKind kind, LineTime listed)
{
    m_impl->keep({text, std::nullopt, kind, nanoseconds(listed)}, false);
}

void LineStore::appendReceived(QStringView sender, QByteArrayView datagram, LineTime arrived, std::uint64_t keptAt)
{
    const Impl::Line line{sender, datagram, LineKind::Received, nanoseconds(arrived), keptAt};
    m_impl->keep(line, false);
    m_impl->keptOne(line);
}

void LineStore::appendPair(const QString& report, const QString& line, LineKind kind, LineTime listed)
{
    m_impl->keepPair(report, {line, std::nullopt, kind, nanoseconds(listed)});
}

void LineStore::appendReceivedPair(const QString& report, QStringView sender, QByteArrayView datagram, LineTime arrived,
                                   std::uint64_t keptAt)
{
    const Impl::Line line{sender, datagram, LineKind::Received, nanoseconds(arrived), keptAt};
    m_impl->keepPair(report, line);
    m_impl->keptOne(line);
}

void LineStore::appendSent(QStringView destination, QByteArrayView datagram, LineTime listed)
{
    m_impl->keep({destination, datagram, LineKind::Sent, nanoseconds(listed)}, false);
}

void LineStore::appendSentPair(const QString& report, QStringView destination, QByteArrayView datagram,
                               LineTime listed)
{
    m_impl->keepPair(report, {destination, datagram, LineKind::Sent, nanoseconds(listed)});
}

std::shared_ptr<DatagramKeeper> LineStore::datagramKeeper()
{
    Impl& d = *m_impl;
    if (!d.keeperTried) {
        d.keeperTried = true;
        try {
            d.keeper = std::make_shared<DatagramKeeper>(d.spillDirectory);
            d.allowKeeper();
        } catch (const std::exception&) {
            // No file or no thread: the store copies every datagram itself.
        }
    }
    return d.keeper;
}

void LineStore::appendReport(const QString& text)
{
    m_impl->keep({text, std::nullopt, LineKind::Error, nanoseconds(LineClock::now())}, true);
}

QString LineStore::lastFailureReason() const
{
    return m_impl->lastReason;
}

qsizetype LineStore::size() const
{
    return m_impl->index.size();
}

QString LineStore::at(qsizetype index) const
{
    return startOf(index, std::numeric_limits<qsizetype>::max());
}

QString LineStore::startOf(qsizetype index, qsizetype units) const
{
    return m_impl->reader().startOf(index, units);
}

std::optional<QByteArray> LineStore::datagramAt(qsizetype index) const
{
    return m_impl->reader().datagramAt(index);
}

bool LineStore::hasDatagramAt(qsizetype index) const
{
    LineEntry entry;
    return index >= 0 && index < size() && m_impl->index.entry(index, entry) == 0 && entry.isDatagram();
}

LineTime LineStore::timeAt(qsizetype index) const
{
    LineEntry entry;
    if (index < 0 || index >= size() || m_impl->index.entry(index, entry) != 0)
        return LineTime();
    return LineTime(std::chrono::duration_cast<LineTime::duration>(std::chrono::nanoseconds(entry.listed)));
}

LineKind LineStore::kindAt(qsizetype index) const
{
    LineEntry entry;
    if (index < 0 || index >= size())
        return LineKind::Received;
    // An entry that cannot be read back belongs to a line that cannot either: it shows as the
    // failure to read it, an error.
    if (m_impl->index.entry(index, entry) != 0)
        return LineKind::Error;
    return entry.kind();
}

StoreSnapshot LineStore::snapshot() const
{
    const Impl& d = *m_impl;
    StoreSnapshot s;
    s.count = d.index.size();
    d.run.fillSnapshot(s);
    d.index.fillSnapshot(s);
    s.keeper = d.keeper;
    return s;
}

void LineStore::setRamBudget(std::size_t bytes)
{
    m_impl->budget = bytes;
    m_impl->run.setBudget(m_impl->textBudget());
}

void LineStore::setSpillDirectory(const QString& directory)
{
    m_impl->spillDirectory = directory;
}

void LineStore::setSpillCap(std::uint64_t bytes)
{
    m_impl->spillRoom.cap = bytes;
}

void LineStore::setInMemorySpillCap(std::uint64_t bytes)
{
    m_impl->spillRoom.inMemoryCap = bytes;
}

std::size_t LineStore::memoryBytes() const
{
    const Impl& d = *m_impl;
    return sizeof(Impl) + d.run.memoryBytes() + d.index.memoryBytes() + d.scratchBytes
        + static_cast<std::size_t>(d.spillDirectory.capacity() + d.lastReason.capacity()) * sizeof(QChar);
}

std::size_t LineStore::preparedBytes() const
{
    return m_impl->run.preparedBytes();
}

std::uint64_t LineStore::spilledBytes() const
{
    return m_impl->run.spilledBytes();
}

std::uint64_t LineStore::spillFileBytes() const
{
    return m_impl->run.fileBytes() + m_impl->index.fileBytes();
}

} // namespace wrenlow
