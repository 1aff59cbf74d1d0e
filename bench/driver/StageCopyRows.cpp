// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"

#include <string>

namespace wrenlow::bench {

// Measures how long copying the whole list holds up the window when its rows are full of
// characters shown as markers. For each kind of row a window receiver is started, told to fill and
// copy with one "copyrows" command, and asked to quit once its "copied" answer is in. A failure
// for one kind is reported with a goal row of its own, and the loop goes on to the next, so the
// goals table has a row for each kind either way.
void Driver::stageCopyRows()
{
    say("== \"Copy all lines\" over hostile rows of 65,507 bytes");
    table("### \"Copy all lines\" over " + count(static_cast<double>(m_scale.copyRows))
          + " received rows of 65,507 bytes, a timer at every pass of the event loop\n");
    table("Each kind of row becomes markers many times its length, so the copy reaches its limit of 64 Mi "
          "characters after a few hundred rows and keeps the newest whole rows that fit.\n");
    table("| Rows of | longest hold of the window | until on the clipboard | passes of the event loop | characters "
          "| earlier rows left out | as the list shows them |");
    table("|---|---|---|---|---|---|---|");
    // command is the word the receiver understands; name is what the table and the goal show.
    const struct {
        const char* command;
        const char* name;
    } kinds[] = {{"zwsp", "U+200B"}, {"c0", "byte 01"}, {"rlo", "U+202E and alef"}};
    for (const auto& kind : kinds) {
        // A fresh window for each, so that no kind copies over another's rows.
        std::string ready;
        auto receiver = startReceiver({Kind::Window, &m_offscreen, 0}, ready);
        std::string line;
        if (!receiver) {
            stageFailed("copy rows", ready);
            goal(GoalId::CopyRows, std::string(", ") + kind.name, "no figure", std::nullopt);
            continue;
        }
        receiver->writeLine(std::string("copyrows ") + kind.command + ' ' + std::to_string(m_scale.copyRows));
        // One wait of up to 120 seconds covers both receiving the rows and copying them.
        if (!receiver->expect("copied", line, 120000)) {
            stageFailed("copy rows", std::string("no copy result for ") + kind.name);
            goal(GoalId::CopyRows, std::string(", ") + kind.name, "no figure", std::nullopt);
            continue;
        }
        const auto copied = keyValues(line);
        // The longest hold, not the total time, is what the goal judges.
        const double hold = number(copied, "longest_hold_ms");
        const bool same = copied.at("exact") == "1";
        table(std::string("| ") + kind.name + " | " + fmt("%.1f ms", hold) + " | "
              + fmt("%.0f ms", number(copied, "total_ms")) + " | " + count(number(copied, "ticks")) + " | "
              + count(number(copied, "units")) + " | " + count(number(copied, "left_out")) + " | "
              + (same ? "yes" : "NO") + " |");
        // The answer is in milliseconds and the goal is held against nanoseconds: 12.5 ms becomes
        // 12,500,000. A quick copy that does not match the list still misses the goal.
        goal(GoalId::CopyRows, std::string(", ") + kind.name, fmt("%.1f ms", hold) + (same ? ", exact" : ", NOT exact"),
             Goal::of(GoalId::CopyRows).holds({hold * 1e6}) && same);
        receiver->writeLine("quit");
        receiver->wait(5000);
    }
    table("");
}

} // namespace wrenlow::bench
