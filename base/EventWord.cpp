// SPDX-License-Identifier: MIT
#include "EventWord.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace wrenlow {

int makeEventWord()
{
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    return fd;
}

void signalEventWord(int fd)
{
    // An eventfd takes an eight-byte integer and adds it to its counter.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(fd, &one, sizeof one);
}

void clearEventWord(int fd)
{
    // One read takes the whole count and resets it to zero. With nothing signalled it fails at
    // once, because the descriptor does not block.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t r = ::read(fd, &count, sizeof count);
}

} // namespace wrenlow
