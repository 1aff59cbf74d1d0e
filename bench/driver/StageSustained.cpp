// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"

#include <cmath>
#include <string>
#include <vector>

namespace wrenlow::bench {

// Searches for the highest paced rate each receiver takes without loss and sets it against
// socat's. Socat has to stay first in the list, because its result is the divisor for the rows
// after it. The program's window is tried on each available display, both empty and prefilled, and
// only the window rows are judged as goals.
void Driver::stageSustained()
{
    say("== goal 2: highest paced rate without loss");
    std::vector<Target> targets = {{Kind::Socat}, {Kind::Ncat}, {Kind::Floor}, {Kind::Socket}};
    for (const Display* display : {&m_offscreen, &m_xvfb}) {
        if (display->env.empty())
            continue;
        targets.push_back({Kind::Window, display, 0});
        targets.push_back({Kind::Window, display, m_scale.prefill});
    }
    table("### Sustained: highest paced rate without loss (16-byte datagrams, " + fmt("%.1f s", m_scale.stepSeconds)
          + " a step, one source port)\n");
    table("| Receiver | highest lossless rate | × socat | steps |");
    table("|---|---|---|---|");
    // Stays NaN if socat's search does not run, which turns the later ratios into NaN instead of
    // plausible numbers.
    double socat = NAN;
    std::vector<std::pair<Target, Search>> results;
    for (const Target& t : targets) {
        say(" - " + t.label());
        const Search s = search(t);
        if (!s.ran) {
            stageFailed("sustained " + t.label(), s.steps);
            continue;
        }
        if (t.kind == Kind::Socat)
            socat = s.best;
        results.push_back({t, s});
        // When the sender was the limit, the receiver might have taken more, so the rate is shown
        // as a lower bound.
        const std::string best = (s.senderLimited ? "≥ " : "") + count(s.best) + "/s";
        table("| " + t.label() + " | " + best + " | " + fmt("%.1f", s.best / socat) + " | " + s.steps + "|");
        if (t.kind == Kind::Window) {
            const double ratio = s.best / socat;
            const bool met = Goal::of(GoalId::Sustained).holds({ratio});
            // Without a positive socat rate there is no verdict: a NaN ratio says nothing, and
            // dividing by zero would give infinity.
            goal(GoalId::Sustained, ", " + t.label(),
                 (s.senderLimited ? "≥ " : "") + count(s.best) + "/s = " + fmt("%.1f", ratio) + "× socat ("
                     + count(socat) + "/s)",
                 std::isnan(socat) || socat <= 0 ? std::nullopt : std::optional<bool>(met));
        }
    }
    if (std::isnan(socat))
        stageFailed("sustained", "no figure for socat");
    table("");
}

} // namespace wrenlow::bench
