// SPDX-License-Identifier: MIT
#include "Target.h"

#include "Figures.h"

namespace wrenlow::bench {

// Builds a target's readable name: fixed text for the floors, the socket and the tools, while a
// window adds its line count, or "empty" for none, and its display's name, so `display` must be
// set.
std::string Target::label() const
{
    switch (kind) {
    case Kind::Floor:
        return "recvmmsg floor";
    case Kind::KeepingFloor:
        return "keeping floor";
    case Kind::AskingFloor:
        return "floor asking for sender and time";
    case Kind::Socket:
        return "DatagramSocket";
    case Kind::Socat:
        return "socat";
    case Kind::Ncat:
        return "ncat";
    case Kind::Window:
        break;
    }
    return "window, " + std::string(prefill > 0 ? count(static_cast<double>(prefill)) + " lines" : "empty") + ", "
        + display->name;
}

} // namespace wrenlow::bench
