// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace wrenlow::bench {

// Allocates and writes most of the machine's free memory, then gives it back. Some virtual
// machines initialise a page the first time it is used, so the first receiver to write much
// after boot would pay for that and the next one not. Leaves `keepFree` bytes available to
// others throughout; returns the bytes touched.
std::uint64_t touchFreeMemory(std::uint64_t keepFree);

} // namespace wrenlow::bench
