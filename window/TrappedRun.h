// SPDX-License-Identifier: MIT
#pragma once

#include "Failure.h"

#include <QString>

#include <cstdint>
#include <utility>

namespace wrenlow {

// The most recent failure of one run of a trapped handler; number 0 means none.
struct ErrorRecord {
    std::int32_t number = 0;
    QString description;

    bool holdsError() const { return number != 0; }
};

// One run of a trapped handler: every step is attempted, a failing step is abandoned where it
// failed and its failure replaces the record, and the run goes on with the next step.
class TrappedRun {
public:
    template<typename Step>
    void step(Step&& body)
    {
        try {
            std::forward<Step>(body)();
        } catch (const Failure& failure) {
            record(failure);
        }
    }

    // The condition of a conditional step. A condition whose evaluation fails counts as met,
    // so the run continues with the first step inside the conditional.
    template<typename Condition>
    bool condition(Condition&& test)
    {
        try {
            return std::forward<Condition>(test)();
        } catch (const Failure& failure) {
            record(failure);
            return true;
        }
    }

    const ErrorRecord& error() const { return m_error; }

private:
    void record(const Failure& failure);

    ErrorRecord m_error;
};

} // namespace wrenlow
