// SPDX-License-Identifier: MIT
#pragma once

#include <sys/socket.h>

namespace wrenlow {

// A socket address as the kernel gives or takes it.
struct PeerAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

} // namespace wrenlow
