// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"

#include <cmath>
#include <string>
#include <vector>

namespace wrenlow::bench {

namespace {

// The pace the latency is measured at.
constexpr double kRate = 10000;

} // namespace

// Measures the time from sending a datagram to having it as a line, at a steady pace well apart
// from any burst. The floor and the socket are measured beside the windows to show how much of the
// delay arises before the window, but only windows are judged. All receivers get the same plan,
// each in a fresh round.
void Driver::stageLatency()
{
    const std::string paced = count(kRate) + "/s";
    say("== goal 4: latency from send to line at " + paced);
    BlastPlan plan;
    plan.size = 32; // long enough for the send stamp: lines of 50 characters
    plan.sources = 4;
    table("### Latency: send to line, " + count(static_cast<double>(m_scale.latencyCount)) + " datagrams paced at "
          + paced + "\n");
    table("| Receiver | listed | median | 99th percentile | max | blaster/s |");
    table("|---|---|---|---|---|---|");
    std::vector<Target> targets = {{Kind::Floor}, {Kind::Socket}};
    for (const Display* display : {&m_offscreen, &m_xvfb})
        if (!display->env.empty()) {
            // Each display gets two windows, one empty and one prefilled, so that a delay that
            // grows with the list can be seen.
            targets.push_back({Kind::Window, display, 0});
            targets.push_back({Kind::Window, display, m_scale.prefill});
        }
    for (const Target& t : targets) {
        const Round r = freshRound(t, m_scale.latencyCount, kRate, plan);
        if (!r.ran) {
            stageFailed("latency " + t.label(), r.why);
            if (t.kind == Kind::Window)
                goal(GoalId::Latency, " at " + paced + ", " + t.label(), "no figure", std::nullopt);
            continue;
        }
        const double p50 = r.get("delay_p50_ns"), p99 = r.get("delay_p99_ns");
        table("| " + t.label() + " | " + count(r.received) + "/" + count(r.sent) + " | " + us(p50) + " | " + us(p99)
              + " | " + us(r.get("delay_max_ns")) + " | " + count(r.blasterRate) + " |");
        // The figures follow the order of the goal's limits, median before p99. The round must
        // also be lossless, because a lost datagram has no delay and would otherwise flatter the
        // result.
        if (t.kind == Kind::Window)
            goal(GoalId::Latency, " at " + paced + ", " + t.label(), "median " + us(p50) + ", p99 " + us(p99),
                 Goal::of(GoalId::Latency).holds({p50, p99}) && r.lossless());
    }
    table("");
}

} // namespace wrenlow::bench
