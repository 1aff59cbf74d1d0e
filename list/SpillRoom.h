// SPDX-License-Identifier: MIT
#pragma once

#include "LineStore.h"
#include "Refusal.h"

#include <cstdint>

namespace wrenlow {

// How far the line store's temporary files may grow together: within a cap, a lower one on a
// file system in memory, and leaving a margin of their file system free.
class SpillRoom {
public:
    std::uint64_t cap = LineStore::kDefaultSpillCap;
    std::uint64_t inMemoryCap = LineStore::kDefaultInMemorySpillCap;

    // Whether files that take `footprint` bytes may grow by `extra` on the file system that
    // `fd` lies on; the refusal says which limit stands in the way.
    Refusal check(int fd, std::uint64_t footprint, std::uint64_t extra) const;
};

} // namespace wrenlow
