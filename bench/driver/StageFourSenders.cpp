// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"

#include <cmath>
#include <string>
#include <vector>

namespace wrenlow::bench {

void Driver::stageFourSenders()
{
    say("== 16-byte datagrams from four senders at once: highest lossless rate against the floor");
    SearchPlan how;
    how.plan.size = 16;
    how.plan.sources = 4;
    how.senders = 4;
    how.firstRate = m_scale.firstRate4;
    how.doublings = m_scale.doublings4;
    how.bisections = m_scale.bisections4;
    how.seconds = m_scale.stepSeconds;
    how.granularity = 10000;
    how.retry = true;
    table("### Four senders: highest paced rate without loss (16-byte datagrams, " + fmt("%.1f s", m_scale.stepSeconds)
          + " a step, 4 sending processes with a source port each)\n");
    table("A step with loss is tried once more, for every receiver alike (✗✓: lossless the second time).\n");
    table("| Receiver | highest lossless rate | × floor | steps |");
    table("|---|---|---|---|");
    std::vector<Target> targets = {{Kind::Floor}, {Kind::Socket}};
    for (const Display* display : {&m_offscreen, &m_xvfb})
        if (!display->env.empty())
            targets.push_back({Kind::Window, display, 0});
    Search floor;
    for (const Target& t : targets) {
        say(" - " + t.label());
        const Search s = search(t, how);
        if (!s.ran) {
            stageFailed("four senders " + t.label(), s.steps);
            if (t.kind == Kind::Window)
                goal(GoalId::FourSenders, ", " + t.label(), "no figure", std::nullopt);
            continue;
        }
        if (t.kind == Kind::Floor)
            floor = s;
        table("| " + t.label() + " | " + (s.senderLimited ? "≥ " : "") + count(s.best) + "/s | " + shareText(s, floor)
              + " | " + s.steps + "|");
        if (t.kind == Kind::Window)
            goal(GoalId::FourSenders, ", " + t.label(),
                 count(s.best) + "/s = " + shareText(s, floor) + " floor (" + (floor.senderLimited ? "≥ " : "")
                     + count(floor.best) + "/s)",
                 floor.ran && floor.best > 0
                     ? std::optional<bool>(Goal::of(GoalId::FourSenders).holds({s.best / floor.best}))
                     : std::nullopt);
    }
    table("");
}

} // namespace wrenlow::bench
