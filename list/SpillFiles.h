// SPDX-License-Identifier: MIT
#pragma once

#include "Refusal.h"

#include <cstdint>

namespace wrenlow {

// Where the line store's temporary files come from, and whether they may grow: the text's
// file, the index's and the datagram keeper's share one cap and one disk margin, so each asks
// the store, which sees them all.
class SpillFiles {
public:
    // A new unlinked file in the spill directory, or -1 with errno set.
    virtual int open() const = 0;
    // Whether the files together may grow by `extra` bytes, `fd` telling on which file system.
    virtual Refusal roomFor(int fd, std::uint64_t extra) const = 0;

protected:
    ~SpillFiles() = default;
};

} // namespace wrenlow
