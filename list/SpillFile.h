// SPDX-License-Identifier: MIT
#pragma once

#include "Refusal.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace wrenlow {

class SpillFiles;

// Consecutive bytes of one line that lie in different places, such as a datagram's length
// byte, its sender's part and its bytes: written where they go without being gathered first.
struct Piece {
    const char* bytes;
    std::uint64_t size;

    // A datagram's three, or one.
    static constexpr std::size_t kMost = 3;
    static std::uint64_t sizeOf(std::span<const Piece> pieces);
};

// The part of the store's text that lies on disk, in an unlinked temporary file. The file
// grows ahead of its text by regions of zeros written in one go, which the system keeps in
// large pages; lines written over them cost it about a third less than lines that grow the
// file piece by piece. Once written, a region also holds the room kept for reports: writing
// into it cannot fail for want of disk or for the file size limit.
class SpillFile {
public:
    static constexpr std::uint64_t kRegion = std::uint64_t{1} << 20;

    explicit SpillFile(const SpillFiles& files) : m_files(files) {}
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    struct Mark {
        std::uint64_t allocated;
        bool open;
    };
    Mark mark() const { return {m_allocated, m_fd >= 0}; }
    // -1 before the file is opened.
    int fd() const { return m_fd; }
    // Cannot fail: what a failed write left past the end goes too.
    void restore(const Mark& at);

    Refusal open();
    // Makes sure the file has disk blocks for its first `needed` bytes, up to the end of a
    // region when there is room for it.
    Refusal grow(std::uint64_t needed);
    Refusal write(std::span<const Piece> pieces, std::uint64_t offset) const;
    // 0 or the errno of the failure.
    int read(std::uint64_t offset, std::uint64_t size, char* out) const;

    // The file's bytes from its start that have disk blocks of their own.
    std::uint64_t allocated() const { return m_allocated; }

private:
    const SpillFiles& m_files;
    int m_fd = -1;
    std::uint64_t m_allocated = 0;
};

} // namespace wrenlow
