// SPDX-License-Identifier: MIT
#include "PageFaults.h"

#include <cerrno>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace wrenlow {

namespace {

std::uintptr_t pageBytes()
{
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

} // namespace

bool adviseWrite(char* bytes, std::size_t size)
{
    if (size == 0)
        return true;
    // The kernel takes whole pages; the ones at the ends also hold memory beside the range,
    // which faulting in leaves as it was.
    const std::uintptr_t page = pageBytes();
    const auto first = reinterpret_cast<std::uintptr_t>(bytes) & ~(page - 1);
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(bytes) + size + page - 1) & ~(page - 1);
    int result = 0;
    do
        result = ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
    while (result != 0 && errno == EINTR);
    // Any other failure (no memory, say) leaves the pages to be faulted in as they are filled.
    return result == 0 || errno != EINVAL;
}

void touchPages(char* bytes, std::size_t size)
{
    const std::uintptr_t page = pageBytes();
    for (std::size_t at = 0; at < size;) {
        static_cast<volatile char*>(bytes)[at] = 0;
        at += page - (reinterpret_cast<std::uintptr_t>(bytes + at) & (page - 1));
    }
}

void faultIn(char* bytes, std::size_t size)
{
    if (!adviseWrite(bytes, size))
        touchPages(bytes, size);
}

} // namespace wrenlow
