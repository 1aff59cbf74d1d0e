// SPDX-License-Identifier: MIT
#include "LineStore.h"

#include "LineEntry.h"
#include "StoreSnapshot.h"

#include "ChunkSupply.h"
#include "Failure.h"
#include "ListText.h"
#include "SystemWords.h"
#include "FileBytes.h"
#include "Utf8Decoder.h"
#include "Utf8Encoder.h"

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

namespace wrenlow {

using namespace lineentry;

namespace {

static_assert(LineStore::kMostChunksAhead == ChunkSupply::kMostReady);
// The temporary file grows ahead of its text by regions of zeros written in one go, which the
// system keeps in large pages; lines written over them cost it about a third less than lines
// that grow the file piece by piece. Once written, a region also holds the room kept for
// reports: writing into it cannot fail for want of disk or for the file size limit.
constexpr std::uint64_t kSpillRegion = std::uint64_t{1} << 20;
// The longest sender's part a datagram entry's length byte can give.
constexpr std::size_t kLongestSender = 255;

std::int64_t nanoseconds(LineTime at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// The bytes to read of a text for its first `units` units: a sequence takes at most three bytes
// a unit (four for two), and one more shows where the last sequence ends.
std::uint64_t bytesToRead(qsizetype units)
{
    const auto wanted = static_cast<std::uint64_t>(std::max<qsizetype>(units, 0));
    return wanted >= UINT64_MAX / 4 ? UINT64_MAX : 3 * wanted + 4;
}

// Those of `bytes`, as read, whose text is the start of the whole text's and holds at least
// `units` units. No sequence takes in a byte that could begin one, so the text breaks before any
// such byte; and where the last four bytes all continue one, the last stands alone.
QByteArrayView startFor(QByteArrayView bytes, qsizetype units)
{
    const std::uint64_t read = bytesToRead(units);
    if (std::uint64_t(bytes.size()) < read)
        return bytes;
    const auto last = static_cast<qsizetype>(read - 1);
    for (qsizetype cut = last; cut >= last - 3; --cut)
        if ((bytes[cut] & 0xC0) != 0x80)
            return bytes.first(cut);
    return bytes.first(last);
}

QString decodeUtf8(const char* bytes, std::uint64_t size)
{
    // A leading U+FEFF is part of the text, not a byte order mark to drop.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(bytes, static_cast<qsizetype>(size)));
}

// Consecutive bytes of one line that lie in different places, such as a datagram's length
// byte, its sender's part and its bytes: written where they go without being gathered first.
struct Piece {
    const char* bytes;
    std::uint64_t size;
};
// A datagram's three, or one.
constexpr std::size_t kMostPieces = 3;

std::uint64_t sizeOf(std::span<const Piece> pieces)
{
    std::uint64_t size = 0;
    for (const Piece& piece : pieces)
        size += piece.size;
    return size;
}

// 0 or the errno of the failure.
int writePieces(int fd, std::span<const Piece> pieces, std::uint64_t offset)
{
    iovec vectors[kMostPieces];
    int count = 0;
    for (const Piece& piece : pieces) {
        if (piece.size > 0)
            vectors[count++] = {const_cast<char*>(piece.bytes), static_cast<std::size_t>(piece.size)};
    }
    iovec* next = vectors;
    while (count > 0) {
        const ssize_t done = ::pwritev(fd, next, count, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return done < 0 ? errno : EIO;
        offset += static_cast<std::uint64_t>(done);
        // A short write leaves the rest, from inside whichever piece it stopped in.
        for (auto left = static_cast<std::size_t>(done); left > 0;) {
            const std::size_t taken = std::min(left, next->iov_len);
            next->iov_base = static_cast<char*>(next->iov_base) + taken;
            next->iov_len -= taken;
            left -= taken;
            if (next->iov_len == 0) {
                ++next;
                --count;
            }
        }
    }
    return 0;
}

// Only ever read, so its pages cost no memory; null when it could not be had.
const char* zeros()
{
    static const char* const region = static_cast<const char*>(std::calloc(kSpillRegion, 1));
    return region;
}

// Disk blocks for [offset, offset + size), as zeros. Returns 0 or the errno of the failure.
int allocate(int fd, std::uint64_t offset, std::uint64_t size)
{
    if (zeros() == nullptr) {
        int error = 0;
        do
            error = ::posix_fallocate(fd, static_cast<off_t>(offset), static_cast<off_t>(size));
        while (error == EINTR);
        return error;
    }
    while (size > 0) {
        const std::uint64_t piece = std::min(size, kSpillRegion);
        if (const int error = writeAll(fd, zeros(), piece, offset))
            return error;
        offset += piece;
        size -= piece;
    }
    return 0;
}

// Why a line cannot be kept: the errno it stands for and the words a line quotes.
struct Refusal {
    int error = 0;
    QString reason;

    explicit operator bool() const { return error != 0; }
    static Refusal of(int error) { return {error, systemWords(error)}; }
};

} // namespace

// All text forms one run of bytes in the order of the lines. Its first part lies in memory,
// chunk k holding bytes [k * kChunkBytes, ...); from spillStart on, it lies in the file. A line
// is one index entry, its start in that run, and ends where the next line starts.
//
// The budget covers the chunks and the index blocks in memory. Every line but a report leaves
// kReportRoom free after it, in memory or allocated in the file, and leaves a spare index block
// once the index goes to disk: a report that storing failed then needs neither memory nor disk
// that a full disk or a file size limit could refuse.
struct LineStore::Impl {
    std::size_t budget;
    QString spillDirectory;
    std::uint64_t spillCap = kDefaultSpillCap;
    std::uint64_t inMemorySpillCap = kDefaultInMemorySpillCap;

    std::vector<std::unique_ptr<char[]>> chunks;
    std::uint64_t chunkBytesHeld = 0;
    // Once the store outgrows its first chunk, the next ones are made ready ahead, as many as
    // `depth`: one at first, one more each time lines came faster than the supply could keep
    // up. Those asked for count as memory held from the moment they are asked for.
    std::unique_ptr<ChunkSupply> supply;
    bool supplyTried = false;
    std::size_t depth = 1;
    std::size_t chunksWanted = 0;
    // Where the memory part must end because its last chunk was cut short by the budget.
    std::uint64_t ramLimit = UINT64_MAX;

    // Index blocks [0, ramBlocks) stay in memory; the next diskBlocks lie in the index file; the
    // rest are the tail: the block being filled, after one whose write failed during a report.
    std::vector<std::unique_ptr<std::uint64_t[]>> ramBlocks;
    std::uint64_t diskBlocks = 0;
    std::vector<std::unique_ptr<std::uint64_t[]>> tail;
    std::unique_ptr<std::uint64_t[]> spare;
    // Blocks written to the index file by the append under way, held until it is kept, so
    // that a refusal can take them back.
    std::vector<std::unique_ptr<std::uint64_t[]>> flushed;
    int indexFd = -1;

    qsizetype count = 0;
    std::uint64_t end = 0;

    bool spilling = false;
    std::uint64_t spillStart = 0;
    int spillFd = -1;
    // The file's bytes from its start that have disk blocks of their own.
    std::uint64_t spillAllocated = 0;

    // Reused for every line, so that appending allocates nothing per line.
    std::unique_ptr<char[]> scratch;
    std::uint64_t scratchBytes = 0;

    QString lastReason;

    std::shared_ptr<DatagramKeeper> keeper;
    bool keeperTried = false;

    Impl(std::size_t ramBudget, QString directory) : budget(ramBudget), spillDirectory(std::move(directory)) {}
    ~Impl()
    {
        if (spillFd >= 0)
            ::close(spillFd);
        if (indexFd >= 0)
            ::close(indexFd);
    }

    // Everything an append may change on its way to a refusal. A refused line or pair leaves
    // the store as it was, files included: a slot it made or a block it wrote would otherwise
    // not match the count once that is set back.
    struct Mark {
        qsizetype count;
        std::uint64_t end;
        bool spilling;
        std::uint64_t spillStart;
        std::uint64_t spillAllocated;
        bool spillOpen;
        bool indexOpen;
        std::size_t chunks;
        std::uint64_t chunkBytesHeld;
        std::uint64_t ramLimit;
        std::size_t ramBlocks;
        std::uint64_t diskBlocks;
        std::size_t tail;
        bool spare;
    };
    Mark mark() const
    {
        return {count,
                end,
                spilling,
                spillStart,
                spillAllocated,
                spillFd >= 0,
                indexFd >= 0,
                chunks.size(),
                chunkBytesHeld,
                ramLimit,
                ramBlocks.size(),
                diskBlocks,
                tail.size(),
                spare != nullptr};
    }
    // Nothing here allocates or can fail: the vectors only shrink back, and the tail takes its
    // blocks back into room it had.
    void restore(const Mark& at)
    {
        count = at.count;
        end = at.end;
        spilling = at.spilling;
        spillStart = at.spillStart;
        chunks.resize(at.chunks);
        chunkBytesHeld = at.chunkBytesHeld;
        ramLimit = at.ramLimit;
        ramBlocks.resize(at.ramBlocks);
        // Blocks started since are the last of the tail: one of them may be the spare again.
        for (std::size_t added = tail.size() + flushed.size() - at.tail; added > 0; --added) {
            if (!spare)
                spare = std::move(tail.back());
            tail.pop_back();
        }
        if (!at.spare)
            spare.reset();
        // Blocks written since were the first of the tail.
        tail.insert(tail.begin(), std::make_move_iterator(flushed.begin()), std::make_move_iterator(flushed.end()));
        flushed.clear();
        diskBlocks = at.diskBlocks;
        spillAllocated = at.spillAllocated;
        // Shrinking a file only fails for a descriptor that is not one; what a failed write
        // left past the end goes too.
        shrink(indexFd, at.indexOpen, diskBlocks * kIndexBlockBytes);
        shrink(spillFd, at.spillOpen, spillAllocated);
        prepareAhead();
    }
    static void shrink(int& fd, bool wasOpen, std::uint64_t size)
    {
        if (fd < 0)
            return;
        if (!wasOpen) {
            ::close(fd);
            fd = -1;
        } else {
            (void)::ftruncate(fd, static_cast<off_t>(size));
        }
    }
    // Keeps what `add` appended, or puts the store back as it was and throws. Blocks a kept
    // append wrote to the index file may go then, one as the spare.
    template<typename Add>
    void keepOrRestore(Add add)
    {
        const Mark before = mark();
        if (const Refusal refusal = add()) {
            const qsizetype refused = count + 1;
            restore(before);
            lastReason = refusal.reason;
            throw Failure(refusal.error, cannotKeepText(refused, refusal.reason));
        }
        for (std::unique_ptr<std::uint64_t[]>& block : flushed) {
            if (!spare)
                spare = std::move(block);
        }
        flushed.clear();
    }

    std::uint64_t blocks() const { return ramBlocks.size() + diskBlocks + tail.size(); }
    bool indexOnDisk() const { return diskBlocks > 0 || !tail.empty(); }
    // Room for text in memory: the budget less the index blocks there, and the two that the
    // index keeps in memory once it goes to disk.
    std::uint64_t textBudget() const
    {
        const std::uint64_t index = (ramBlocks.size() + 2) * kIndexBlockBytes;
        return budget > index ? budget - index : 0;
    }

    // What one append keeps: a text, or a datagram as it came with the text of its sender's part.
    struct Line {
        QStringView text;
        std::optional<QByteArrayView> datagram;
        LineKind kind = LineKind::Received;
        std::int64_t listed = 0;
        std::uint64_t keptAt = kNotKept;
    };

    struct Entry {
        std::uint64_t where = 0;
        std::int64_t listed = 0;
    };

    // 0 or the errno of a failed read of an index block on disk.
    int entry(qsizetype line, Entry& value) const
    {
        auto block = static_cast<std::uint64_t>(line) / kIndexBlockLines;
        const std::size_t slot = static_cast<std::size_t>(line) % kIndexBlockLines * kEntryWords;
        std::uint64_t words[kEntryWords] = {};
        if (block < ramBlocks.size()) {
            std::memcpy(words, &ramBlocks[block][slot], sizeof words);
        } else if (block -= ramBlocks.size(); block < diskBlocks) {
            if (const int error = readAll(indexFd, reinterpret_cast<char*>(words), sizeof words,
                                          (block * kIndexBlockWords + slot) * sizeof(std::uint64_t)))
                return error;
        } else {
            std::memcpy(words, &tail[block - diskBlocks][slot], sizeof words);
        }
        value.where = words[0];
        value.listed = static_cast<std::int64_t>(words[1]);
        return 0;
    }
    void setEntry(qsizetype line, const Entry& value)
    {
        auto block = static_cast<std::uint64_t>(line) / kIndexBlockLines;
        const std::size_t slot = static_cast<std::size_t>(line) % kIndexBlockLines * kEntryWords;
        std::uint64_t* words =
            block < ramBlocks.size() ? &ramBlocks[block][slot] : &tail[block - ramBlocks.size() - diskBlocks][slot];
        words[0] = value.where;
        words[1] = static_cast<std::uint64_t>(value.listed);
    }

    bool inFile(std::uint64_t start) const { return spilling && start >= spillStart; }

    std::uint64_t chunkSize(std::size_t chunk) const { return std::min(kChunkBytes, ramLimit - chunk * kChunkBytes); }

    // The temporary files may grow by `extra` bytes: within the cap, and leaving the margin
    // free on the file system that `fd` lies on.
    Refusal roomFor(int fd, std::uint64_t extra) const
    {
        const std::uint64_t footprint =
            spillAllocated + diskBlocks * kIndexBlockBytes + (keeper ? keeper->allowed() : 0) + extra;
        if (footprint > spillCap)
            return {ENOSPC, spillCapText(spillCap)};
        if (footprint > inMemorySpillCap && inMemory(fd))
            return {ENOSPC, spillInMemoryText(inMemorySpillCap)};
        struct statvfs disk {};
        if (::fstatvfs(fd, &disk) == 0) {
            const std::uint64_t size = std::uint64_t(disk.f_blocks) * disk.f_frsize;
            const std::uint64_t free = std::uint64_t(disk.f_bavail) * disk.f_frsize;
            const std::uint64_t margin = std::max(size / 100 * kSpillMarginPercent, kMinSpillMargin);
            if (free < margin || free - margin < extra)
                return {ENOSPC, spillMarginText(margin)};
        }
        return {};
    }

    static bool inMemory(int fd)
    {
        struct statfs disk {};
        return ::fstatfs(fd, &disk) == 0 && (disk.f_type == TMPFS_MAGIC || disk.f_type == RAMFS_MAGIC);
    }

    Refusal openFile(int& fd)
    {
        if (fd < 0)
            fd = openUnnamedFile(spillDirectory);
        return fd < 0 ? Refusal::of(errno) : Refusal{};
    }

    // Makes sure the file has disk blocks for its first `needed` bytes, up to the end of a
    // region when there is room for it. Never past the file size limit on its own account: the
    // program ignores the signal for crossing it, other users of the store may not.
    Refusal growSpill(std::uint64_t needed)
    {
        rlimit limit{};
        if (needed <= spillAllocated) {
            // Blocks allocated under a higher file size limit cannot be written past a lower
            // one: a line whose room for reports lies past it would leave no room at all.
            if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && needed > limit.rlim_cur)
                return Refusal::of(EFBIG);
            return {};
        }
        std::uint64_t ahead = (needed + kSpillRegion - 1) / kSpillRegion * kSpillRegion;
        if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            ahead = std::max(needed, std::min<std::uint64_t>(ahead, limit.rlim_cur));
        for (const std::uint64_t target : {ahead, needed}) {
            Refusal refusal = roomFor(spillFd, target - spillAllocated);
            if (!refusal) {
                const int error = allocate(spillFd, spillAllocated, target - spillAllocated);
                if (error == 0) {
                    spillAllocated = target;
                    return {};
                }
                refusal = Refusal::of(error);
            }
            if (target == needed)
                return refusal;
        }
        return {};
    }

    // Grows the memory part to hold bytes [0, upTo); false when the budget or the memory does
    // not allow it.
    bool ensureRam(std::uint64_t upTo)
    {
        const std::size_t had = chunks.size();
        bool missed = false;
        bool refused = false;
        try {
            while (chunks.size() * kChunkBytes < upTo && ramLimit == UINT64_MAX) {
                const std::uint64_t start = chunks.size() * kChunkBytes;
                const std::uint64_t capacity = textBudget() + kReportRoom;
                if (capacity <= start)
                    break;
                const std::uint64_t wanted = std::min(kChunkBytes, capacity - start);
                std::unique_ptr<char[]> chunk;
                if (wanted == kChunkBytes && chunksWanted > 0) {
                    chunk = supply->take();
                    missed = missed || !chunk;
                }
                if (!chunk)
                    chunk = std::make_unique_for_overwrite<char[]>(wanted);
                chunks.push_back(std::move(chunk));
                chunkBytesHeld += wanted;
                if (wanted < kChunkBytes)
                    ramLimit = start + wanted;
            }
        } catch (const std::bad_alloc&) {
            refused = true;
        }
        if (chunks.size() != had)
            grewChunks(missed);
        return !refused && upTo <= std::min<std::uint64_t>(chunks.size() * kChunkBytes, ramLimit);
    }

    void grewChunks(bool missed)
    {
        if (missed)
            depth = std::min(depth + 1, kMostChunksAhead);
        // Not before the second chunk, so that the many small stores never start a thread.
        if (!supply && !supplyTried && chunks.size() >= 2) {
            supplyTried = true;
            try {
                supply = std::make_unique<ChunkSupply>(kChunkBytes);
            } catch (const std::exception&) {
                // No memory or no thread: the store makes every chunk itself.
            }
        }
        prepareAhead();
    }

    // Asks for as many chunks ahead as the depth says and the budget has room for, one chunk
    // short of its end: index blocks the budget gives up in the meantime still fit beside them.
    void prepareAhead()
    {
        if (!supply)
            return;
        std::size_t wanted = 0;
        if (!spilling && ramLimit == UINT64_MAX) {
            const std::uint64_t next = chunks.size() * kChunkBytes;
            const std::uint64_t capacity = textBudget() + kReportRoom;
            if (capacity >= next + 2 * kChunkBytes)
                wanted = static_cast<std::size_t>(std::min<std::uint64_t>(depth, (capacity - next) / kChunkBytes - 1));
        }
        if (wanted != chunksWanted) {
            chunksWanted = wanted;
            supply->setWanted(wanted);
        }
    }

    void copyToRam(std::span<const Piece> pieces)
    {
        std::uint64_t at = end;
        for (Piece piece : pieces) {
            while (piece.size > 0) {
                const std::size_t chunk = at / kChunkBytes;
                const std::uint64_t offset = at % kChunkBytes;
                const std::uint64_t part = std::min(piece.size, chunkSize(chunk) - offset);
                std::memcpy(chunks[chunk].get() + offset, piece.bytes, part);
                piece.bytes += part;
                piece.size -= part;
                at += part;
            }
        }
    }

    Refusal copyToFile(std::span<const Piece> pieces, std::uint64_t size, bool report)
    {
        if (Refusal refusal = openFile(spillFd))
            return refusal;
        // A failed write may leave bytes past the end; the next line overwrites them.
        const std::uint64_t offset = spilling ? end - spillStart : 0;
        if (Refusal refusal = growSpill(offset + size + (report ? 0 : kReportRoom)))
            return refusal;
        if (const int error = writePieces(spillFd, pieces, offset))
            return Refusal::of(error);
        if (!spilling) {
            spilling = true;
            spillStart = end;
            // Memory takes no more lines now.
            prepareAhead();
        }
        return {};
    }

    // Where a line of at most `size` bytes can be written in place: in memory, in one chunk,
    // leaving the room for reports unless it is one. Null where placeText() must take it.
    char* roomInRam(std::uint64_t size, bool report)
    {
        if (spilling || end + size > textBudget() + (report ? kReportRoom : 0)
            || !ensureRam(end + size + (report ? 0 : kReportRoom)))
            return nullptr;
        const std::size_t chunk = end / kChunkBytes;
        const std::uint64_t offset = end % kChunkBytes;
        return offset + size <= chunkSize(chunk) ? chunks[chunk].get() + offset : nullptr;
    }

    Refusal placeText(std::span<const Piece> pieces, bool report)
    {
        const std::uint64_t size = sizeOf(pieces);
        // An empty line still leaves the room for a report after it, which a lower budget or
        // file size limit may have taken since the line before.
        if (size == 0 && report)
            return {};
        if (!spilling) {
            const std::uint64_t limit = textBudget() + (report ? kReportRoom : 0);
            if (end + size <= limit && ensureRam(end + size + (report ? 0 : kReportRoom))) {
                copyToRam(pieces);
                return {};
            }
        }
        return copyToFile(pieces, size, report);
    }
    Refusal placeText(const char* bytes, std::uint64_t size, bool report)
    {
        const Piece piece{bytes, size};
        return placeText(std::span(&piece, 1), report);
    }

    // Writes the tail's blocks but the last `keep` to the index file, oldest first.
    Refusal flushTail(std::size_t keep)
    {
        while (tail.size() > keep) {
            if (Refusal refusal = openFile(indexFd))
                return refusal;
            if (Refusal refusal = roomFor(indexFd, kIndexBlockBytes))
                return refusal;
            try {
                flushed.reserve(flushed.size() + 1);
            } catch (const std::bad_alloc&) {
                return Refusal::of(ENOMEM);
            }
            if (const int error = writeAll(indexFd, reinterpret_cast<const char*>(tail.front().get()), kIndexBlockBytes,
                                           diskBlocks * kIndexBlockBytes))
                return Refusal::of(error);
            ++diskBlocks;
            flushed.push_back(std::move(tail.front()));
            tail.erase(tail.begin());
        }
        return {};
    }

    // A slot for entry `count`, and for any line but a report, the spare block back in place.
    Refusal makeIndexRoom(bool report)
    {
        const bool newBlock = blocks() <= static_cast<std::uint64_t>(count) / kIndexBlockLines;
        try {
            if (newBlock && !indexOnDisk() && chunkBytesHeld + (ramBlocks.size() + 3) * kIndexBlockBytes <= budget) {
                ramBlocks.push_back(std::make_unique_for_overwrite<std::uint64_t[]>(kIndexBlockWords));
                // The text's share of the budget shrank by the block.
                prepareAhead();
                return {};
            }
            if (!newBlock && !indexOnDisk())
                return {};
            if (report) {
                // Should the index file refuse the full block, it waits in memory, and the
                // spare takes the report.
                if (newBlock) {
                    (void)flushTail(0);
                    if (!spare)
                        spare = std::make_unique_for_overwrite<std::uint64_t[]>(kIndexBlockWords);
                    tail.push_back(std::move(spare));
                }
                return {};
            }
            if (Refusal refusal = flushTail(newBlock ? 0 : 1))
                return refusal;
            if (newBlock) {
                tail.push_back(spare ? std::move(spare)
                                     : std::make_unique_for_overwrite<std::uint64_t[]>(kIndexBlockWords));
            }
            if (!spare)
                spare = std::make_unique_for_overwrite<std::uint64_t[]>(kIndexBlockWords);
        } catch (const std::bad_alloc&) {
            return Refusal::of(ENOMEM);
        }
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

    Refusal add(const Line& line, bool report)
    {
        if (Refusal refusal = makeIndexRoom(report))
            return refusal;
        if (line.datagram) {
            char sender[kLongestSender * 3 + 1]; // Utf8Encoder::room(kLongestSender)
            const std::int64_t senderBytes =
                line.text.size() <= qsizetype(kLongestSender) ? Utf8Encoder::encode(line.text, sender) : -1;
            if (senderBytes >= 0 && senderBytes <= std::int64_t(kLongestSender))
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
        return line.keptAt != kNotKept && keeper && line.datagram->size() <= qsizetype(DatagramKeeper::kLargest)
            && line.keptAt <= keeper->allowed()
            && std::uint64_t(line.datagram->size()) <= keeper->allowed() - line.keptAt;
    }

    // Lets the keeper's file grow by another step while the cap and the disk leave room for it.
    void allowKeeper()
    {
        if (keeper && !roomFor(keeper->fd(), kKeeperStep))
            keeper->allowUpTo(keeper->allowed() + kKeeperStep);
    }

    Refusal addDatagram(const Line& line, QByteArrayView sender, bool report)
    {
        char reference[kKeptRefBytes];
        const bool isKept = kept(line);
        QByteArrayView bytes = *line.datagram;
        if (isKept) {
            const auto size = static_cast<std::uint32_t>(bytes.size());
            std::memcpy(reference, &line.keptAt, sizeof line.keptAt);
            std::memcpy(reference + sizeof line.keptAt, &size, sizeof size);
            bytes = QByteArrayView(reference, qsizetype(kKeptRefBytes));
        }
        const std::uint64_t size = 1 + std::uint64_t(sender.size()) + std::uint64_t(bytes.size());
        const char length = static_cast<char>(static_cast<unsigned char>(sender.size()));
        if (char* place = roomInRam(size, report)) {
            place[0] = length;
            std::memcpy(place + 1, sender.data(), static_cast<std::size_t>(sender.size()));
            if (!bytes.isEmpty())
                std::memcpy(place + 1 + sender.size(), bytes.data(), static_cast<std::size_t>(bytes.size()));
        } else {
            // Across a chunk's end or to the file, the parts go where they belong as they are.
            const Piece pieces[kMostPieces] = {{&length, 1},
                                               {sender.data(), std::uint64_t(sender.size())},
                                               {bytes.data(), std::uint64_t(bytes.size())}};
            if (Refusal refusal = placeText(pieces, report))
                return refusal;
        }
        setEntry(
            count,
            {end | kDatagramFlag | (isKept ? kKeptFlag : 0) | (std::uint64_t(line.kind) << kKindShift), line.listed});
        end += size;
        ++count;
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
            if (char* place = roomInRam(room, report)) {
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
            if (Refusal refusal = placeText(bytes, size, report))
                return refusal;
        }
        setEntry(count, {end | (raw ? kUtf16Flag : 0) | (std::uint64_t(line.kind) << kKindShift), line.listed});
        end += size;
        ++count;
        return {};
    }

    int read(std::uint64_t start, std::uint64_t size, char* out) const
    {
        if (inFile(start))
            return readAll(spillFd, out, size, start - spillStart);
        while (size > 0) {
            const std::size_t chunk = start / kChunkBytes;
            const std::uint64_t offset = start % kChunkBytes;
            const std::uint64_t piece = std::min(size, chunkSize(chunk) - offset);
            std::memcpy(out, chunks[chunk].get() + offset, piece);
            out += piece;
            start += piece;
            size -= piece;
        }
        return 0;
    }

    void keep(const Line& line, bool report);
    void keepPair(const QString& report, const Line& line);
    // After a line kept in the keeper: more room there before the socket runs out of it.
    void keptOne(const Line& line)
    {
        if (kept(line) && line.keptAt + kKeeperStep / 2 > keeper->allowed())
            allowKeeper();
    }

    struct Stored {
        Entry entry;
        const char* bytes;
        std::uint64_t size;
        std::pair<QByteArrayView, QByteArrayView> parts() const;
    };
    Stored stored(qsizetype index, QByteArray& held) const;
    // A datagram entry's bytes, or their first `most`: `stored` itself, or read from the
    // keeper into `kept`.
    QByteArrayView datagramOf(qsizetype index, const Stored& line, QByteArrayView stored, QByteArray& kept,
                              std::uint64_t most = UINT64_MAX) const;

    // Null unless the bytes lie whole in one chunk in memory.
    const char* inPlace(std::uint64_t start, std::uint64_t size) const
    {
        if (inFile(start) || size == 0)
            return nullptr;
        const std::size_t chunk = start / kChunkBytes;
        const std::uint64_t offset = start % kChunkBytes;
        return offset + size <= chunkSize(chunk) ? chunks[chunk].get() + offset : nullptr;
    }
};

LineStore::LineStore() : LineStore(kDefaultRamBudget) {}

LineStore::LineStore(std::size_t ramBudget, QString spillDirectory)
    : m_impl(std::make_unique<Impl>(ramBudget, std::move(spillDirectory)))
{
}

LineStore::~LineStore() = default;

void LineStore::Impl::keep(const Line& line, bool report)
{
    keepOrRestore([&] { return add(line, report); });
}

void LineStore::Impl::keepPair(const QString& report, const Line& line)
{
    keepOrRestore([&] {
        const Refusal refusal = add({report, std::nullopt, LineKind::Error, line.listed}, false);
        return refusal ? refusal : add(line, false);
    });
}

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
    return m_impl->count;
}

// The line's stored bytes, in place where they lie whole in memory, else copied to `held`.
LineStore::Impl::Stored LineStore::Impl::stored(qsizetype index, QByteArray& held) const
{
    const auto fail = [index](int error) { return Failure(error, cannotReadText(index + 1, systemWords(error))); };
    Entry first;
    Entry next{end, 0};
    if (const int error = entry(index, first))
        throw fail(error);
    if (index + 1 < count) {
        if (const int error = entry(index + 1, next))
            throw fail(error);
    }
    const std::uint64_t start = first.where & ~kFlagBits;
    const std::uint64_t size = (next.where & ~kFlagBits) - start;
    const char* bytes = inPlace(start, size);
    if (bytes == nullptr) {
        held = QByteArray(static_cast<qsizetype>(size), Qt::Uninitialized);
        if (const int error = read(start, size, held.data()))
            throw fail(error);
        bytes = held.constData();
    }
    return {first, bytes, size};
}

QByteArrayView LineStore::Impl::datagramOf(qsizetype index, const Stored& line, QByteArrayView stored, QByteArray& kept,
                                           std::uint64_t most) const
{
    if (!(line.entry.where & kKeptFlag))
        return stored.first(static_cast<qsizetype>(std::min<std::uint64_t>(std::uint64_t(stored.size()), most)));
    std::uint64_t at = 0;
    std::uint32_t size = 0;
    int error = stored.size() == qsizetype(kKeptRefBytes) && keeper ? 0 : EIO;
    if (error == 0) {
        std::memcpy(&at, stored.data(), sizeof at);
        std::memcpy(&size, stored.data() + sizeof at, sizeof size);
        size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, most));
        kept = QByteArray(static_cast<qsizetype>(size), Qt::Uninitialized);
        error = keeper->read(at, size, kept.data());
    }
    if (error != 0)
        throw Failure(error, cannotReadText(index + 1, systemWords(error)));
    return kept;
}

// A datagram entry's two parts; a length byte past the end (never written so) gives all to
// the sender.
std::pair<QByteArrayView, QByteArrayView> LineStore::Impl::Stored::parts() const
{
    if (size == 0)
        return {};
    const auto senderBytes = std::min<std::uint64_t>(static_cast<unsigned char>(bytes[0]), size - 1);
    return {QByteArrayView(bytes + 1, static_cast<qsizetype>(senderBytes)),
            QByteArrayView(bytes + 1 + senderBytes, static_cast<qsizetype>(size - 1 - senderBytes))};
}

QString LineStore::at(qsizetype index) const
{
    return startOf(index, std::numeric_limits<qsizetype>::max());
}

QString LineStore::startOf(qsizetype index, qsizetype units) const
{
    const Impl& d = *m_impl;
    if (index < 0 || index >= d.count)
        return QString();
    QByteArray held;
    const Impl::Stored line = d.stored(index, held);
    if (line.entry.where & kDatagramFlag) {
        const auto [sender, datagram] = line.parts();
        QByteArray kept;
        return decodeUtf8(sender.data(), std::uint64_t(sender.size()))
            + Utf8Decoder::decode(startFor(d.datagramOf(index, line, datagram, kept, bytesToRead(units)), units));
    }
    if (line.entry.where & kUtf16Flag) {
        const auto size = std::min<qsizetype>(static_cast<qsizetype>(line.size / 2), std::max<qsizetype>(units, 0));
        QString text(size, Qt::Uninitialized);
        std::memcpy(text.data(), line.bytes, static_cast<std::size_t>(size) * 2);
        return text;
    }
    const QByteArrayView start = startFor(QByteArrayView(line.bytes, static_cast<qsizetype>(line.size)), units);
    return decodeUtf8(start.data(), std::uint64_t(start.size()));
}

std::optional<QByteArray> LineStore::datagramAt(qsizetype index) const
{
    const Impl& d = *m_impl;
    Impl::Entry entry;
    if (index < 0 || index >= d.count || d.entry(index, entry) != 0 || !(entry.where & kDatagramFlag))
        return std::nullopt;
    QByteArray held;
    const Impl::Stored line = d.stored(index, held);
    QByteArray kept;
    try {
        return d.datagramOf(index, line, line.parts().second, kept).toByteArray();
    } catch (const Failure&) {
        return std::nullopt;
    }
}

bool LineStore::hasDatagramAt(qsizetype index) const
{
    Impl::Entry entry;
    return index >= 0 && index < m_impl->count && m_impl->entry(index, entry) == 0 && (entry.where & kDatagramFlag);
}

LineTime LineStore::timeAt(qsizetype index) const
{
    Impl::Entry entry;
    if (index < 0 || index >= m_impl->count || m_impl->entry(index, entry) != 0)
        return LineTime();
    return LineTime(std::chrono::duration_cast<LineTime::duration>(std::chrono::nanoseconds(entry.listed)));
}

LineKind LineStore::kindAt(qsizetype index) const
{
    Impl::Entry entry;
    if (index < 0 || index >= m_impl->count)
        return LineKind::Received;
    // An entry that cannot be read back belongs to a line that cannot either: it shows as the
    // failure to read it, an error.
    if (m_impl->entry(index, entry) != 0)
        return LineKind::Error;
    return static_cast<LineKind>((entry.where & kKindBits) >> kKindShift);
}

StoreSnapshot LineStore::snapshot() const
{
    const Impl& d = *m_impl;
    StoreSnapshot s;
    s.count = d.count;
    s.end = d.end;
    s.ramLimit = d.ramLimit;
    for (const std::unique_ptr<char[]>& chunk : d.chunks)
        s.chunks.push_back(chunk.get());
    for (const std::unique_ptr<std::uint64_t[]>& block : d.ramBlocks)
        s.ramBlocks.push_back(block.get());
    s.diskBlocks = d.diskBlocks;
    s.indexFd = d.indexFd;
    // The tail's blocks go to the index file and come back as the spare, written over: the
    // snapshot keeps copies. There are one or two, and only the first lines of the last count.
    for (const std::unique_ptr<std::uint64_t[]>& block : d.tail)
        s.tail.emplace_back(block.get(), block.get() + kIndexBlockWords);
    s.spilling = d.spilling;
    s.spillStart = d.spillStart;
    s.spillFd = d.spillFd;
    s.keeper = d.keeper;
    return s;
}

void LineStore::setRamBudget(std::size_t bytes)
{
    m_impl->budget = bytes;
    m_impl->prepareAhead();
}

void LineStore::setSpillDirectory(const QString& directory)
{
    m_impl->spillDirectory = directory;
}

void LineStore::setSpillCap(std::uint64_t bytes)
{
    m_impl->spillCap = bytes;
}

void LineStore::setInMemorySpillCap(std::uint64_t bytes)
{
    m_impl->inMemorySpillCap = bytes;
}

std::size_t LineStore::memoryBytes() const
{
    const Impl& d = *m_impl;
    const std::size_t blocksHeld = d.ramBlocks.size() + d.tail.size() + d.flushed.size() + (d.spare ? 1 : 0);
    return sizeof(Impl) + d.chunkBytesHeld + d.chunks.capacity() * sizeof(d.chunks[0]) + blocksHeld * kIndexBlockBytes
        + d.ramBlocks.capacity() * sizeof(d.ramBlocks[0]) + d.tail.capacity() * sizeof(d.tail[0]) + d.scratchBytes
        + static_cast<std::size_t>(d.spillDirectory.capacity() + d.lastReason.capacity()) * sizeof(QChar)
        + (d.supply ? sizeof(ChunkSupply) : 0) + d.chunksWanted * kChunkBytes;
}

std::size_t LineStore::preparedBytes() const
{
    const Impl& d = *m_impl;
    return d.supply ? d.supply->readyCount() * kChunkBytes : 0;
}

std::uint64_t LineStore::spilledBytes() const
{
    return m_impl->spilling ? m_impl->end - m_impl->spillStart : 0;
}

std::uint64_t LineStore::spillFileBytes() const
{
    return m_impl->spillAllocated + m_impl->diskBlocks * kIndexBlockBytes;
}

} // namespace wrenlow
