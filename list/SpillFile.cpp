// SPDX-License-Identifier: MIT
#include "SpillFile.h"

#include "FileBytes.h"
#include "SpillFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

namespace wrenlow {

namespace {

// 0 or the errno of the failure.
int writePieces(int fd, std::span<const Piece> pieces, std::uint64_t offset)
{
    iovec vectors[Piece::kMost];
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
    static const char* const region = static_cast<const char*>(std::calloc(SpillFile::kRegion, 1));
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
        const std::uint64_t piece = std::min(size, SpillFile::kRegion);
        if (const int error = writeAll(fd, zeros(), piece, offset))
            return error;
        offset += piece;
        size -= piece;
    }
    return 0;
}

} // namespace

std::uint64_t Piece::sizeOf(std::span<const Piece> pieces)
{
    std::uint64_t size = 0;
    for (const Piece& piece : pieces)
        size += piece.size;
    return size;
}

SpillFile::~SpillFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void SpillFile::restore(const Mark& at)
{
    m_allocated = at.allocated;
    restoreFile(m_fd, at.open, m_allocated);
}

Refusal SpillFile::open()
{
    if (m_fd < 0)
        m_fd = m_files.open();
    return m_fd < 0 ? Refusal::of(errno) : Refusal{};
}

// Never past the file size limit on its own account: the program ignores the signal for
// crossing it, other users of the store may not.
Refusal SpillFile::grow(std::uint64_t needed)
{
    rlimit limit{};
    if (needed <= m_allocated) {
        // Blocks allocated under a higher file size limit cannot be written past a lower
        // one: a line whose room for reports lies past it would leave no room at all.
        if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && needed > limit.rlim_cur)
            return Refusal::of(EFBIG);
        return {};
    }
    std::uint64_t ahead = (needed + kRegion - 1) / kRegion * kRegion;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        ahead = std::max(needed, std::min<std::uint64_t>(ahead, limit.rlim_cur));
    for (const std::uint64_t target : {ahead, needed}) {
        Refusal refusal = m_files.roomFor(m_fd, target - m_allocated);
        if (!refusal) {
            const int error = allocate(m_fd, m_allocated, target - m_allocated);
            if (error == 0) {
                m_allocated = target;
                return {};
            }
            refusal = Refusal::of(error);
        }
        if (target == needed)
            return refusal;
    }
    return {};
}

Refusal SpillFile::write(std::span<const Piece> pieces, std::uint64_t offset) const
{
    if (const int error = writePieces(m_fd, pieces, offset))
        return Refusal::of(error);
    return {};
}

int SpillFile::read(std::uint64_t offset, std::uint64_t size, char* out) const
{
    return readAll(m_fd, out, size, offset);
}

} // namespace wrenlow
