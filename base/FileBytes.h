// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

namespace wrenlow {

// A file for the program's own bytes in `directory` (the system's temporary directory when
// empty): unnamed where the system has them, else named and unlinked at once. Either way it
// vanishes with its descriptor and leaves nothing behind, not even after a crash. Returns the
// descriptor, or -1 with errno set.
int openUnnamedFile(const QString& directory);

// All of [offset, offset + size) of the file, through short transfers and interruptions.
// Both return 0, or the errno of the failure (EIO for a file that ends early).
int readAll(int fd, char* bytes, std::uint64_t size, std::uint64_t offset);
int writeAll(int fd, const char* bytes, std::uint64_t size, std::uint64_t offset);

// Puts a file back as a mark of it found it: closed again when it was not open then, else cut
// back to `size`. Cutting only fails for a descriptor that is not one.
void restoreFile(int& fd, bool wasOpen, std::uint64_t size);

} // namespace wrenlow
