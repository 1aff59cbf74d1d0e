// SPDX-License-Identifier: MIT
#pragma once

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace wrenlow::test {

// True under a sanitizer or Valgrind, where the program runs many times slower: tests check
// a responsiveness bound only outside them, and measure it everywhere.
inline bool instrumented()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#endif
#endif
#ifdef RUNNING_ON_VALGRIND
    if (RUNNING_ON_VALGRIND)
        return true;
#endif
    return false;
}

} // namespace wrenlow::test
