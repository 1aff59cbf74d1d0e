// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace wrenlow::bench {

// Every receiver binds this port, and every blast goes there.
constexpr int kPort = 1002;
// A round ends once nothing has arrived for this long after the blast.
constexpr int kIdleMs = 300;

struct Display {
    std::string name;
    std::map<std::string, std::string> env;
};

enum class Kind { Floor, KeepingFloor, AskingFloor, Socket, Window, Socat, Ncat };

// What a round measures: a kind of receiver, and for the window its display and its lines.
struct Target {
    Kind kind;
    const Display* display = nullptr; // the window only
    std::uint64_t prefill = 0;        // the window only
    std::string label() const;
};

} // namespace wrenlow::bench
