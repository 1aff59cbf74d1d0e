// SPDX-License-Identifier: MIT
#include "SpillRoom.h"

#include "ListText.h"

#include <algorithm>
#include <cerrno>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

namespace wrenlow {

namespace {

// Tests a proposed growth against the overall cap, the lower cap for file systems in memory and
// the free-space margin, in that order, and refuses with the first limit it would break.
bool inMemory(int fd)
{
    struct statfs disk {};
    return ::fstatfs(fd, &disk) == 0 && (disk.f_type == TMPFS_MAGIC || disk.f_type == RAMFS_MAGIC);
}

} // namespace

Refusal SpillRoom::check(int fd, std::uint64_t footprint, std::uint64_t extra) const
{
    footprint += extra;
    if (footprint > cap)
        return {ENOSPC, spillCapText(cap)};
    // Comparing sizes first spares the system call while the total is within the lower cap.
    if (footprint > inMemoryCap && inMemory(fd))
        return {ENOSPC, spillInMemoryText(inMemoryCap)};
    struct statvfs disk {};
    if (::fstatvfs(fd, &disk) == 0) {
        const std::uint64_t size = std::uint64_t(disk.f_blocks) * disk.f_frsize;
        const std::uint64_t free = std::uint64_t(disk.f_bavail) * disk.f_frsize;
        const std::uint64_t margin = std::max(size / 100 * LineStore::kSpillMarginPercent, LineStore::kMinSpillMargin);
        // The first test keeps the unsigned subtraction from wrapping: 5 free less a margin of 8
        // would come out huge.
        if (free < margin || free - margin < extra)
            return {ENOSPC, spillMarginText(margin)};
    }
    return {};
}

} // namespace wrenlow
