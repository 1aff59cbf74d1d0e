// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"

#include <cmath>
#include <string>
#include <vector>

namespace wrenlow::bench {

// Sends datagrams of random sizes at a fixed pace to the floor, the socket and the windows, and
// tabulates what was listed, lost and delayed. Each row is a fresh round with the same plan apart
// from its content. The windows' rounds with random bytes settle two goals at once, the one for
// big lines and the one for staying responsive in a flood. Rows with printable text are there for
// comparison and settle none.
void Driver::stageBigLines()
{
    // The goal's rate is also the pace of the blast.
    const double pace = Goal::of(GoalId::BigLines).limits[0].threshold;
    const std::string paceText = count(pace) + "/s";
    say("== goal 6: random datagrams of 0 to 65,507 bytes at " + paceText);
    table("### Big lines: " + count(static_cast<double>(m_scale.bigLines))
          + " datagrams of 0 to 65,507 bytes (random sizes) paced at " + paceText + ", 4 source ports\n");
    table("Random bytes: runs of printable ASCII, control characters, well-formed UTF-8 of 2 to 4 bytes, "
          "broken UTF-8 and arbitrary bytes. Printable text: the same sizes, ASCII only, for comparison.\n");
    table("| Receiver | content | listed | MB | in order, exact | blaster/s | posted event p99 / max | kernel drops |");
    table("|---|---|---|---|---|---|---|---|");
    struct Row {
        Target target;
        int content;
    };
    // Random bytes come first for all receivers, then printable text for the socket and the
    // offscreen window alone.
    std::vector<Row> rows = {{{Kind::Floor}, BlastPlan::kRandomSize}, {{Kind::Socket}, BlastPlan::kRandomSize}};
    for (const Display* display : {&m_offscreen, &m_xvfb})
        if (!display->env.empty())
            rows.push_back({{Kind::Window, display, 0}, BlastPlan::kRandomSize});
    rows.push_back({{Kind::Socket}, BlastPlan::kRandomSizeText});
    rows.push_back({{Kind::Window, &m_offscreen, 0}, BlastPlan::kRandomSizeText});
    for (const Row& row : rows) {
        const Target& t = row.target;
        BlastPlan plan;
        plan.size = row.content;
        plan.sources = 4;
        plan.seed = 7;
        // Decides whether the row is judged, and so also whether a failed round must still be
        // entered under its goal.
        const bool goalRow = t.kind == Kind::Window && row.content == BlastPlan::kRandomSize;
        const std::string content = row.content == BlastPlan::kRandomSize ? "random bytes" : "printable text";
        // Events are posted to windows alone, hence the dash for other receivers in that column.
        const Round r = freshRound(t, m_scale.bigLines, pace, plan, t.kind == Kind::Window ? "probe" : "");
        if (!r.ran) {
            stageFailed("big lines " + t.label() + ", " + content, r.why);
            if (goalRow)
                goal(GoalId::BigLines, " at " + paceText + ", " + t.label(), "no figure", std::nullopt);
            continue;
        }
        // Exactness is asked of windows only; the floor and the socket pass here on order alone.
        const bool exact = t.kind != Kind::Window || r.exact == 1;
        table("| " + t.label() + " | " + content + " | " + count(r.received) + "/" + count(r.sent) + " | "
              + fmt("%.0f", r.get("bytes") / 1e6) + " | " + (r.inOrder && exact ? "yes" : "NO") + " | "
              + count(r.blasterRate) + " | "
              + (t.kind == Kind::Window ? ms(r.get("probe_p99_ns")) + " / " + ms(r.get("probe_max_ns")) : "–") + " | "
              + count(r.kernelDrops) + " |");
        // The delay counts only if events were really posted and the window painted: a p99 without
        // samples, or from a window that never drew, proves nothing.
        if (goalRow)
            goal(GoalId::Flood, " of big lines, " + t.label(),
                 "p99 " + ms(r.get("probe_p99_ns")) + ", " + count(r.get("paints")) + " paints",
                 r.get("probe_n") > 0 && Goal::of(GoalId::Flood).holds({r.get("probe_p99_ns")}) && r.get("paints") > 0);
        // Losing nothing is not enough, as a sender that fell behind makes that easy. The blaster
        // must also have held the share kSenderHeld of the pace, so with a share of 0.9 a pace of
        // 1,000/s would need 900/s.
        if (goalRow)
            goal(GoalId::BigLines, " at " + paceText + ", " + t.label(),
                 count(r.received) + "/" + count(r.sent) + (r.exact == 1 ? " listed, exact" : " listed, NOT exact")
                     + fmt(", sender held %.0f/s", r.blasterRate),
                 r.lossless() && r.blasterRate >= kSenderHeld * pace);
    }
    table("");
}

} // namespace wrenlow::bench
