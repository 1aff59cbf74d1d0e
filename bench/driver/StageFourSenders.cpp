// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"

#include <cmath>
#include <string>
#include <vector>

namespace wrenlow::bench {

namespace {
constexpr int kSenders = 8;
} // namespace

// Eight senders: four cannot make the plain floor lose here. The machine's noise moves one search
// by more than the goal's margin, so the receivers take turns, round after round, and the goal
// is judged by the median of the rounds' ratios, each against the floor searched in its round.
void Driver::stageFourSenders()
{
    say("== 16-byte datagrams from eight senders at once: highest lossless rate against the floors");
    table("### Eight senders: highest paced rate without loss (16-byte datagrams, " + fmt("%.1f s", m_scale.stepSeconds)
          + " a step, each sending process with a source port of its own)\n");
    table("A step with loss is tried once more, for every receiver alike (✗✓: lossless the second time). The floor "
          "asking for sender and time asks the kernel for what the socket asks for every datagram (the sender's "
          "address, the receive time, the drop counter) and does nothing with it: what the socket and the window "
          "reach against it is what they cost beyond the kernel's share of a line. The receivers take turns, "
          + std::to_string(m_scale.rounds4) + " rounds of them, and the goal is judged by the median of the rounds' "
          "ratios to the floor asking the same in that round.\n");
    table("| Round | Receiver | highest lossless rate | × floor | × floor asking the same | steps |");
    table("|---|---|---|---|---|---|");
    std::vector<Target> windows;
    for (const Display* display : {&m_offscreen, &m_xvfb})
        if (!display->env.empty())
            windows.push_back({Kind::Window, display, 0});
    SearchPlan how;
    how.plan.size = 16;
    how.plan.sources = kSenders;
    how.senders = kSenders;
    how.firstRate = m_scale.firstRate4;
    how.doublings = m_scale.doublings4 + 1;
    // Fine enough that the steps' width is a few hundredths of the ratio.
    how.bisections = m_scale.bisections4 > 0 ? m_scale.bisections4 + 2 : 0;
    how.seconds = m_scale.stepSeconds;
    how.granularity = 10000;
    how.retry = true;
    // Each window's ratios, round by round; a round without a figure gives none.
    std::vector<std::vector<double>> ratios(windows.size());
    std::vector<std::vector<double>> rates(windows.size());
    std::vector<double> askingRates;
    Search floor;
    const auto row = [&](int round, const Target& t, const Search& s, const Search& asking) {
        table("| " + std::to_string(round) + " | " + t.label() + " | " + (s.senderLimited ? "≥ " : "")
              + count(s.best) + "/s | " + shareText(s, floor) + " | "
              + (t.kind == Kind::Floor || t.kind == Kind::AskingFloor ? "–" : shareText(s, asking)) + " | " + s.steps
              + "|");
    };
    for (int round = 1; round <= m_scale.rounds4; ++round) {
        // The plain floor once: it only places the others.
        if (round == 1) {
            say(" - floor, " + std::to_string(kSenders) + " senders");
            floor = search({Kind::Floor}, how);
            if (floor.ran)
                row(round, {Kind::Floor}, floor, floor);
            else
                stageFailed("eight senders floor", floor.steps);
        }
        const Target askingFloor{Kind::AskingFloor};
        say(" - round " + std::to_string(round) + ": " + askingFloor.label());
        const Search asking = search(askingFloor, how);
        if (!asking.ran) {
            stageFailed("eight senders " + askingFloor.label(), asking.steps);
            continue;
        }
        row(round, askingFloor, asking, asking);
        askingRates.push_back(asking.best);
        // The socket without the window once, beside the first round's floor: it tells the
        // window's share of the cost from the socket's.
        if (round == 1) {
            say(" - round 1: " + Target{Kind::Socket}.label());
            const Search socket = search({Kind::Socket}, how);
            if (socket.ran)
                row(round, {Kind::Socket}, socket, asking);
            else
                stageFailed("eight senders " + Target{Kind::Socket}.label(), socket.steps);
        }
        for (std::size_t w = 0; w < windows.size(); ++w) {
            say(" - round " + std::to_string(round) + ": " + windows[w].label());
            const Search s = search(windows[w], how);
            if (!s.ran) {
                stageFailed("eight senders " + windows[w].label(), s.steps);
                continue;
            }
            row(round, windows[w], s, asking);
            rates[w].push_back(s.best);
            // Where the asking floor lost nothing either, the ratio is only a bound and judges nothing.
            if (asking.best > 0 && !asking.senderLimited)
                ratios[w].push_back(s.best / asking.best);
        }
    }
    if (!askingRates.empty())
        table("| median | " + Target{Kind::AskingFloor}.label() + " | " + count(median(askingRates)) + "/s | | | |");
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const std::string label = ", " + windows[w].label();
        if (ratios[w].empty()) {
            goal(GoalId::FourSenders, label, "no figure", std::nullopt);
            continue;
        }
        const double ratio = median(ratios[w]);
        table("| median | " + windows[w].label() + " | " + count(median(rates[w])) + "/s | | "
              + fmt("%.2f×", ratio) + " | |");
        goal(GoalId::FourSenders, label,
             fmt("%.2f×", ratio) + " floor asking the same, median of " + std::to_string(ratios[w].size())
                 + " rounds (" + count(median(rates[w])) + "/s)",
             Goal::of(GoalId::FourSenders).holds({ratio}));
    }
    table("");
}

} // namespace wrenlow::bench
