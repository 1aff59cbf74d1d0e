// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace wrenlow {

namespace {

// The toolkit's own options, as its documentation lists them for every application: those
// that take a value, as the next argument or after '=', and those that stand alone.
constexpr std::string_view kToolkitValued[] = {
    "style", "stylesheet", "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle", "session", "display", "geometry", "qmljsdebugger",
};
// These match only when they stand alone: "-sync=1" carries a value and so ends as an unrecognized
// option.
constexpr std::string_view kToolkitFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// N comes from the table itself, so a name added to a table is covered without a count to update.
// Only a whole name matches, not a prefix of one.
template<std::size_t N>
bool among(std::string_view name, const std::string_view (&names)[N])
{
    for (std::string_view known : names)
        if (name == known)
            return true;
    return false;
}

// Hands back the exit status 2, so that readCommandLine() can report and end in one return.
int usage(const char* program, const char* problem, std::string_view what)
{
    // A string_view need not end in a zero, so its length goes along as the precision.
    std::fprintf(stderr, "%s: %s '%.*s'\n", program, problem, static_cast<int>(what.size()), what.data());
    std::fprintf(stderr, "Usage: %s [--help] [--version]\nTry '%s --help' for more information.\n", program, program);
    return 2;
}

void help(const char* program)
{
    std::printf("Usage: %s [OPTION]...\n"
                "Exchange short text messages with one remote station over UDP, in one window.\n"
                "It receives on port 1002 and sends to the Remote host and Remote port set in the window.\n"
                "\n"
                "  --help     show this help and exit\n"
                "  --version  show the version and exit\n"
                "\n"
                "The toolkit's own options, such as -style NAME or -platform NAME, pass on to it.\n",
                program);
}

} // namespace

int readCommandLine(int argc, const char* const* argv, const char* version)
{
    // argv may be empty or start with a null pointer, hence the fixed name. Otherwise only the
    // part after the last slash is shown: "/usr/bin/wrenlow" gives "wrenlow".
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "wrenlow";
    if (const char* slash = std::strrchr(program, '/'))
        program = slash + 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help") {
            help(program);
            return 0;
        }
        if (argument == "--version") {
            std::printf("Wrenlow %s\n", version);
            return 0;
        }
        // After "--" only operands follow, and the program takes none.
        if (argument == "--") {
            if (i + 1 < argc)
                return usage(program, "extra operand", argv[i + 1]);
            continue;
        }
        // An empty argument and a lone "-" count as operands too. The size test also guarantees
        // that argument[1] exists for the next step.
        if (argument.size() < 2 || argument[0] != '-')
            return usage(program, "extra operand", argument);
        // One dash or two lead to the same name: "-style=x" and "--style=x" both give "style=x",
        // then "style" once the value is cut off.
        std::string_view name = argument.substr(argument[1] == '-' ? 2 : 1);
        const std::size_t equals = name.find('=');
        const bool hasValue = equals != std::string_view::npos;
        if (hasValue)
            name = name.substr(0, equals);
        if (among(name, kToolkitValued)) {
            // Without '=' the value is the next argument, and ++i steps over it so that it is not
            // taken for an operand. In "-style fusion", "fusion" is never looked at by itself. An
            // empty value, as in "-style=", still counts as one.
            if (!hasValue && ++i >= argc)
                return usage(program, "option requires an argument", argument);
            continue;
        }
        if (!hasValue && among(name, kToolkitFlags))
            continue;
        return usage(program, "unrecognized option", argument);
    }
    // No exit status is negative here, so main() can tell "go on" from a status of 0.
    return -1;
}

} // namespace wrenlow
