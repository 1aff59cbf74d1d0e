// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"

#include <cmath>
#include <string>
#include <vector>

namespace wrenlow::bench {

// Fills one offscreen receiver window with lines, works out its resident memory growth per line,
// then has the same filled window copy all of them to the clipboard. Both halves go the same way:
// a command is written, one reply line is awaited and split into named figures, and a table row
// and a goal verdict come out. The prefill has to succeed first, because the copy runs over those
// lines. A step without a reply records its goal with no verdict.
void Driver::stageMemory()
{
    say("== goal 3: memory per listed line");
    table("### Memory: " + count(static_cast<double>(m_scale.memoryLines)) + " lines of 50 characters listed\n");
    table("| Display | RSS growth | per line | store's own count | fill time | every line exact |");
    table("|---|---|---|---|---|---|");
    const Target window{Kind::Window, &m_offscreen, 0};
    std::string ready;
    auto receiver = startReceiver(window, ready);
    std::string line;
    if (!receiver) {
        stageFailed("memory", ready);
        goal(GoalId::Memory, "", "no figure", std::nullopt);
        return;
    }
    receiver->writeLine("prefill " + std::to_string(m_scale.memoryLines));
    if (!receiver->expect("prefilled", line, 120000)) {
        stageFailed("memory", "no prefill result");
        goal(GoalId::Memory, "", "no figure", std::nullopt);
        return;
    }
    const auto kv = keyValues(line);
    const double n = number(kv, "n");
    // Growth covers everything the process gained while filling, not just the line store. For
    // example, 150,000,000 bytes over n = 1,000,000 lines is 150.0 bytes per line.
    const double growth = number(kv, "rss_after") - number(kv, "rss_before");
    const double perLine = growth / n;
    const bool exact = kv.at("exact") == "1";
    table("| offscreen | " + fmt("%.1f MB", growth / 1e6) + " | " + fmt("%.1f bytes", perLine) + " | "
          + fmt("%.1f bytes", number(kv, "store_bytes") / n) + " | " + fmt("%.0f ms", number(kv, "fill_ms")) + " | "
          + (exact ? "yes" : "NO") + " |");
    table("");
    // A low figure is not enough: if the lines do not read back exactly, the goal is missed.
    goal(GoalId::Memory, "", fmt("%.1f bytes", perLine) + (exact ? ", all exact" : ", NOT exact"),
         Goal::of(GoalId::Memory).holds({perLine}) && exact);

    // "Copy all lines" over the same lines: the longest the window is held, and the whole copy.
    say("== \"Copy all lines\" over them");
    receiver->writeLine("copyall");
    // No early return here, so the receiver is told to quit whether or not the copy answered.
    if (!receiver->expect("copied", line, 120000)) {
        stageFailed("copy all lines", "no copy result");
        goal(GoalId::CopyAll, "", "no figure", std::nullopt);
    } else {
        const auto copied = keyValues(line);
        const double hold = number(copied, "longest_hold_ms");
        const bool same = copied.at("exact") == "1";
        table("### \"Copy all lines\" with " + count(number(copied, "lines")) + " lines listed\n");
        table(
            "| Display | longest hold of the window | until on the clipboard | characters | as the list shows them |");
        table("|---|---|---|---|---|");
        table("| offscreen | " + fmt("%.1f ms", hold) + " | " + fmt("%.0f ms", number(copied, "total_ms")) + " | "
              + count(number(copied, "units")) + " | " + (same ? "yes" : "NO") + " |");
        table("");
        // The hold arrives in milliseconds but is judged in nanoseconds: 12.5 ms is passed as
        // 12,500,000.
        goal(GoalId::CopyAll, ", " + count(number(copied, "lines")) + " lines",
             fmt("%.1f ms", hold) + (same ? ", exact" : ", NOT exact"),
             Goal::of(GoalId::CopyAll).holds({hold * 1e6}) && same);
    }
    receiver->writeLine("quit");
    receiver->wait(5000);
}

} // namespace wrenlow::bench
