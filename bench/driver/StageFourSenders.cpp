// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"

#include <cmath>
#include <string>
#include <vector>

namespace wrenlow::bench {

// Searches for the highest lossless rate of small datagrams from several sending processes, and
// judges the windows by their share of the plain floor. All receivers are searched with four
// senders, and again with eight if four could not bring the floor to its limit. The second pass
// replaces the results of the first, so the goals are settled after the loop, once per window. The
// floor that asks for sender and time gives a second share, which is shown but not judged.
void Driver::stageFourSenders()
{
    say("== 16-byte datagrams from four senders at once: highest lossless rate against the floor");
    table("### Four senders: highest paced rate without loss (16-byte datagrams, " + fmt("%.1f s", m_scale.stepSeconds)
          + " a step, each sending process with a source port of its own)\n");
    table("A step with loss is tried once more, for every receiver alike (✗✓: lossless the second time). Where "
          "four senders cannot make the floor lose, eight try again, and the goal is judged by the most senders "
          "tried. The floor asking for sender and time asks the kernel for what the socket asks for every "
          "datagram (the sender's address, the receive time, the drop counter) and does nothing with it: what "
          "the socket and the window reach against it is what they cost beyond the kernel's share of a line.\n");
    table("| Receiver | senders | highest lossless rate | × floor | × floor asking the same | steps |");
    table("|---|---|---|---|---|---|");
    // Both floors come before the receivers that are compared with them, as the shares in a row
    // use the floors found so far in the pass.
    std::vector<Target> targets = {{Kind::Floor}, {Kind::AskingFloor}, {Kind::Socket}};
    for (const Display* display : {&m_offscreen, &m_xvfb})
        if (!display->env.empty())
            targets.push_back({Kind::Window, display, 0});
    // A window's result, held back until it is known which number of senders counts.
    struct Judged {
        std::string label;
        Search window;
    };
    std::vector<Judged> judged;
    Search floor;
    Search asking;
    for (const int senders : {4, 8}) {
        // Eight senders are worth trying only if the floor ran and the senders, not the floor, set
        // its limit. Otherwise the results with four stand.
        if (senders > 4 && (!floor.ran || !floor.senderLimited))
            break;
        SearchPlan how;
        how.plan.size = 16;
        how.plan.sources = senders;
        how.senders = senders;
        how.firstRate = m_scale.firstRate4;
        // More senders can offer more, so the search may climb one doubling further.
        how.doublings = m_scale.doublings4 + (senders > 4 ? 1 : 0);
        how.bisections = m_scale.bisections4;
        how.seconds = m_scale.stepSeconds;
        how.granularity = 10000;
        how.retry = true;
        // Clears all results together, so windows with eight senders are never set against a floor
        // with four. If the floor then fails with eight, the goals get no verdict.
        judged.clear();
        floor = Search();
        asking = Search();
        for (const Target& t : targets) {
            say(" - " + t.label() + ", " + std::to_string(senders) + " senders");
            const Search s = search(t, how);
            if (!s.ran) {
                stageFailed("four senders " + t.label(), s.steps);
                // A failed window is kept too, so that its goal is still entered below, as "no
                // figure".
                if (t.kind == Kind::Window)
                    judged.push_back({t.label(), s});
                continue;
            }
            if (t.kind == Kind::Floor)
                floor = s;
            if (t.kind == Kind::AskingFloor)
                asking = s;
            // The plain floor has a dash in this column, since the floor it would be compared with
            // is searched after it.
            table("| " + t.label() + " | " + std::to_string(senders) + " | " + (s.senderLimited ? "≥ " : "")
                  + count(s.best) + "/s | " + shareText(s, floor) + " | "
                  + (t.kind == Kind::Floor ? "–" : shareText(s, asking)) + " | " + s.steps + "|");
            if (t.kind == Kind::Window)
                judged.push_back({t.label(), s});
        }
    }
    for (const Judged& j : judged) {
        if (!j.window.ran) {
            goal(GoalId::FourSenders, ", " + j.label, "no figure", std::nullopt);
            continue;
        }
        // A window at 600,000/s against a floor of 800,000/s is judged as 0.75. A floor that did
        // not run or reached 0 leaves the goal open.
        goal(GoalId::FourSenders, ", " + j.label,
             count(j.window.best) + "/s = " + shareText(j.window, floor) + " floor ("
                 + (floor.senderLimited ? "≥ " : "") + count(floor.best) + "/s), " + shareText(j.window, asking)
                 + " floor asking the same",
             floor.ran && floor.best > 0
                 ? std::optional<bool>(Goal::of(GoalId::FourSenders).holds({j.window.best / floor.best}))
                 : std::nullopt);
    }
    table("");
}

} // namespace wrenlow::bench
