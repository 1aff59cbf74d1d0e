// SPDX-License-Identifier: MIT
#include "Blaster.h"

#include "Child.h"
#include "Figures.h"
#include "Target.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

namespace wrenlow::bench {

// Splits one blast among blaster processes on loopback and sums up what they report. blast()
// starts every child before it waits for the first, so that their sending overlaps, then reads the
// line each has left in its own output file. One child that fails, or whose line has no "sent",
// empties the whole result, and peerRound() takes an empty map as a failed blast.
Blaster::Blaster(std::string bin, std::string log) : m_bin(std::move(bin)), m_log(std::move(log)) {}

std::map<std::string, std::string> Blaster::blast(std::uint64_t n, double rate, const BlastPlan& plan,
                                                  int senders) const
{
    // Several senders share one blast, each its own source ports (blaster --part), all at once.
    std::vector<std::unique_ptr<Child>> blasters;
    for (int k = 0; k < senders; ++k) {
        Child::Options o;
        o.argv = {m_bin + "/blaster",
                  "--to",
                  "127.0.0.1:" + std::to_string(kPort),
                  "--count",
                  std::to_string(n),
                  "--rate",
                  fmt("%.0f", rate),
                  "--plan",
                  plan.text()};
        // Each child gets the same full n and rate; only --part tells them apart, "0/4" to "3/4"
        // for four senders.
        if (senders > 1) {
            o.argv.push_back("--part");
            o.argv.push_back(std::to_string(k) + "/" + std::to_string(senders));
        }
        o.stdoutFile = m_log + "/blaster" + std::to_string(k) + ".out";
        o.stderrFile = m_log + "/blaster.log";
        blasters.push_back(std::make_unique<Child>(o));
    }
    // Used only to bound the wait: 100,000 datagrams at 20,000/s take 5 s, so wait() is given
    // 35,000. Without a rate, 50,000/s is assumed.
    const double seconds = rate > 0 ? static_cast<double>(n) / rate : static_cast<double>(n) / 50000.0;
    double sent = 0;
    double longestNs = 0;
    for (int k = 0; k < senders; ++k) {
        if (blasters[static_cast<std::size_t>(k)]->wait(static_cast<int>(seconds * 1000) + 30000) != 0)
            return {};
        std::ifstream in(m_log + "/blaster" + std::to_string(k) + ".out");
        std::string line;
        std::getline(in, line);
        const auto kv = keyValues(line);
        if (kv.count("sent") == 0)
            return {};
        sent += number(kv, "sent", 0);
        longestNs = std::max(longestNs, number(kv, "elapsed_ns", 0));
    }
    // The rate they held together: all they sent over the time the slowest of them took.
    return {{"sent", fmt("%.0f", sent)}, {"rate", fmt("%.0f", longestNs > 0 ? sent * 1e9 / longestNs : 0)}};
}

} // namespace wrenlow::bench
