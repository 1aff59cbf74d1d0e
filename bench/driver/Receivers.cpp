// SPDX-License-Identifier: MIT
#include "Receivers.h"

#include "Machine.h"

#include <poll.h>
#include <unistd.h>

namespace wrenlow::bench {

// Launches receiver programs and hands each back as a child process that has reported its port
// bound. startXvfb has to succeed before a target can use the xvfb display, because only then does
// that display get its environment, which start passes on to a window receiver. On failure the
// caller gets null and the child goes with its unique_ptr.
Receivers::Receivers(std::string bin, std::string log, int settleMs)
    : m_bin(std::move(bin)), m_log(std::move(log)), m_settleMs(settleMs)
{
}

bool Receivers::startXvfb()
{
    const std::string program = findProgram("Xvfb");
    if (program.empty())
        return false;
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    // -displayfd lets the server pick a free display and tell us which.
    Child::Options o;
    // Xvfb writes its display number to the pipe by descriptor number, so the write end must stay
    // open in the child.
    o.argv = {program,   "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset",
              "-screen", "0",          "1280x1024x24"};
    o.stderrFile = m_log + "/xvfb.log";
    m_xserver = std::make_unique<Child>(o);
    // While this copy stayed open, read could not see end of file if the server exited without
    // naming a display.
    close(fds[1]);
    std::string number;
    char c = 0;
    // The 10 seconds apply to each byte, not to the whole number.
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        return false;
    // An answer of "99" gives DISPLAY ":99". Until here the environment is empty, which the stages
    // take as a sign to leave this display out.
    xvfb = {"Xvfb", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":" + number}}};
    return true;
}

std::unique_ptr<Child> Receivers::start(const Target& target, std::string& ready, bool settle) const
{
    Child::Options o;
    o.talk = true;
    o.stderrFile = m_log + "/receivers.log";
    switch (target.kind) {
    case Kind::Floor:
        o.argv = {m_bin + "/floor_receiver", std::to_string(kPort)};
        break;
    case Kind::KeepingFloor:
        o.argv = {m_bin + "/floor_receiver", std::to_string(kPort), "--keep"};
        break;
    case Kind::AskingFloor:
        o.argv = {m_bin + "/floor_receiver", std::to_string(kPort), "--ask"};
        break;
    case Kind::Socket:
        o.argv = {m_bin + "/socket_receiver"};
        break;
    case Kind::Window:
        o.argv = {m_bin + "/window_receiver"};
        o.env = target.display->env;
        break;
    default:
        return nullptr;
    }
    auto child = std::make_unique<Child>(o);
    // A missing "bound" key reads as an empty string, so it fails like any value but "1".
    if (!child->expect("ready", ready, 20000) || keyValues(ready)["bound"] != "1") {
        ready = "no ready line: " + ready;
        return nullptr;
    }
    if (settle)
        ::usleep(static_cast<useconds_t>(m_settleMs) * 1000);
    // The prefill must be confirmed as exact, or the round would start from an unknown number of
    // rows.
    if (target.prefill > 0) {
        std::string line;
        child->writeLine("prefill " + std::to_string(target.prefill));
        if (!child->expect("prefilled", line, 120000) || keyValues(line)["exact"] != "1") {
            ready = "prefill failed: " + line;
            return nullptr;
        }
    }
    return child;
}

} // namespace wrenlow::bench
