// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace wrenlow::bench {

// This process's resident memory in bytes, as the kernel counts it.
std::uint64_t residentBytes();

} // namespace wrenlow::bench
