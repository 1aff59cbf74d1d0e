// SPDX-License-Identifier: MIT
#pragma once

#include "Blaster.h"
#include "Receivers.h"

#include <cmath>
#include <map>
#include <string>

namespace wrenlow::bench {

// What one blast at one receiver came to.
struct Round {
    bool ran = false;
    std::string why;
    double sent = 0;
    double received = 0;
    double blasterRate = 0;
    double targetRate = 0; // 0: full speed
    double kernelDrops = 0;
    bool inOrder = false;
    int exact = -1; // -1: not checked
    std::map<std::string, std::string> kv;

    bool lossless() const { return ran && sent > 0 && received == sent && inOrder && exact != 0; }
    double share() const { return sent > 0 ? received / sent : NAN; }
    double get(const std::string& key) const { return number(kv, key, NAN); }
};

// Runs rounds: a receiver is armed, the blast sent, and its result read back; each round is
// logged under `log`.
class Rounds {
public:
    Rounds(const Receivers& receivers, const Blaster& blaster, std::string log);

    Round round(Child& receiver, std::uint64_t n, double rate, const BlastPlan& plan, const std::string& flags = {},
                bool paused = false, int senders = 1) const;
    // On a receiver started for this round alone.
    Round fresh(const Target& target, std::uint64_t n, double rate, const BlastPlan& plan,
                const std::string& flags = {}, bool paused = false, int senders = 1) const;

private:
    const Receivers& m_receivers;
    const Blaster& m_blaster;
    std::string m_log;
};

} // namespace wrenlow::bench
