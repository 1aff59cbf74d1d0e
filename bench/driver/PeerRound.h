// SPDX-License-Identifier: MIT
#pragma once

#include "Rounds.h"

#include <cstdint>
#include <string>

namespace wrenlow::bench {

// A round at socat or ncat, the receivers that other programs are measured against: each
// started for it, on kPort, writing what it receives to a file under `log`.
Round peerRound(const Blaster& blaster, const std::string& log, Kind kind, std::uint64_t n, double rate,
                const BlastPlan& plan);

} // namespace wrenlow::bench
