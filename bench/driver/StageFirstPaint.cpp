// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"

#include <cmath>
#include <string>
#include <vector>

namespace wrenlow::bench {

// Measures how long a window takes to paint a view full of long rows, once with hostile text and
// once with plain, and compares the medians. Each sample comes from a receiver started for it
// alone, which is told what to show, answers with its time and is then asked to quit. One failed
// sample gives up the whole display, so a median is never taken from a partial set.
void Driver::stageFirstPaint()
{
    say("== first paint of a view full of rows of 1,024 units");
    table("### First paint of a full view: rows of 1,024 units, hostile or plain (median of "
          + std::to_string(m_scale.paints) + " fresh windows each)\n");
    table("Hostile rows are the big lines' random bytes as received: control characters, direction "
          "overrides, broken and well-formed UTF-8. Plain rows are printable ASCII of the same length.\n");
    table("| Display | rows | plain | hostile | hostile × plain |");
    table("|---|---|---|---|---|");
    for (const Display* display : {&m_offscreen, &m_xvfb}) {
        if (display->env.empty())
            continue;
        // Index 0 holds the plain times and index 1 the hostile ones.
        std::vector<double> took[2];
        std::string rows = "–";
        bool failed = false;
        for (int i = 0; i < m_scale.paints && !failed; ++i) {
            // Both kinds are measured once per pass: plain then hostile when i is 0, hostile then
            // plain when i is 1.
            for (int k = 0; k < 2; ++k) {
                // Alternate which goes first, so neither always runs on the other's warm caches.
                const bool hostile = ((i + k) & 1) != 0;
                std::string ready;
                auto receiver = startReceiver({Kind::Window, display, 0}, ready);
                std::string line;
                if (!receiver) {
                    // The break leaves only the inner loop; the flag is what ends the outer one.
                    failed = true;
                    break;
                }
                receiver->writeLine(std::string("paintrows ") + (hostile ? "hostile" : "plain"));
                if (!receiver->expect("painted", line, 20000)) {
                    failed = true;
                    break;
                }
                const auto kv = keyValues(line);
                // An answer without a paint behind it has no usable time.
                if (number(kv, "paints", 0) < 1) {
                    failed = true;
                    break;
                }
                took[hostile ? 1 : 0].push_back(number(kv, "ns"));
                rows = kv.count("rows") != 0 ? kv.at("rows") : rows;
                receiver->writeLine("quit");
                // Waits for the old window to go before the next is started, so that the two do
                // not compete while the next one is timed.
                receiver->wait(5000);
            }
        }
        if (failed || took[0].empty() || took[1].empty()) {
            stageFailed("first paint " + display->name, "no paint");
            goal(GoalId::FirstPaint, ", " + display->name, "no figure", std::nullopt);
            continue;
        }
        const double plain = median(took[0]);
        const double hostile = median(took[1]);
        // Plain rows at 4 ms and hostile ones at 6 ms print as 1.50×.
        table("| " + display->name + " | " + rows + " | " + ms(plain) + " | " + ms(hostile) + " | "
              + fmt("%.2f×", hostile / plain) + " |");
        // The hostile time alone is judged; the plain one is given for scale.
        goal(GoalId::FirstPaint, ", " + display->name, ms(hostile) + " (plain rows " + ms(plain) + ")",
             Goal::of(GoalId::FirstPaint).holds({hostile}));
    }
    table("");
}

} // namespace wrenlow::bench
