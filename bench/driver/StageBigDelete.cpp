// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"

#include <cmath>
#include <map>
#include <string>

namespace wrenlow::bench {

// Times one big edit and its undo in a text box, and what memory the edit leaves in use, on each
// display that has an environment. For a display, a plain QLineEdit is measured first, since its
// time is what the later ratios are taken of; then six ways of removing the text run one after
// another. Every measurement is a child process that reports one line of key and value pairs,
// which becomes a table row and two goal verdicts. A run that fails is reported and the stage goes
// on.
void Driver::stageBigDelete()
{
    const std::string chars = count(static_cast<double>(m_scale.editChars));
    say("== goals 13 and 14: a big delete, in a text of " + chars + " characters in txtSend, and its undo");
    table("### Big delete: " + chars
          + " characters in txtSend, all (or the middle half) selected, deleted or typed over, undone\n");
    table("The reference is a plain QLineEdit without a length limit, as the boxes were, in the same run, with "
          "Ctrl+A, Delete. Edit and undo: the key (or the menu's Delete) until the text is in the box, plus the "
          "first paint after it. Kept: resident memory after the edit less before it, per character removed; "
          "QLineEdit frees its layout of the whole text as it deletes it, which hides what its history keeps.\n");
    table("| Display | edit | edit + paint | undo + paint | edit vs QLineEdit | kept per character | exact, undone |");
    table("|---|---|---|---|---|---|---|");
    for (const Display* display : {&m_offscreen, &m_xvfb}) {
        if (display->env.empty())
            continue;
        // Runs one operation in a process of its own, so the memory and undo history of one edit
        // cannot colour the figures of the next. An empty map means that no result line came.
        auto once = [&](const std::string& op, bool plain) -> std::map<std::string, std::string> {
            Child::Options o;
            o.argv = {m_bin + "/edit_window", "--chars", std::to_string(m_scale.editChars), "--op", op};
            if (plain)
                o.argv.push_back("--plain");
            o.env = display->env;
            o.talk = true;
            o.stderrFile = m_log + "/edit.log";
            Child c(o);
            std::string line;
            if (!c.expect("edit", line, 180000))
                return {};
            // The figures are already in the line, so the result of this wait does not change
            // them.
            c.wait(10000);
            return keyValues(line);
        };
        // Writes the table row and hands back the sums the goals are judged by, so that the table
        // and the verdicts rest on the same numbers. Edit and undo both include the paint that
        // follows them.
        auto row = [&](const std::string& name, const std::map<std::string, std::string>& kv, double reference) {
            const double edit = number(kv, "edit_ns") + number(kv, "paint_ns");
            const double undo = number(kv, "undo_ns") + number(kv, "undo_paint_ns");
            // Growth of 1,000,000 bytes over 500,000 removed characters gives 2.0 bytes. The lower
            // bound of 1 keeps a count of zero from dividing.
            const double kept = number(kv, "rss_growth") / std::max(1.0, number(kv, "removed"));
            // Both flags fall back to 0, so a report that lacks one reads as not exact.
            const bool exact = number(kv, "exact", 0) == 1 && number(kv, "restored", 0) == 1;
            table("| " + display->name + " | " + name + " | " + ms(edit) + " | " + ms(undo) + " | "
                  + fmt("%.3f×", edit / reference) + " | " + fmt("%.1f bytes", kept) + " | " + (exact ? "yes" : "NO")
                  + " |");
            return std::map<std::string, double>{{"edit", edit}, {"undo", undo}, {"kept", kept}, {"exact", exact}};
        };
        const auto reference = once("delete", true);
        // NAN makes a missing reference show up as a ratio that is not a number. The edits are
        // still measured and judged, because their goals take times and bytes, not the ratio.
        const double referenceNs = number(reference, "edit_ns", NAN) + number(reference, "paint_ns", NAN);
        if (reference.empty())
            stageFailed("big delete, plain QLineEdit, " + display->name, "no figures");
        else
            row("plain QLineEdit, Ctrl+A, Delete (reference)", reference, referenceNs);
        const std::pair<const char*, const char*> ops[] = {
            {"delete", "Ctrl+A, Delete"},          {"cut", "Ctrl+A, Ctrl+X"},
            {"type", "Ctrl+A, a letter"},          {"backspace", "Ctrl+A, Backspace"},
            {"menu", "Ctrl+A, the menu's Delete"}, {"middle", "middle half selected, Delete"}};
        for (const auto& [op, words] : ops) {
            const auto kv = once(op, false);
            const std::string detail = std::string(", ") + words + ", " + display->name;
            // An edit that removed nothing would look very fast and keep nothing, so it counts as
            // no figure.
            if (kv.empty() || number(kv, "removed", 0) <= 0) {
                stageFailed(std::string("big delete ") + op + ", " + display->name, "no figures");
                goal(GoalId::BigDelete, detail, "no figure", std::nullopt);
                goal(GoalId::DeleteKeeps, detail, "no figure", std::nullopt);
                continue;
            }
            const auto f = row(words, kv, referenceNs);
            // The figures go in the order of the goal's limits, edit before undo, and meeting the
            // times is not enough: the text must also have been exact and restored.
            goal(GoalId::BigDelete, detail,
                 "edit " + ms(f.at("edit")) + fmt(" (%.3f× QLineEdit)", f.at("edit") / referenceNs) + ", undo "
                     + ms(f.at("undo")),
                 f.at("exact") == 1 && Goal::of(GoalId::BigDelete).holds({f.at("edit"), f.at("undo")}));
            goal(GoalId::DeleteKeeps, detail, fmt("%.1f bytes", f.at("kept")),
                 Goal::of(GoalId::DeleteKeeps).holds({f.at("kept")}));
        }
    }
    table("");
}

} // namespace wrenlow::bench
