// SPDX-License-Identifier: MIT
#include "Report.h"

#include <algorithm>
#include <cstdio>

namespace wrenlow::bench {

// Collects what a run has to tell: progress goes to standard error at once, while table text goes
// to standard output and into m_text alike. Goals and failed stages are only stored as they come
// in, and writeGoals and writeStagesFailed later put them out through table, so they land in the
// kept text too.
void Report::say(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

void Report::table(const std::string& text)
{
    // The added newline ends a row; text that already ends in one gets the blank line that
    // Markdown wants before a table.
    m_text += text + "\n";
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void Report::stageFailed(const std::string& stage, const std::string& why)
{
    m_stagesFailed.push_back(stage + ": " + why);
    say("!! " + stage + ": " + why);
}

void Report::goal(GoalId id, const std::string& detail, const std::string& measured, std::optional<bool> met)
{
    const Goal& g = Goal::of(id);
    m_goals.push_back({g.number(), std::to_string(g.number()) + ". " + g.label + detail, measured, g.target(), met});
}

int Report::writeGoals()
{
    table("### Goals\n");
    table("| Goal | Measured | Target | Result |");
    table("|---|---|---|---|");
    int missed = 0;
    // The stable sort keeps rows with the same goal number, such as one for each display, in the
    // order they were added.
    std::stable_sort(m_goals.begin(), m_goals.end(),
                     [](const GoalRow& a, const GoalRow& b) { return a.number < b.number; });
    for (const GoalRow& g : m_goals) {
        // An empty optional means no figure, and it counts as missed below, just like a false one.
        const std::string verdict = !g.met ? "no figure" : *g.met ? "met" : "**missed**";
        if (!g.met || !*g.met)
            ++missed;
        table("| " + g.name + " | " + g.measured + " | " + g.target + " | " + verdict + " |");
    }
    return missed;
}

void Report::writeStagesFailed()
{
    for (const std::string& f : m_stagesFailed)
        table("- stage without figures: " + f);
}

} // namespace wrenlow::bench
