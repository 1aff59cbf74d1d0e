// SPDX-License-Identifier: MIT
#include "LineStore.h"

#include "Failure.h"
#include "SystemWords.h"
#include "Utf8Encoder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wrenlow {

namespace {

// Large enough that the allocator hands out whole pages straight from the system, which then
// cost memory only as lines fill them.
constexpr std::uint64_t kChunkBytes = std::uint64_t{1} << 20;
constexpr std::size_t kIndexBlockLines = std::size_t{1} << 16;
// Marks an entry kept as raw UTF-16 because UTF-8 cannot carry an unpaired surrogate.
constexpr std::uint64_t kUtf16Flag = std::uint64_t{1} << 63;
// The temporary file grows by regions of zeros written in one go, which the system keeps in
// large pages; lines written over them cost it about a third less than lines that grow the
// file piece by piece.
constexpr std::uint64_t kSpillRegion = std::uint64_t{1} << 20;

QString decodeUtf8(const char* bytes, std::uint64_t size)
{
    // A leading U+FEFF is part of the text, not a byte order mark to drop.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(bytes, static_cast<qsizetype>(size)));
}

// An unnamed file where the system has them, else a named one unlinked at once: either way it
// vanishes with its descriptor and leaves nothing behind, not even after a crash.
int openSpillFile(const QString& directory)
{
    const QByteArray dir = QFile::encodeName(directory.isEmpty() ? QDir::tempPath() : directory);
    int fd = ::open(dir.constData(), O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
        return fd;
    QByteArray path = dir + "/wrenlow-lines-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(path.constData());
    return fd;
}

// Only ever read, so its pages cost no memory; null when it could not be had.
const char* zeros()
{
    static const char* const region = static_cast<const char*>(std::calloc(kSpillRegion, 1));
    return region;
}

// Both return 0 or the errno of the failure.
int writeAll(int fd, const char* bytes, std::uint64_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t done = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return done < 0 ? errno : EIO;
        bytes += done;
        size -= static_cast<std::uint64_t>(done);
        offset += static_cast<std::uint64_t>(done);
    }
    return 0;
}

int readAll(int fd, char* bytes, std::uint64_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t done = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return done < 0 ? errno : EIO;
        bytes += done;
        size -= static_cast<std::uint64_t>(done);
        offset += static_cast<std::uint64_t>(done);
    }
    return 0;
}

} // namespace

// All text forms one run of bytes in the order of the lines. Its first part lies in memory,
// chunk k holding bytes [k * kChunkBytes, ...); from spillStart on, it lies in the file. A line
// is one index entry, its start in that run, and ends where the next line starts.
struct LineStore::Impl {
    std::size_t budget;
    QString spillDirectory;

    std::vector<std::unique_ptr<char[]>> chunks;
    std::uint64_t chunkBytesHeld = 0;
    // Where the memory part must end because its last chunk was cut short by the budget.
    std::uint64_t ramLimit = UINT64_MAX;

    std::vector<std::unique_ptr<std::uint64_t[]>> index;
    qsizetype count = 0;
    std::uint64_t end = 0;

    bool spilling = false;
    std::uint64_t spillStart = 0;
    int spillFd = -1;
    // How far the file holds zeros or text; never less than the text kept there.
    std::uint64_t spillPrepared = 0;

    // Reused for every line, so that appending allocates nothing per line.
    std::unique_ptr<char[]> scratch;
    std::uint64_t scratchBytes = 0;

    Impl(std::size_t ramBudget, QString directory)
        : budget(ramBudget), spillDirectory(std::move(directory))
    {
    }
    ~Impl()
    {
        if (spillFd >= 0)
            ::close(spillFd);
    }

