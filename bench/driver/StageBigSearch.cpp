// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"

#include <cmath>
#include <string>
#include <vector>

namespace wrenlow::bench {

// Searches for the highest rate of big datagrams that each receiver takes without loss, and judges
// the windows by their share of what the keeping floor reaches. The whole comparison is done once
// for random bytes and once for printable text, each with its own goal. Within one content the
// keeping floor is searched first, because the rows after it are divided by its result. Receivers
// that cannot be searched are reported and passed over.
void Driver::stageBigSearch()
{
    say("== big datagrams from four senders: highest lossless rate against the keeping floor");
    table("### Big datagrams: highest paced rate without loss (" + count(static_cast<double>(m_scale.bigStep))
          + " datagrams of 0 to 65,507 bytes a step, 4 sending processes with a source port each)\n");
    table("Lossless means every datagram listed, in order per sender and exact. Random bytes and printable text "
          "as in the big-lines stage below. A step with loss is tried once more, for every receiver alike "
          "(✗✓: lossless the second time).\n");
    table("The keeping floor is the recvmmsg floor that also appends every datagram's bytes to an unlinked file "
          "in TMPDIR: a receiver that keeps every line must at least put every byte somewhere. It is the "
          "reference here; the plain floor is shown for scale.\n");
    table("| Receiver | content | highest lossless rate | × keeping floor | steps |");
    table("|---|---|---|---|---|");
    for (const int content : {BlastPlan::kRandomSize, BlastPlan::kRandomSizeText}) {
        const bool random = content == BlastPlan::kRandomSize;
        const std::string contentName = random ? "random bytes" : "printable text";
        SearchPlan how;
        how.plan.size = content;
        how.plan.sources = 4;
        how.plan.seed = 7;
        // Matches the number of sources, so that each sending process gets one source port.
        how.senders = 4;
        how.firstRate = m_scale.firstBigRate;
        how.doublings = m_scale.bigDoublings;
        how.bisections = m_scale.bigBisections;
        // A step here is a fixed number of datagrams, not a length of time.
        how.count = m_scale.bigStep;
        how.granularity = 250;
        how.retry = true;
        // The keeping floor must stay at the front: the shares of the targets after it are taken
        // from its result.
        std::vector<Target> targets = {{Kind::KeepingFloor}, {Kind::Floor}};
        for (const Display* display : {&m_offscreen, &m_xvfb})
            if (!display->env.empty())
                targets.push_back({Kind::Window, display, 0});
        // Declared inside the loop over contents, so printable text is never measured against the
        // floor for random bytes.
        Search floor;
        for (const Target& t : targets) {
            say(" - " + t.label() + ", " + contentName);
            const Search s = search(t, how);
            const GoalId id = random ? GoalId::BigRandom : GoalId::BigText;
            // When a search did not run, its steps text serves as the reason.
            if (!s.ran) {
                stageFailed("big search " + t.label() + ", " + contentName, s.steps);
                if (t.kind == Kind::Window)
                    goal(id, ", " + t.label(), "no figure", std::nullopt);
                continue;
            }
            // Stored before the row is written, so the keeping floor's own row is a share of
            // itself.
            if (t.kind == Kind::KeepingFloor)
                floor = s;
            // The mark "≥" says that the senders gave out before the receiver did, so the rate is
            // a lower bound.
            table("| " + t.label() + " | " + contentName + " | " + (s.senderLimited ? "≥ " : "") + count(s.best)
                  + "/s | " + shareText(s, floor) + " | " + s.steps + "|");
            // A window at 12,000/s against a floor of 16,000/s is judged as 0.75. With no floor,
            // or a floor of 0, there is nothing to divide by and the goal gets no verdict instead
            // of a miss.
            if (t.kind == Kind::Window)
                goal(id, ", " + t.label(),
                     count(s.best) + "/s = " + shareText(s, floor) + " keeping floor ("
                         + (floor.senderLimited ? "≥ " : "") + count(floor.best) + "/s)",
                     floor.ran && floor.best > 0 ? std::optional<bool>(Goal::of(id).holds({s.best / floor.best}))
                                                 : std::nullopt);
        }
    }
    table("");
}

} // namespace wrenlow::bench
