// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"

#include <cmath>
#include <string>
#include <vector>

namespace wrenlow::bench {

// Times the first paint of a bare Qt window and of the program's window, and judges the ratio of
// their medians on each display that has an environment. Every start is a new process that answers
// with one line; index 0 of the arrays holds the bare window's figures and index 1 the program's.
// The starts come in pairs after one uncounted pair, and one start without an answer gives up that
// display.
void Driver::stageStartup()
{
    say("== start-up: first paint, bare Qt window against the program's window");
    table("### Start-up: process start to first paint (median of " + std::to_string(m_scale.starts) + " starts)\n");
    table("| Display | bare Qt window, 13 controls | frmWrenlow | ratio | before main(): bare / frmWrenlow |");
    table("|---|---|---|---|---|");
    for (const Display* display : {&m_offscreen, &m_xvfb}) {
        if (display->env.empty())
            continue;
        std::vector<double> paint[2], main[2];
        bool failed = false;
        // Round -1 is the warm-up, so 15 starts mean 16 pairs but 15 figures for each window. The
        // failed flag is tested here because the break below leaves only the inner loop.
        for (int i = -1; i < m_scale.starts && !failed; ++i) {
            for (int k = 0; k < 2; ++k) {
                // Alternate which goes first, so neither always runs on the other's warm caches.
                const int which = (i & 1) != 0 ? 1 - k : k;
                Child::Options o;
                o.argv = {m_bin + (which == 0 ? "/bare_window" : "/window_receiver"), "--startup"};
                o.env = display->env;
                o.talk = true;
                o.stampStart = true;
                o.stderrFile = m_log + "/startup.log";
                Child c(o);
                std::string line;
                if (!c.expect("startup", line, 20000)) {
                    failed = true;
                    break;
                }
                c.wait(10000);
                if (i < 0)
                    continue; // the warm-up start fills the caches
                const auto kv = keyValues(line);
                paint[which].push_back(number(kv, "paint_ns"));
                main[which].push_back(number(kv, "main_ns"));
            }
        }
        if (failed || paint[0].empty() || paint[1].empty()) {
            stageFailed("start-up " + display->name, "no first paint");
            goal(GoalId::Startup, ", " + display->name, "no figure", std::nullopt);
            continue;
        }
        const double bare = median(paint[0]);
        const double real = median(paint[1]);
        // Medians of 80 ms bare and 120 ms for the program give 1.50×.
        const double ratio = real / bare;
        table("| " + display->name + " | " + ms(bare) + " | " + ms(real) + " | " + fmt("%.2f×", ratio) + " | "
              + ms(median(main[0])) + " / " + ms(median(main[1])) + " |");
        goal(GoalId::Startup, ", " + display->name, ms(real) + " vs bare " + ms(bare) + " = " + fmt("%.2f×", ratio),
             Goal::of(GoalId::Startup).holds({ratio}));
    }
    table("");
}

} // namespace wrenlow::bench
