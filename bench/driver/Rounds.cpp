// SPDX-License-Identifier: MIT
#include "Rounds.h"

#include "Figures.h"
#include "Machine.h"
#include "PeerRound.h"

#include <signal.h>

#include <fstream>

namespace wrenlow::bench {

// Runs one blast against one receiver and turns both sides' answers into a Round. The exchange has
// a fixed order: arm, wait for "armed", blast, "end", wait for "result". fresh wraps round with
// the start and the end of a receiver, while round alone works on one the caller already holds. An
// early return leaves ran false and the reason in why.
Rounds::Rounds(const Receivers& receivers, const Blaster& blaster, std::string log)
    : m_receivers(receivers), m_blaster(blaster), m_log(std::move(log))
{
}

// A paused receiver sleeps through the blast and then drains what its buffer kept: that shows
// how fast it reads, whatever the sender's speed.
Round Rounds::round(Child& receiver, std::uint64_t n, double rate, const BlastPlan& plan, const std::string& flags,
                    bool paused, int senders) const
{
    Round r;
    r.targetRate = rate;
    std::string line;
    // With n = 1000 and four senders this is "arm 1000 ", the plan's text, the flags and " split".
    receiver.writeLine("arm " + std::to_string(n) + ' ' + plan.text() + ' ' + flags + (senders > 1 ? " split" : ""));
    if (!receiver.expect("armed", line, 10000)) {
        r.why = "receiver did not arm";
        return r;
    }
    // Read only once the receiver is armed, so that the difference taken after the result leaves
    // out earlier drops.
    const double dropsBefore = rcvbufErrors();
    if (paused)
        receiver.signal(SIGSTOP);
    const auto sent = m_blaster.blast(n, rate, plan, senders);
    if (paused)
        receiver.signal(SIGCONT);
    // Sent even if the blast failed, and only after SIGCONT, since a stopped receiver could not
    // answer it.
    receiver.writeLine("end " + std::to_string(kIdleMs));
    if (sent.empty()) {
        r.why = "blaster failed";
        return r;
    }
    if (!receiver.expect("result", line, 180000)) {
        r.why = "receiver gave no result";
        return r;
    }
    r.kernelDrops = rcvbufErrors() - dropsBefore;
    std::ofstream(m_log + "/rounds.log", std::ios::app)
        << receiver.pid() << ' ' << fmt("%.0f", rate) << "/s " << line << '\n';
    r.kv = keyValues(line);
    r.sent = number(sent, "sent", 0);
    r.blasterRate = number(sent, "rate", 0);
    r.received = number(r.kv, "received", 0);
    r.inOrder = r.kv["in_order"] == "1";
    // Without the key, exact stays -1, which lossless() accepts; only a checked mismatch, 0,
    // counts against the round.
    if (r.kv.count("exact") != 0)
        r.exact = r.kv["exact"] == "1" ? 1 : 0;
    r.ran = true;
    return r;
}

Round Rounds::fresh(const Target& target, std::uint64_t n, double rate, const BlastPlan& plan, const std::string& flags,
                    bool paused, int senders) const
{
    // These two peers are not started by Receivers; flags, pause and sender count have no effect
    // on them.
    if (target.kind == Kind::Socat || target.kind == Kind::Ncat)
        return peerRound(m_blaster, m_log, target.kind, n, rate, plan);
    std::string ready;
    auto receiver = m_receivers.start(target, ready);
    if (!receiver) {
        Round r;
        r.why = target.label() + ": " + ready;
        return r;
    }
    Round r = round(*receiver, n, rate, plan, flags, paused, senders);
    receiver->writeLine("quit");
    receiver->wait(5000);
    return r;
}

} // namespace wrenlow::bench
