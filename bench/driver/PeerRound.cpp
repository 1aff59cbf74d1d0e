// SPDX-License-Identifier: MIT
#include "PeerRound.h"

#include "Child.h"
#include "Machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace wrenlow::bench {

// socat and ncat write what they receive to a file; its length counts the datagrams (all of one
// size) and the headers in it tell their order.
Round peerRound(const Blaster& blaster, const std::string& log, Kind kind, std::uint64_t n, double rate,
                const BlastPlan& plan)
{
    // Each early return gives its reason in why; ran is set only at the end, once the file has
    // been read.
    Round r;
    r.targetRate = rate;
    const std::string program = findProgram(kind == Kind::Socat ? "socat" : "ncat");
    if (program.empty()) {
        r.why = "not installed";
        return r;
    }
    const std::string out = log + "/peer.out";
    Child::Options o;
    if (kind == Kind::Socat)
        o.argv = {program, "-u", "UDP-RECV:" + std::to_string(kPort), "STDOUT"};
    else
        o.argv = {program, "-u", "-l", "--recv-only", std::to_string(kPort)};
    o.stdoutFile = out;
    o.stderrFile = log + "/peers.log";
    Child peer(o);
    // Waits at most 500 times 10 ms, about 5 s, as datagrams sent before the port is bound would
    // be lost.
    for (int i = 0; i < 500 && !portBound(kPort); ++i)
        usleep(10000);
    if (!portBound(kPort)) {
        r.why = "did not bind";
        return r;
    }
    // The counter runs on from earlier rounds, so only its growth from here on is this round's.
    const double dropsBefore = rcvbufErrors();
    const auto sent = blaster.blast(n, rate, plan);
    if (sent.empty()) {
        r.why = "blaster failed";
        return r;
    }
    // Done once the file stops growing.
    off_t size = -1;
    // Counts polls in a row, 10 ms apart, that find the same size; growth starts the count again.
    // The size of -1 keeps the first poll from counting as quiet.
    for (int quiet = 0; quiet < kIdleMs / 10;) {
        usleep(10000);
        struct stat st {};
        stat(out.c_str(), &st);
        quiet = st.st_size == size ? quiet + 1 : 0;
        size = st.st_size;
    }
    peer.stop();
    r.kernelDrops = rcvbufErrors() - dropsBefore;
    r.sent = number(sent, "sent", 0);
    r.blasterRate = number(sent, "rate", 0);
    // The file keeps no datagram boundaries, so it is cut every plan.size bytes: 160 bytes at 16
    // are 10 datagrams. A shorter piece at the end is not counted.
    const auto each = static_cast<std::size_t>(plan.size);
    std::ifstream in(out, std::ios::binary);
    std::vector<char> record(each);
    std::int64_t last = -1;
    r.inOrder = true;
    while (each > 0 && in.read(record.data(), static_cast<std::streamsize>(each))) {
        const Header h = readHeader(std::string_view(record.data(), each));
        // Indexes 0, 1, 3 are in order, as a gap is loss; 0, 2, 1 or a repeated index is not. A
        // record without an index is taken as the next one.
        const auto index = h.hasIndex ? static_cast<std::int64_t>(h.index) : last + 1;
        r.inOrder = r.inOrder && index > last;
        last = index;
        r.received += 1;
    }
    r.ran = true;
    return r;
}

} // namespace wrenlow::bench
