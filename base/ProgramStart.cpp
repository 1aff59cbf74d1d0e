// SPDX-License-Identifier: MIT
#include "ProgramStart.h"

#include <csignal>

namespace wrenlow {

void prepareProgram()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace wrenlow
