// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace wrenlow::bench {

// What the driver reads from the system about the namespace it runs in.
std::string findProgram(const std::string& name); // on PATH; empty when absent
double rcvbufErrors();
bool portBound(int port);
bool onlyLoopback();

} // namespace wrenlow::bench
