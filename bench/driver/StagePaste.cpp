// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"

#include <cmath>
#include <string>
#include <map>
#include <vector>

namespace wrenlow::bench {

// Measures a long paste into three of the program's text boxes and into a plain QLineEdit, on each
// display that has an environment. Every measurement is a new paste_window process whose one reply
// line becomes a map of figures, and an empty map stands for no reply. The plain box is run first
// on each display, because its paste plus paint time is the divisor of the ratios in that
// display's rows. The Xvfb display gets one more run, in which a second process owns the
// clipboard.
void Driver::stagePaste()
{
    const std::string chars = count(static_cast<double>(m_scale.pasteChars));
    say("== goal 8: a paste of " + chars + " characters into each text box");
    table("### Paste: " + chars + " characters with Ctrl+V into a text box, an event posted every 2 ms\n");
    table("The reference is a plain QLineEdit of the same size without a length limit, as the boxes were, "
          "in the same run. Paste: the key press until the text is in the box; paint: the first paint after it; "
          "posted event: the longest wait from just before the paste until 300 ms after it.\n");
    table("| Display | box | paste | paint | paste + paint vs QLineEdit | posted event p99 / max | memory growth | "
          "whole text |");
    table("|---|---|---|---|---|---|---|---|");
    for (const Display* display : {&m_offscreen, &m_xvfb}) {
        // A display without an environment is passed over silently: no row, no goal and no
        // failure.
        if (display->env.empty())
            continue;
        // One process per paste, so the memory growth and the waits belong to that paste alone.
        // The box name is not used when plain is set.
        auto once = [&](const std::string& box, bool plain,
                        bool external = false) -> std::map<std::string, std::string> {
            Child::Options o;
            o.argv = {m_bin + "/paste_window", "--chars", std::to_string(m_scale.pasteChars)};
            if (plain)
                o.argv.push_back("--plain");
            else
                o.argv.insert(o.argv.end(), {"--box", box});
            if (external)
                o.argv.push_back("--external");
            o.env = display->env;
            o.talk = true;
            o.stderrFile = m_log + "/paste.log";
            Child c(o);
            std::string line;
            if (!c.expect("paste", line, 120000))
                return {};
            // The figures are already in hand. The wait gives the process time to finish before
            // the next measurement starts.
            c.wait(10000);
            return keyValues(line);
        };
        const auto reference = once({}, true);
        // If the reference run gave nothing, this is NaN. The boxes are still measured and judged,
        // since the goal does not use the ratio, but their ratios print as NaN.
        const double referenceNs = number(reference, "paste_ns", NAN) + number(reference, "paint_ns", NAN);
        for (const char* box : {"txtSend", "txtRemoteHost", "txtRemotePort", "QLineEdit"}) {
            const bool plain = std::string(box) == "QLineEdit";
            // The QLineEdit row reuses the run made above instead of pasting a second time.
            const auto kv = plain ? reference : once(box, false);
            // With no probe events counted there are no waits to take a p99 or maximum from, so
            // such a run counts as having no figures.
            if (kv.empty() || number(kv, "probe_n", 0) <= 0) {
                stageFailed(std::string("paste ") + box + ", " + display->name, "no figures");
                if (!plain)
                    goal(GoalId::Paste, std::string(" ") + box + ", " + display->name, "no figure", std::nullopt);
                continue;
            }
            const double total = number(kv, "paste_ns") + number(kv, "paint_ns");
            const bool exact = number(kv, "exact", 0) == 1;
            // The ratio compares sums: 30 ms paste and 10 ms paint against a reference of 50 ms
            // give 0.800×.
            table("| " + display->name + " | " + (plain ? "plain QLineEdit (reference)" : box) + " | "
                  + ms(number(kv, "paste_ns")) + " | " + ms(number(kv, "paint_ns")) + " | "
                  + fmt("%.3f×", total / referenceNs) + " | " + ms(number(kv, "probe_p99_ns")) + " / "
                  + ms(number(kv, "probe_max_ns")) + " | " + fmt("%.0f MB", number(kv, "rss_growth") / 1e6) + " | "
                  + (exact ? "yes" : "NO") + " |");
            // The plain box is only the yardstick and has no goal. For the others the total and
            // the longest event wait are judged, both in nanoseconds, and a text that did not
            // arrive whole fails regardless of speed.
            if (!plain)
                goal(GoalId::Paste, std::string(" ") + box + ", " + display->name,
                     ms(total) + fmt(" (%.3f× QLineEdit)", total / referenceNs) + ", posted event max "
                         + ms(number(kv, "probe_max_ns")),
                     exact && Goal::of(GoalId::Paste).holds({total, number(kv, "probe_max_ns")}));
        }
        // Only the Xvfb display goes on, as the rest needs a clipboard that two processes share.
        if (display != &m_xvfb)
            continue;
        // From another program's clipboard: the window system carries the text across in pieces,
        // and Qt waits for all of them inside the paste.
        Child::Options owner;
        owner.argv = {m_bin + "/paste_window", "--chars", std::to_string(m_scale.pasteChars), "--own"};
        owner.env = display->env;
        owner.talk = true;
        owner.stderrFile = m_log + "/paste.log";
        Child clipboard(owner);
        std::string owning;
        // The paste may start only after the owner has reported that it holds the clipboard. If
        // that report does not come, the empty map leads to the same failure path as a paste
        // without figures.
        const auto kv = clipboard.expect("owning", owning, 20000) ? once("txtSend", false, true)
                                                                  : std::map<std::string, std::string>{};
        // The owner has to live until the paste is over: under X11 the text stays with the owning
        // process, which hands it out on request.
        clipboard.stop();
        if (kv.empty() || number(kv, "probe_n", 0) <= 0) {
            stageFailed("paste from another program, " + display->name, "no figures");
            goal(GoalId::Paste, " txtSend from another program, " + display->name, "no figure", std::nullopt);
            continue;
        }
        // Still divided by the plain box's paste without an outside owner, so the cost of the
        // transfer between programs shows in the ratio.
        const double total = number(kv, "paste_ns") + number(kv, "paint_ns");
        const bool exact = number(kv, "exact", 0) == 1;
        table("| " + display->name + " | txtSend, from another program | " + ms(number(kv, "paste_ns")) + " | "
              + ms(number(kv, "paint_ns")) + " | " + fmt("%.3f×", total / referenceNs) + " | "
              + ms(number(kv, "probe_p99_ns")) + " / " + ms(number(kv, "probe_max_ns")) + " | "
              + fmt("%.0f MB", number(kv, "rss_growth") / 1e6) + " | " + (exact ? "yes" : "NO") + " |");
        goal(GoalId::Paste, " txtSend from another program, " + display->name,
             ms(total) + fmt(" (%.3f× QLineEdit)", total / referenceNs) + ", posted event max "
                 + ms(number(kv, "probe_max_ns")),
             exact && Goal::of(GoalId::Paste).holds({total, number(kv, "probe_max_ns")}));
    }
    table("");
}

} // namespace wrenlow::bench
