// SPDX-License-Identifier: MIT
#include "TouchMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace wrenlow::bench {

namespace {

constexpr std::uint64_t kPiece = std::uint64_t{64} << 20;

// A line of /proc/meminfo, in bytes; 0 when it is missing.
std::uint64_t memInfo(const std::string& name)
{
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (in >> key >> kib) {
        std::getline(in, unit);
        if (key == name + ":")
            return kib * 1024;
    }
    return 0;
}

} // namespace

std::uint64_t touchFreeMemory(std::uint64_t keepFree)
{
    std::vector<void*> pieces;
    std::uint64_t touched = 0;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Checked before every piece: other programs on the machine may be growing meanwhile.
    while (memInfo("MemFree") > keepFree + kPiece) {
        void* piece = mmap(nullptr, kPiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (piece == MAP_FAILED)
            break;
        for (std::size_t at = 0; at < kPiece; at += page)
            static_cast<volatile char*>(piece)[at] = 1;
        pieces.push_back(piece);
        touched += kPiece;
    }
    for (void* piece : pieces)
        munmap(piece, kPiece);
    return touched;
}

} // namespace wrenlow::bench
