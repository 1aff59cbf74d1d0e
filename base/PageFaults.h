// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

namespace wrenlow {

// Both fault in the pages of [bytes, bytes + size) for writing. Through the kernel, leaving
// what the memory holds as it was; false where the kernel cannot (before Linux 5.14).
bool adviseWrite(char* bytes, std::size_t size);
// By writing a zero into every page, inside the range only.
void touchPages(char* bytes, std::size_t size);
// Through the kernel where it can, by writing zeros where it cannot: for memory whose content
// does not matter yet, which a thread that must not wait will write soon.
void faultIn(char* bytes, std::size_t size);

} // namespace wrenlow
