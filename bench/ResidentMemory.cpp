// SPDX-License-Identifier: MIT
#include "ResidentMemory.h"

#include <unistd.h>

#include <fstream>

namespace wrenlow::bench {

// Scales the second number in /proc/self/statm, a count of pages, by the page size; 0 if
// unreadable.
std::uint64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

} // namespace wrenlow::bench
