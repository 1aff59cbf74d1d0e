// SPDX-License-Identifier: MIT
#pragma once

#include "Child.h"
#include "Target.h"

#include <memory>
#include <string>

namespace wrenlow::bench {

// Starts the receivers a round measures, from the programs in `bin`, each ready, settled and
// prefilled before anything is sent to it; and the X server that the window's Xvfb rounds
// show on, for as long as this lives.
class Receivers {
public:
    Receivers(std::string bin, std::string log, int settleMs);

    // False, with the Xvfb display unset, when there is no X server to be had.
    bool startXvfb();
    void stopXvfb() { m_xserver.reset(); }
    // Null, with why in `ready`, when it did not start or the kind is none of ours. Unsettled,
    // it is handed over as soon as it says it is ready.
    std::unique_ptr<Child> start(const Target& target, std::string& ready, bool settle = true) const;

    Display offscreen{"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}};
    Display xvfb;

private:
    std::string m_bin;
    std::string m_log;
    int m_settleMs;
    std::unique_ptr<Child> m_xserver;
};

} // namespace wrenlow::bench
