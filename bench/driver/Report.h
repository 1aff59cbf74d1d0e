// SPDX-License-Identifier: MIT
#pragma once

#include "Goals.h"

#include <optional>
#include <string>
#include <vector>

namespace wrenlow::bench {

// What a run writes: progress on standard error, the report's tables on standard output and
// kept whole for the caller, and the goals' rows, written as one table once every stage ran.
class Report {
public:
    void say(const std::string& line);
    void table(const std::string& text);
    void stageFailed(const std::string& stage, const std::string& why);
    // A row of the goals table: "N. label" and `detail`; `met` is empty when there is no figure.
    void goal(GoalId id, const std::string& detail, const std::string& measured, std::optional<bool> met);

    // The goals by number, whatever order the stages ran in; returns how many were missed or
    // have no figure.
    int writeGoals();
    void writeStagesFailed();

    bool anyGoal() const { return !m_goals.empty(); }
    bool anyStageFailed() const { return !m_stagesFailed.empty(); }
    const std::string& text() const { return m_text; }

private:
    struct GoalRow {
        int number;
        std::string name, measured, target;
        std::optional<bool> met; // none: no figure
    };

    std::vector<GoalRow> m_goals;
    std::vector<std::string> m_stagesFailed;
    std::string m_text;
};

} // namespace wrenlow::bench
