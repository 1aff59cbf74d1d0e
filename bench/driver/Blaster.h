// SPDX-License-Identifier: MIT
#pragma once

#include "Payload.h"

#include <cstdint>
#include <map>
#include <string>

namespace wrenlow::bench {

// Sends a blast to kPort with the blaster in `bin`, its output and errors under `log`.
class Blaster {
public:
    Blaster(std::string bin, std::string log);

    // "sent" and "rate" (what all senders held together); empty when a sender failed.
    std::map<std::string, std::string> blast(std::uint64_t n, double rate, const BlastPlan& plan,
                                             int senders = 1) const;

private:
    std::string m_bin;
    std::string m_log;
};

} // namespace wrenlow::bench
