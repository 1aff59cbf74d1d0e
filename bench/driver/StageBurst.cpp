// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"

#include <cmath>
#include <string>
#include <vector>

namespace wrenlow::bench {

// Fires one burst at full speed at the bare floor and then at a prefilled window on each display,
// and compares the shares that arrived. The floor goes first because a window must do at least as
// well as it did in the same run. If the floor fails, the windows are still measured and listed,
// but their goal stays without a verdict.
void Driver::stageBurst()
{
    say("== goal 1: burst into the window with a million lines listed");
    BlastPlan plan;
    plan.size = 16;
    plan.sources = 4;
    const std::string burst = count(static_cast<double>(m_scale.burst));
    table("### Burst: " + burst + " datagrams of 16 bytes at full speed, 4 source ports\n");
    table("| Receiver | listed | share | blaster/s | kernel drops | in order, exact | posted event p50 / p99 / max |");
    table("|---|---|---|---|---|---|---|");
    // The rate of 0 asks for full speed, not for a pace.
    const Round floor = freshRound({Kind::Floor}, m_scale.burst, 0, plan);
    if (!floor.ran)
        stageFailed("burst floor", floor.why);
    else
        table("| recvmmsg floor | " + count(floor.received) + " | " + fmt("%.3f%%", 100 * floor.share()) + " | "
              + count(floor.blasterRate) + " | " + count(floor.kernelDrops) + " | " + (floor.inOrder ? "yes" : "NO")
              + " | – |");
    for (const Display* display : {&m_offscreen, &m_xvfb}) {
        if (display->env.empty())
            continue;
        // The window already lists the prefill when the burst comes, so the cost of a long list is
        // part of the figure.
        const Target window{Kind::Window, display, m_scale.prefill};
        const Round r = freshRound(window, m_scale.burst, 0, plan, "probe");
        if (!r.ran) {
            stageFailed("burst " + window.label(), r.why);
            goal(GoalId::Burst, " of " + burst + " into " + window.label(), "no figure", std::nullopt);
            continue;
        }
        table("| " + window.label() + " | " + count(r.received) + " | " + fmt("%.3f%%", 100 * r.share()) + " | "
              + count(r.blasterRate) + " | " + count(r.kernelDrops) + " | " + (r.inOrder && r.exact == 1 ? "yes" : "NO")
              + " | " + ms(r.get("probe_p50_ns")) + " / " + ms(r.get("probe_p99_ns")) + " / "
              + ms(r.get("probe_max_ns")) + " |");
        // Passing the threshold is not enough: with the floor at 99.9%, a window at 99.8% misses
        // even if the goal asks for less. Order and content must be right as well.
        const bool met = floor.ran && Goal::of(GoalId::Burst).holds({r.share()}) && r.share() >= floor.share()
            && r.exact == 1 && r.inOrder;
        goal(GoalId::Burst, " of " + burst + " into " + window.label(),
             fmt("%.3f%%", 100 * r.share()) + " listed; floor " + fmt("%.3f%%", 100 * floor.share()),
             floor.ran ? std::optional<bool>(met) : std::nullopt);
    }
    table("");
}

} // namespace wrenlow::bench