    std::uint64_t entry(qsizetype line) const
    {
        const auto at = static_cast<std::size_t>(line);
        return index[at / kIndexBlockLines][at % kIndexBlockLines];
    }
    std::uint64_t startOf(qsizetype line) const { return entry(line) & ~kUtf16Flag; }
    std::uint64_t endOf(qsizetype line) const { return line + 1 < count ? startOf(line + 1) : end; }
    bool inFile(std::uint64_t start) const { return spilling && start >= spillStart; }

    std::uint64_t chunkSize(std::size_t chunk) const
    {
        return std::min(kChunkBytes, ramLimit - chunk * kChunkBytes);
    }

    bool fitsInRam(std::uint64_t size) const
    {
        return !spilling && end + size <= budget && end + size <= ramLimit;
    }

    // Throws std::bad_alloc.
    void addChunk()
    {
        const std::size_t chunk = chunks.size();
        const std::uint64_t wanted = std::min(kChunkBytes, budget - chunk * kChunkBytes);
        chunks.push_back(std::make_unique_for_overwrite<char[]>(wanted));
        chunkBytesHeld += wanted;
        if (wanted < kChunkBytes)
            ramLimit = chunk * kChunkBytes + wanted;
    }

    // Where the next line can be written in place if it takes at most `size` bytes: in memory
    // and in one chunk. Null where copyToRam() or the file must take it.
    char* roomInRam(std::uint64_t size)
    {
        if (!fitsInRam(size))
            return nullptr;
        const std::size_t chunk = end / kChunkBytes;
        if (chunk == chunks.size()) {
            try {
                addChunk();
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
        }
        const std::uint64_t offset = end % kChunkBytes;
        return offset + size <= chunkSize(chunk) ? chunks[chunk].get() + offset : nullptr;
    }

    // False when memory ran out; the bytes are then not kept.
    bool copyToRam(const char* bytes, std::uint64_t size)
    {
        std::uint64_t at = end;
        try {
            while (size > 0) {
                const std::size_t chunk = at / kChunkBytes;
                if (chunk == chunks.size())
                    addChunk();
                const std::uint64_t offset = at % kChunkBytes;
                const std::uint64_t piece = std::min(size, chunkSize(chunk) - offset);
                std::memcpy(chunks[chunk].get() + offset, bytes, piece);
                bytes += piece;
                at += piece;
                size -= piece;
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    int copyToFile(const char* bytes, std::uint64_t size)
    {
        if (spillFd < 0) {
            spillFd = openSpillFile(spillDirectory);
            if (spillFd < 0)
                return errno;
        }
        // A failed write may leave bytes past the end; the next line overwrites them.
        const std::uint64_t offset = spilling ? end - spillStart : 0;
        prepareFile(offset + size);
        if (const int error = writeAll(spillFd, bytes, size, offset))
            return error;
        spillPrepared = std::max(spillPrepared, offset + size);
        if (!spilling) {
            spilling = true;
            spillStart = end;
        }
        return 0;
    }

    // Writes zeros up to the end of the region that holds file offset `upTo`, but never past
    // the file size limit, whose signal would end the program. It gives up at the first
    // failure: the line is then written as it would have been without it.
    void prepareFile(std::uint64_t upTo)
    {
        if (upTo <= spillPrepared || zeros() == nullptr)
            return;
        std::uint64_t target = (upTo + kSpillRegion - 1) / kSpillRegion * kSpillRegion;
        rlimit limit{};
        if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            target = std::min<std::uint64_t>(target, limit.rlim_cur);
        while (spillPrepared < target) {
            const std::uint64_t piece = std::min(target - spillPrepared, kSpillRegion);
            const ssize_t done = ::pwrite(spillFd, zeros(), piece, static_cast<off_t>(spillPrepared));
            if (done <= 0)
                return;
            spillPrepared += static_cast<std::uint64_t>(done);
        }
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

void LineStore::append(const QString& text)
{
    Impl& d = *m_impl;
    const auto fail = [&d](int error) {
        return Failure(error, QStringLiteral("Cannot keep line %1: %2")
                                  .arg(d.count + 1)
                                  .arg(systemWords(error)));
    };

    const char16_t* units = QStringView(text).utf16();
    const qsizetype length = text.size();
    const std::uint64_t room = Utf8Encoder::room(length);
    try {
        const std::size_t block = static_cast<std::size_t>(d.count) / kIndexBlockLines;
        if (block == d.index.size())
            d.index.push_back(std::make_unique_for_overwrite<std::uint64_t[]>(kIndexBlockLines));
    } catch (const std::bad_alloc&) {
        throw fail(ENOMEM);
    }

    // Most lines are encoded once, straight to their place; the rest through the scratch
    // buffer to wherever the line's size sends them.
    std::int64_t utf8Bytes = -1;
    bool placed = false;
    if (length == 0) {
        utf8Bytes = 0;
        placed = true;
    } else if (char* place = d.roomInRam(room)) {
        utf8Bytes = Utf8Encoder::encode(text, place);
        placed = utf8Bytes >= 0;
    } else {
        try {
            if (d.scratchBytes < room) {
                const std::uint64_t grown = std::max({room, d.scratchBytes * 2, std::uint64_t{256}});
                d.scratch = std::make_unique_for_overwrite<char[]>(grown);
                d.scratchBytes = grown;
            }
        } catch (const std::bad_alloc&) {
            throw fail(ENOMEM);
        }
        utf8Bytes = Utf8Encoder::encode(text, d.scratch.get());
    }
    const bool raw = utf8Bytes < 0;
    const std::uint64_t size =
        raw ? std::uint64_t(length) * 2 : static_cast<std::uint64_t>(utf8Bytes);

    if (!placed) {
        const char* bytes = raw ? reinterpret_cast<const char*>(units) : d.scratch.get();
        if (!(d.fitsInRam(size) && d.copyToRam(bytes, size))) {
            if (const int error = d.copyToFile(bytes, size))
                throw fail(error);
        }
    }

    const auto line = static_cast<std::size_t>(d.count);
    d.index[line / kIndexBlockLines][line % kIndexBlockLines] = d.end | (raw ? kUtf16Flag : 0);
    d.end += size;
    ++d.count;
}

qsizetype LineStore::size() const
{
    return m_impl->count;
}

QString LineStore::at(qsizetype index) const
{
    const Impl& d = *m_impl;
    if (index < 0 || index >= d.count)
        return QString();
    const std::uint64_t start = d.startOf(index);
    const std::uint64_t size = d.endOf(index) - start;
    const auto fail = [index](int error) {
        return Failure(error, QStringLiteral("Cannot read line %1: %2")
                                  .arg(index + 1)
                                  .arg(systemWords(error)));
    };

    if (d.entry(index) & kUtf16Flag) {
        QString text(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
        if (const int error = d.read(start, size, reinterpret_cast<char*>(text.data())))
            throw fail(error);
        return text;
    }
    if (const char* bytes = d.inPlace(start, size))
        return decodeUtf8(bytes, size);
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (const int error = d.read(start, size, bytes.data()))
        throw fail(error);
    return decodeUtf8(bytes.constData(), size);
}

void LineStore::setRamBudget(std::size_t bytes)
{
    m_impl->budget = bytes;
}

void LineStore::setSpillDirectory(const QString& directory)
{
    m_impl->spillDirectory = directory;
}

std::size_t LineStore::memoryBytes() const
{
    const Impl& d = *m_impl;
    return sizeof(Impl) + d.chunkBytesHeld + d.chunks.capacity() * sizeof(d.chunks[0])
        + d.index.size() * kIndexBlockLines * sizeof(std::uint64_t)
        + d.index.capacity() * sizeof(d.index[0]) + d.scratchBytes
        + static_cast<std::size_t>(d.spillDirectory.capacity()) * sizeof(QChar);
}

std::uint64_t LineStore::spilledBytes() const
{
    return m_impl->spilling ? m_impl->end - m_impl->spillStart : 0;
}

} // namespace wrenlow
