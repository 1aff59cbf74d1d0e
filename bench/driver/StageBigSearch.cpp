// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"

#include <cmath>
#include <string>
#include <vector>

namespace wrenlow::bench {

// Compares the windows with the keeping floor on large datagrams, once for random bytes and once
// for printable text. Each content gets its own search plan and its own goal for each window.
// Every round searches its targets one after another, then pairs each window's best rate with the
// floor found in that same round. The resulting shares pile up over the rounds, and their median
// decides the goal.
void Driver::stageBigSearch()
{
    say("== big datagrams from four senders: highest lossless rate against the keeping floor");
    table("### Big datagrams: highest paced rate without loss (" + count(static_cast<double>(m_scale.bigStep))
          + " datagrams of 0 to 65,507 bytes a step, 4 sending processes with a source port each, "
          + std::to_string(m_scale.bigRounds) + " rounds)\n");
    table("Lossless means every datagram listed, in order per sender and exact. Random bytes and printable text "
          "as in the big-lines stage below. A step with loss is tried once more, for every receiver alike "
          "(✗✓: lossless the second time).\n");
    table("The keeping floor is the recvmmsg floor that also appends every datagram's bytes to an unlinked file "
          "in TMPDIR: a receiver that keeps every line must at least put every byte somewhere. It is the "
          "reference here; the plain floor is shown for scale, in the first round. Each round searches the "
          "keeping floor and the windows afresh, the floor first in one round and last in the next; a window's "
          "figure is the median of its rounds' shares of the same round's floor.\n");
    table("| Receiver | content | round | highest lossless rate | × keeping floor | steps |");
    table("|---|---|---|---|---|---|");
    for (const int content : {BlastPlan::kRandomSize, BlastPlan::kRandomSizeText}) {
        const bool random = content == BlastPlan::kRandomSize;
        const std::string contentName = random ? "random bytes" : "printable text";
        const GoalId id = random ? GoalId::BigRandom : GoalId::BigText;
        SearchPlan how;
        // The step is set by count, so seconds stays 0.
        how.plan.size = content;
        how.plan.sources = 4;
        how.plan.seed = 7;
        how.senders = 4;
        how.firstRate = m_scale.firstBigRate;
        how.doublings = m_scale.bigDoublings;
        how.bisections = m_scale.bigBisections;
        how.count = m_scale.bigStep;
        // A quarter of the default of 1000, so that bisection can tell apart rates that lie closer
        // together.
        how.granularity = 250;
        how.retry = true;
        std::vector<Target> windows;
        // A display without an environment, as xvfb is when no server started, gives no window
        // target.
        for (const Display* display : {&m_offscreen, &m_xvfb})
            if (!display->env.empty())
                windows.push_back({Kind::Window, display, 0});
        // Both vectors run parallel to windows: shares holds the numbers to judge, figures the
        // text for the report, which also covers rounds without a usable share.
        std::vector<std::vector<double>> shares(windows.size());
        std::vector<std::string> figures(windows.size());
        // Round 0 runs keeping floor, plain floor, windows; round 1 runs windows, keeping floor;
        // round 2 runs keeping floor, windows. Swapping the ends keeps a drift of the machine from
        // favouring one side in every round.
        for (int round = 0; round < m_scale.bigRounds; ++round) {
            std::vector<Target> targets;
            const bool floorFirst = round % 2 == 0;
            if (floorFirst)
                targets.push_back({Kind::KeepingFloor});
            if (round == 0)
                targets.push_back({Kind::Floor});
            targets.insert(targets.end(), windows.begin(), windows.end());
            if (!floorFirst)
                targets.push_back({Kind::KeepingFloor});
            // Declared inside the loop, so a search that fails leaves ran false here and cannot
            // borrow a result from an earlier round.
            Search floor;
            std::vector<Search> found(windows.size());
            for (const Target& t : targets) {
                say(" - " + t.label() + ", " + contentName + ", round " + std::to_string(round + 1));
                const Search s = search(t, how);
                if (!s.ran) {
                    // When a search did not run, steps holds the reason.
                    stageFailed("big search " + t.label() + ", " + contentName, s.steps);
                    continue;
                }
                if (t.kind == Kind::KeepingFloor)
                    floor = s;
                // Windows are told apart by the address of their display, so found keeps the order
                // of windows.
                for (std::size_t w = 0; w < windows.size(); ++w)
                    if (t.kind == Kind::Window && t.display == windows[w].display)
                        found[w] = s;
                // In rounds where the floor comes last, its result does not exist yet when a
                // window's row is written, so the share cell stays empty and the share shows up
                // only in the goal's figures.
                table("| " + t.label() + " | " + contentName + " | " + std::to_string(round + 1) + " | "
                      + (s.senderLimited ? "≥ " : "") + count(s.best) + "/s | "
                      + (t.kind == Kind::KeepingFloor || !floorFirst ? "" : shareText(s, floor)) + " | " + s.steps
                      + "|");
            }
            // By now both sides of the round are known, whichever ran first. A window at 6,000/s
            // against a floor at 8,000/s adds 0.75; a floor with a best of 0 adds nothing, which
            // also avoids dividing by zero.
            for (std::size_t w = 0; w < windows.size(); ++w) {
                figures[w] += (figures[w].empty() ? "" : ", ") + shareText(found[w], floor);
                // Where the floor never lost, the share is an upper bound ("≤"), judged as before.
                if (found[w].ran && floor.ran && floor.best > 0)
                    shares[w].push_back(found[w].best / floor.best);
            }
        }
        for (std::size_t w = 0; w < windows.size(); ++w) {
            const std::string label = windows[w].label();
            if (shares[w].empty()) {
                goal(id, ", " + label, "no figure (" + figures[w] + ")", std::nullopt);
                continue;
            }
            // Shares of 0.90, 1.10 and 1.00 give 1.00, so one odd round does not decide the goal.
            const double share = median(shares[w]);
            goal(id, ", " + label, fmt("median %.2f×", share) + " keeping floor (rounds: " + figures[w] + ")",
                 Goal::of(id).holds({share}));
        }
    }
    table("");
}

} // namespace wrenlow::bench
