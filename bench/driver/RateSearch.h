// SPDX-License-Identifier: MIT
#pragma once

#include "Report.h"
#include "Rounds.h"

#include <cstdint>
#include <string>

namespace wrenlow::bench {

// A paced blast that the blaster could not hold within this share of its rate says more about
// the sender than the receiver.
constexpr double kSenderHeld = 0.97;

// How a rate search goes: what each step sends, from how many senders, and how far it climbs.
struct SearchPlan {
    BlastPlan plan;
    int senders = 1;
    double firstRate = 0;
    int doublings = 0;
    int bisections = 0;
    double seconds = 0;        // per step, or
    std::uint64_t count = 0;   // datagrams per step
    double granularity = 1000; // bisection rounds to this
    bool retry = false;        // a step with loss is tried once more
};

struct Search {
    bool ran = false;
    double best = 0;
    bool senderLimited = false;
    std::string steps; // "10k ✓ 20k ✓ 40k ✗ ..."
};

// The window's highest lossless rate as a share of the floor's.
std::string shareText(const Search& window, const Search& floor);

// Searches a receiver's highest lossless rate, a fresh round a step, saying each step.
class RateSearch {
public:
    RateSearch(const Rounds& rounds, Report& report);

    Search run(const Target& target, const SearchPlan& how) const;

private:
    const Rounds& m_rounds;
    Report& m_report;
};

} // namespace wrenlow::bench
