// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"

#include <cmath>
#include <string>
#include <vector>

namespace wrenlow::bench {

// Sets the program's socket beside two bare receive loops, one plain and one that also asks the
// kernel for per-datagram details. Each receiver goes through repeated loss bursts, repeated drain
// rounds and one longer burst, all with the same datagram plan, and ends as one table row. No goal
// is recorded here. A single round that did not run costs the receiver its whole row.
void Driver::stageSocket()
{
    say("== the socket alone against the recvmmsg floor");
    BlastPlan plan;
    plan.size = 16;
    plan.sources = 4;
    const Target floor{Kind::Floor};
    const Target asking{Kind::AskingFloor};
    const Target socket{Kind::Socket};
    table("### Socket alone against the plain recvmmsg loop (16-byte datagrams, 4 source ports)\n");
    table("Drain: the receiver is stopped (SIGSTOP) while " + count(static_cast<double>(m_scale.drain))
          + " datagrams fill its buffer, then resumed; its rate of reading them is its own, not the sender's.\n");
    table("| Receiver | lost of " + count(static_cast<double>(m_scale.lossBurst))
          + " at full speed (each run) | drain: datagrams/s (median of " + std::to_string(m_scale.drainRepeats)
          + ") | drain: CPU per datagram | full-speed burst of " + count(static_cast<double>(m_scale.rateBurst))
          + ": listed, received/s, blaster/s |");
    table("|---|---|---|---|---|");
    for (const Target* t : {&floor, &asking, &socket}) {
        std::string losses;
        bool ok = true;
        for (int i = 0; i < m_scale.lossRepeats; ++i) {
            const Round r = freshRound(*t, m_scale.lossBurst, 0, plan);
            ok = ok && r.ran;
            losses += (losses.empty() ? "" : ", ") + (r.ran ? count(r.sent - r.received) : "–");
            if (r.ran && !r.inOrder)
                losses += " (out of order)";
        }
        std::vector<double> drainRates, drainCpu;
        for (int i = 0; i < m_scale.drainRepeats; ++i) {
            const Round r = freshRound(*t, m_scale.drain, 0, plan, {}, true);
            ok = ok && r.ran;
            const double span = r.get("last_ns") - r.get("first_ns");
            if (r.ran && span > 0 && r.received > 1) {
                // Between the first and last of n datagrams lie n - 1 intervals: 8000 read in 10
                // ms give 7999 / 0.01 = 799,900 per second. The span can be zero, since the floor
                // stamps a whole batch with one time, hence the guard. CPU time is spent on every
                // datagram, so it is divided by n.
                drainRates.push_back((r.received - 1) * 1e9 / span);
                drainCpu.push_back(r.get("cpu_ns") / r.received);
            }
        }
        const Round r = freshRound(*t, m_scale.rateBurst, 0, plan);
        // If no drain round gave a usable span there is nothing to take a median of, so the row is
        // dropped.
        if (!ok || !r.ran || drainRates.empty()) {
            // Here r is the last burst, so a failure in an earlier round may leave no reason in
            // it, and the general text is used.
            stageFailed("socket " + t->label(), r.why.empty() ? "a round failed" : r.why);
            continue;
        }
        const double span = r.get("last_ns") - r.get("first_ns");
        const double delivered = span > 0 ? (r.received - 1) * 1e9 / span : NAN;
        table("| " + t->label() + " | " + losses + " | " + count(median(drainRates)) + " | "
              + fmt("%.2f µs", median(drainCpu) / 1e3) + " | " + count(r.received) + fmt(" (%.2f%%), ", 100 * r.share())
              + count(delivered) + ", " + count(r.blasterRate) + " |");
    }
    table("");
}

} // namespace wrenlow::bench
