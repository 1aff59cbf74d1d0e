// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"

#include <cmath>
#include <string>
#include <vector>

namespace wrenlow::bench {

// Floods a window at full speed and checks that it still answers posted events and paints. On each
// display the round is run twice, with an empty list and with a prefilled one, so that trouble
// from a long list shows apart from the flood itself. Lost datagrams are shown but do not count
// against the goal here.
void Driver::stageFlood()
{
    say("== goal 5: a posted event and a repaint during a flood");
    BlastPlan plan;
    plan.size = 16;
    plan.sources = 4;
    table("### Window alive during a flood: " + count(static_cast<double>(m_scale.flood))
          + " datagrams at full speed, an event posted from another thread every 2 ms, a repaint asked every 10 ms\n");
    table("| Receiver | listed | posted event p50 / p99 / max | repaints asked → painted, p99 / max | paints |");
    table("|---|---|---|---|---|");
    for (const Display* display : {&m_offscreen, &m_xvfb}) {
        if (display->env.empty())
            continue;
        // The zero is spelled with its type because both values in the braces must have the same
        // one.
        for (std::uint64_t prefill : {std::uint64_t{0}, m_scale.prefill}) {
            const Target t{Kind::Window, display, prefill};
            // Asks the window for both measurements, the posted events and the repaints.
            const Round r = freshRound(t, m_scale.flood, 0, plan, "probe repaint");
            if (!r.ran) {
                stageFailed("flood " + t.label(), r.why);
                goal(GoalId::Flood, ", " + t.label(), "no figure", std::nullopt);
                continue;
            }
            const double p99 = r.get("probe_p99_ns");
            const double paints = r.get("paints");
            const double repaints = r.get("repaint_n");
            table("| " + t.label() + " | " + count(r.received) + "/" + count(r.sent) + " | " + ms(r.get("probe_p50_ns"))
                  + " / " + ms(p99) + " / " + ms(r.get("probe_max_ns")) + " | " + count(repaints) + ": "
                  + ms(r.get("repaint_p99_ns")) + " / " + ms(r.get("repaint_max_ns")) + " | " + count(paints) + " |");
            // A low p99 is accepted only with events behind it and at least one paint, so a window
            // that stood still cannot pass.
            goal(GoalId::Flood, ", " + t.label(), "p99 " + ms(p99) + ", " + count(paints) + " paints",
                 r.get("probe_n") > 0 && Goal::of(GoalId::Flood).holds({p99}) && paints > 0);
        }
    }
    table("");
}

} // namespace wrenlow::bench
