// SPDX-License-Identifier: MIT
#include "ProgramStart.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wrenlow {

namespace {

// Unset and empty alike: the toolkit reads an empty QT_QPA_PLATFORM as none, and an empty
// display name connects nowhere.
bool named(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// The toolkit takes "-platform NAME" and "-display NAME" with one dash or two.
bool namedOnCommandLine(int argc, const char* const* argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const char* option = argv[i];
        if (option == nullptr || option[0] != '-')
            continue;
        if (option[1] == '-')
            ++option;
        if (std::strcmp(option, "-platform") == 0 || std::strcmp(option, "-display") == 0)
            return true;
    }
    return false;
}

} // namespace

void prepareProgram()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

bool lacksGraphicalSession(int argc, const char* const* argv)
{
    if (named("DISPLAY") || named("WAYLAND_DISPLAY") || named("QT_QPA_PLATFORM") || namedOnCommandLine(argc, argv))
        return false;
    std::fputs("Wrenlow is a desktop program and needs a graphical session: neither DISPLAY nor "
               "WAYLAND_DISPLAY is set\n",
               stderr);
    return true;
}

} // namespace wrenlow
