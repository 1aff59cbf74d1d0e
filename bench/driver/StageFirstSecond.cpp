// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"
#include "Payload.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace wrenlow::bench {

// Finds out whether a window loses more datagrams when a flood comes right after it binds its port
// than when the flood comes later. Each round starts a new window, sleeps until the chosen delay
// after the bind time it reported, and blasts it. The lost shares are gathered in two sets, one
// for each delay, and the goal judges the difference between their medians. One failed round ends
// the display's turn without a figure.
void Driver::stageFirstSecond()
{
    say("== the first second: a flood soon after the bind against the same flood later");
    constexpr double kSoonS = 0.2;
    constexpr double kLaterS = 1.0;
    constexpr int kSenders = 8;
    BlastPlan plan;
    plan.size = 16;
    plan.sources = kSenders;
    table("### The first second: " + count(static_cast<double>(m_scale.firstSecondCount)) + " datagrams of 16 bytes at "
          + count(m_scale.firstSecondRate) + "/s from " + std::to_string(kSenders)
          + " senders, starting 0.2 s or 1 s after the window bound its port (alternate rounds, "
          + std::to_string(m_scale.firstSecondRounds) + " of each)\n");
    table("The window binds its port as the program's first act, before the toolkit starts; the delay runs from "
          "that bind to the blasters' start, and the blasters take a few milliseconds more to send.\n");
    table("| Receiver | flood after the bind | lost, each round | median lost |");
    table("|---|---|---|---|");
    for (const Display* display : {&m_offscreen, &m_xvfb}) {
        if (display->env.empty())
            continue;
        const Target t{Kind::Window, display, 0};
        // Index 0 is the short delay and index 1 the long one, matching which below.
        std::vector<double> lost[2];
        std::string rounds[2];
        bool failed = false;
        // For i from 0 to 7, which runs 0, 1, 1, 0, 0, 1, 1, 0, so each pair of rounds holds one
        // of each delay and the order flips from pair to pair.
        for (int i = 0; i < 2 * m_scale.firstSecondRounds && !failed; ++i) {
            // Alternate which goes first, so that neither always meets the machine in one mood.
            const int which = (i / 2 + i) % 2;
            const double delay = which == 0 ? kSoonS : kLaterS;
            std::string ready;
            // Started unsettled, because the settling pause would use up part or all of the delay
            // being measured.
            auto receiver = m_receivers.start(t, ready, false);
            if (!receiver) {
                stageFailed("first second " + t.label(), ready);
                failed = true;
                break;
            }
            // The bind time must come from the same monotonic clock as monotonicNs, or the
            // difference below means nothing. A missing key gives 0, which skips the sleep and
            // fails the round further down.
            const double boundNs = number(keyValues(ready), "bound_ns", 0);
            // Counted from the bind, not from now: with a bind at 5.00 s, a delay of 0.2 s and the
            // clock at 5.05 s, 150 ms remain. If the moment has passed, the blast starts at once.
            const double waitNs = boundNs + delay * 1e9 - static_cast<double>(monotonicNs());
            if (boundNs > 0 && waitNs > 0)
                ::usleep(static_cast<useconds_t>(waitNs / 1000));
            // The delay actually reached goes into the table, as a slow start can overshoot the
            // one asked for.
            const double startedS = (static_cast<double>(monotonicNs()) - boundNs) / 1e9;
            // round is called directly, not fresh, since the receiver is already running and its
            // bind time is needed.
            const Round r =
                m_rounds.round(*receiver, m_scale.firstSecondCount, m_scale.firstSecondRate, plan, {}, false, kSenders);
            receiver->writeLine("quit");
            receiver->wait(5000);
            if (!r.ran || boundNs <= 0) {
                stageFailed("first second " + t.label(), r.ran ? "the window told no bind time" : r.why);
                failed = true;
                break;
            }
            // 990,000 received of 1,000,000 sent is a share of 0.01, shown as 1.00%.
            const double share = 1 - r.share();
            lost[which].push_back(share);
            rounds[which] += fmt("%.2f%%", 100 * share) + fmt(" (%.2f s) ", startedS);
            say(fmt("   %.1f s after the bind: ", delay) + count(r.received) + "/" + count(r.sent)
                + fmt(", started %.3f s after it", startedS));
        }
        // A failure drops the medians of both delays, even if earlier rounds gave figures.
        if (failed || lost[0].empty() || lost[1].empty()) {
            goal(GoalId::FirstSecond, ", " + t.label(), "no figure", std::nullopt);
            continue;
        }
        const double soon = median(lost[0]);
        const double later = median(lost[1]);
        table("| " + t.label() + " | 0.2 s | " + rounds[0] + "| " + fmt("%.2f%%", 100 * soon) + " |");
        table("| " + t.label() + " | 1 s | " + rounds[1] + "| " + fmt("%.2f%%", 100 * later) + " |");
        // Losses of 3% soon and 1% later give 0.02. What is lost at both delays cancels out, and
        // the value goes negative when the later flood fares worse.
        goal(GoalId::FirstSecond, ", " + t.label(),
             fmt("%.2f%%", 100 * soon) + " lost at 0.2 s, " + fmt("%.2f%%", 100 * later) + " at 1 s",
             Goal::of(GoalId::FirstSecond).holds({soon - later}));
    }
    table("");
}

} // namespace wrenlow::bench
