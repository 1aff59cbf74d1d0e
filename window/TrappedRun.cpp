// SPDX-License-Identifier: MIT
#include "TrappedRun.h"

#include "Failure.h"

namespace wrenlow {

// Copies the failure's details, so the record outlives the caught exception.
void TrappedRun::record(const Failure& failure)
{
    m_error.number = failure.number();
    m_error.description = failure.description();
}

} // namespace wrenlow
