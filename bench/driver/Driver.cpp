// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"
#include "TouchMemory.h"
#include "Machine.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace wrenlow::bench {

// In the order they run; --only picks some by name.
const Driver::Stage Driver::kStages[] = {
    {"startup", &Driver::stageStartup},
    {"socket", &Driver::stageSocket},
    {"burst", &Driver::stageBurst},
    {"sustained", &Driver::stageSustained},
    {"memory", &Driver::stageMemory},
    {"latency", &Driver::stageLatency},
    {"flood", &Driver::stageFlood},
    {"biglines", &Driver::stageBigLines},
    {"paste", &Driver::stagePaste},
    {"bigdelete", &Driver::stageBigDelete},
    {"foursenders", &Driver::stageFourSenders},
    {"bigsearch", &Driver::stageBigSearch},
    {"firstpaint", &Driver::stageFirstPaint},
    {"copyrows", &Driver::stageCopyRows},
    {"find", &Driver::stageFind},
    {"save", &Driver::stageSave},
    {"decoder", &Driver::stageDecoder},
};

std::string Driver::stageNames()
{
    std::string names;
    // Appended piece by piece: GCC 12 at -O3 sees an overlapping copy in the one-line form.
    for (const Stage& stage : kStages) {
        if (!names.empty())
            names += ',';
        names += stage.name;
    }
    return names;
}

std::string Target::label() const
{
    switch (kind) {
    case Kind::Floor:
        return "recvmmsg floor";
    case Kind::KeepingFloor:
        return "keeping floor";
    case Kind::AskingFloor:
        return "floor asking for sender and time";
    case Kind::Socket:
        return "DatagramSocket";
    case Kind::Socat:
        return "socat";
    case Kind::Ncat:
        return "ncat";
    case Kind::Window:
        break;
    }
    return "window, " + std::string(prefill > 0 ? count(static_cast<double>(prefill)) + " lines" : "empty") + ", "
        + display->name;
}

Driver::Driver(const Scale& scale, std::string bin, std::string logDir)
    : m_scale(scale), m_bin(std::move(bin)), m_log(std::move(logDir))
{
    m_offscreen = {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}};
}

void Driver::say(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

void Driver::table(const std::string& text)
{
    m_report += text + "\n";
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void Driver::stageFailed(const std::string& stage, const std::string& why)
{
    m_stagesFailed.push_back(stage + ": " + why);
    say("!! " + stage + ": " + why);
}

void Driver::goal(GoalId id, const std::string& detail, const std::string& measured, std::optional<bool> met)
{
    const Goal& g = Goal::of(id);
    m_goals.push_back({g.number(), std::to_string(g.number()) + ". " + g.label + detail, measured, g.target(), met});
}

bool Driver::startXvfb()
{
    const std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty())
        return false;
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    // -displayfd lets the server pick a free display and tell us which.
    Child::Options o;
    o.argv = {xvfb,      "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset",
              "-screen", "0",          "1280x1024x24"};
    o.stderrFile = m_log + "/xvfb.log";
    m_xserver = std::make_unique<Child>(o);
    close(fds[1]);
    std::string number;
    char c = 0;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        return false;
    m_xvfb = {"Xvfb", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":" + number}}};
    return true;
}

std::unique_ptr<Child> Driver::startReceiver(const Target& target, std::string& ready)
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
    if (!child->expect("ready", ready, 20000) || keyValues(ready)["bound"] != "1") {
        ready = "no ready line: " + ready;
        return nullptr;
    }
    ::usleep(static_cast<useconds_t>(m_scale.settleMs) * 1000);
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

std::map<std::string, std::string> Driver::blast(std::uint64_t n, double rate, const BlastPlan& plan, int senders)
{
    // Several senders share one blast, each its own source ports (blaster --part), all at once.
    std::vector<std::unique_ptr<Child>> blasters;
    for (int k = 0; k < senders; ++k) {
        Child::Options o;
        o.argv = {m_bin + "/blaster",
                  "--to",
                  "127.0.0.1:" + std::to_string(kPort),
                  "--count",
                  std::to_string(n),
                  "--rate",
                  fmt("%.0f", rate),
                  "--plan",
                  plan.text()};
        if (senders > 1) {
            o.argv.push_back("--part");
            o.argv.push_back(std::to_string(k) + "/" + std::to_string(senders));
        }
        o.stdoutFile = m_log + "/blaster" + std::to_string(k) + ".out";
        o.stderrFile = m_log + "/blaster.log";
        blasters.push_back(std::make_unique<Child>(o));
    }
    const double seconds = rate > 0 ? static_cast<double>(n) / rate : static_cast<double>(n) / 50000.0;
    double sent = 0;
    double longestNs = 0;
    for (int k = 0; k < senders; ++k) {
        if (blasters[static_cast<std::size_t>(k)]->wait(static_cast<int>(seconds * 1000) + 30000) != 0)
            return {};
        std::ifstream in(m_log + "/blaster" + std::to_string(k) + ".out");
        std::string line;
        std::getline(in, line);
        const auto kv = keyValues(line);
        if (kv.count("sent") == 0)
            return {};
        sent += number(kv, "sent", 0);
        longestNs = std::max(longestNs, number(kv, "elapsed_ns", 0));
    }
    // The rate they held together: all they sent over the time the slowest of them took.
    return {{"sent", fmt("%.0f", sent)}, {"rate", fmt("%.0f", longestNs > 0 ? sent * 1e9 / longestNs : 0)}};
}

// A paused receiver sleeps through the blast and then drains what its buffer kept: that shows
// how fast it reads, whatever the sender's speed.
Round Driver::round(Child& receiver, std::uint64_t n, double rate, const BlastPlan& plan, const std::string& flags,
                    bool paused, int senders)
{
    Round r;
    r.targetRate = rate;
    std::string line;
    receiver.writeLine("arm " + std::to_string(n) + ' ' + plan.text() + ' ' + flags + (senders > 1 ? " split" : ""));
    if (!receiver.expect("armed", line, 10000)) {
        r.why = "receiver did not arm";
        return r;
    }
    const double dropsBefore = rcvbufErrors();
    if (paused)
        receiver.signal(SIGSTOP);
    const auto sent = blast(n, rate, plan, senders);
    if (paused)
        receiver.signal(SIGCONT);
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
    if (r.kv.count("exact") != 0)
        r.exact = r.kv["exact"] == "1" ? 1 : 0;
    r.ran = true;
    return r;
}

Round Driver::freshRound(const Target& target, std::uint64_t n, double rate, const BlastPlan& plan,
                         const std::string& flags, bool paused, int senders)
{
    if (target.kind == Kind::Socat || target.kind == Kind::Ncat)
        return peerRound(target.kind, n, rate, plan);
    std::string ready;
    auto receiver = startReceiver(target, ready);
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

// socat and ncat write what they receive to a file; its length counts the datagrams (all of one
// size) and the headers in it tell their order.
Round Driver::peerRound(Kind kind, std::uint64_t n, double rate, const BlastPlan& plan)
{
    Round r;
    r.targetRate = rate;
    const std::string program = findProgram(kind == Kind::Socat ? "socat" : "ncat");
    if (program.empty()) {
        r.why = "not installed";
        return r;
    }
    const std::string out = m_log + "/peer.out";
    Child::Options o;
    if (kind == Kind::Socat)
        o.argv = {program, "-u", "UDP-RECV:" + std::to_string(kPort), "STDOUT"};
    else
        o.argv = {program, "-u", "-l", "--recv-only", std::to_string(kPort)};
    o.stdoutFile = out;
    o.stderrFile = m_log + "/peers.log";
    Child peer(o);
    for (int i = 0; i < 500 && !portBound(kPort); ++i)
        usleep(10000);
    if (!portBound(kPort)) {
        r.why = "did not bind";
        return r;
    }
    const double dropsBefore = rcvbufErrors();
    const auto sent = blast(n, rate, plan);
    if (sent.empty()) {
        r.why = "blaster failed";
        return r;
    }
    // Done once the file stops growing.
    off_t size = -1;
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
    const auto each = static_cast<std::size_t>(plan.size);
    std::ifstream in(out, std::ios::binary);
    std::vector<char> record(each);
    std::int64_t last = -1;
    r.inOrder = true;
    while (each > 0 && in.read(record.data(), static_cast<std::streamsize>(each))) {
        const Header h = readHeader(std::string_view(record.data(), each));
        const auto index = h.hasIndex ? static_cast<std::int64_t>(h.index) : last + 1;
        r.inOrder = r.inOrder && index > last;
        last = index;
        r.received += 1;
    }
    r.ran = true;
    return r;
}

Search Driver::search(const Target& target)
{
    SearchPlan how;
    how.plan.size = 16; // one source port: ncat answers only its first sender
    how.firstRate = m_scale.firstRate;
    how.doublings = m_scale.doublings;
    how.bisections = m_scale.bisections;
    how.seconds = m_scale.stepSeconds;
    return search(target, how);
}

Search Driver::search(const Target& target, const SearchPlan& how)
{
    Search s;
    struct Step {
        bool ran = false;
        bool ok = false;
        bool limited = false;
        double held = 0; // the rate the sender kept up
    };
    auto step = [&](double rate) {
        Step st;
        const auto n = how.count > 0 ? how.count : static_cast<std::uint64_t>(rate * how.seconds);
        Round r = freshRound(target, n, rate, how.plan, {}, false, how.senders);
        // On a shared machine one stall of the receiver loses a step that it holds otherwise:
        // a step with loss is tried once more, for every receiver alike, and holds if that is
        // lossless ("✗✓").
        bool retried = false;
        if (how.retry && r.ran && !r.lossless() && r.blasterRate >= kSenderHeld * rate) {
            say("   " + target.label() + fmt(" %.0f/s: ", rate) + count(r.received) + "/" + count(r.sent)
                + " LOSS, once more");
            r = freshRound(target, n, rate, how.plan, {}, false, how.senders);
            retried = true;
        }
        if (!r.ran) {
            s.steps += "(" + r.why + ") ";
            return st;
        }
        s.ran = st.ran = true;
        st.limited = r.blasterRate < kSenderHeld * rate;
        st.ok = r.lossless();
        st.held = st.limited ? r.blasterRate : rate;
        const double unit = how.granularity >= 1000 ? 1000 : 1;
        s.steps += fmt(unit > 1 ? "%.0fk" : "%.0f", st.held / unit) + (retried ? " ✗" : "")
            + (st.ok ? (retried ? "✓" : " ✓") : (retried ? "✗" : " ✗")) + (st.limited ? " (sender's limit)" : "") + ' ';
        say("   " + target.label() + fmt(" %.0f/s: ", rate) + count(r.received) + "/" + count(r.sent)
            + (st.ok ? " lossless" : " LOSS") + (r.exact == 0 ? " NOT EXACT" : "")
            + fmt(" (blaster %.0f/s)", r.blasterRate));
        return st;
    };

    // Doubling until a step loses datagrams or the sender cannot go faster, then bisecting.
    double rate = how.firstRate;
    double pass = 0;
    double fail = 0;
    bool capped = true;
    for (int i = 0; i <= how.doublings; ++i) {
        const Step st = step(rate);
        if (!st.ran)
            return s;
        if (st.ok) {
            pass = std::max(pass, st.held);
        } else {
            fail = st.held;
            capped = false;
        }
        if (!st.ok || st.limited)
            break;
        rate *= 2;
    }
    while (pass == 0 && fail > how.granularity / 2) {
        const Step st = step(fail / 2);
        if (!st.ran)
            return s;
        if (st.ok)
            pass = st.held;
        else
            fail = st.held;
    }
    for (int i = 0; i < how.bisections && fail > 0 && pass > 0; ++i) {
        const double mid = std::round((pass + fail) / 2 / how.granularity) * how.granularity;
        if (mid <= pass || mid >= fail)
            break;
        const Step st = step(mid);
        if (!st.ran)
            break;
        if (st.ok)
            pass = std::max(pass, st.held);
        else
            fail = st.held;
    }
    s.best = pass;
    // No step lost anything: the receiver may hold more than the sender or the search reached.
    s.senderLimited = capped && pass > 0;
    return s;
}

// The window's highest lossless rate as a share of the floor's, with the floor searched first in
// the same run; "≤" where no step of the floor lost anything, as then the floor's own limit
// was not reached and the share is an upper bound.
std::string shareText(const Search& window, const Search& floor)
{
    if (!window.ran || !floor.ran || floor.best <= 0)
        return "–";
    return (floor.senderLimited ? "≤ " : "") + fmt("%.2f×", window.best / floor.best);
}

int Driver::run(bool smoke)
{
    const std::uint64_t start = monotonicNs();
    if (!startXvfb())
        stageFailed("Xvfb", "the X server did not start; Xvfb figures are missing");
    // Before anything is measured, so that no receiver pays for the machine's first use of a page.
    const std::uint64_t touched = touchFreeMemory(std::uint64_t{3} << 30);
    double load[3] = {0, 0, 0};
    std::ifstream("/proc/loadavg") >> load[0] >> load[1] >> load[2];
    table(std::string("## Wrenlow benchmark") + (smoke ? " (smoke run: figures mean nothing)" : ""));
    std::string machine =
        fmt("\nLoad average at start: %.2f", load[0]) + fmt(", %.2f", load[1]) + fmt(", %.2f", load[2]);
    machine += fmt("; %.0f CPUs online", static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN)));
    machine +=
        fmt("; %.1f GiB of free memory touched once before the stages.\n", static_cast<double>(touched) / (1 << 30));
    table(machine);

    for (const Stage& stage : kStages)
        if (m_only.empty() || ("," + m_only + ",").find("," + std::string(stage.name) + ",") != std::string::npos)
            (this->*stage.run)();

    table("### Goals\n");
    table("| Goal | Measured | Target | Result |");
    table("|---|---|---|---|");
    int missed = 0;
    // By goal number, whatever order the stages ran in.
    std::stable_sort(m_goals.begin(), m_goals.end(),
                     [](const GoalRow& a, const GoalRow& b) { return a.number < b.number; });
    for (const GoalRow& g : m_goals) {
        const std::string verdict = !g.met ? "no figure" : *g.met ? "met" : "**missed**";
        if (!g.met || !*g.met)
            ++missed;
        table("| " + g.name + " | " + g.measured + " | " + g.target + " | " + verdict + " |");
    }
    std::ifstream("/proc/loadavg") >> load[0] >> load[1] >> load[2];
    table(fmt("\nLoad average at end: %.2f", load[0]) + fmt(", %.2f", load[1]) + fmt(", %.2f", load[2])
          + fmt("; the run took %.0f s.", static_cast<double>(monotonicNs() - start) / 1e9));
    for (const std::string& f : m_stagesFailed)
        table("- stage without figures: " + f);

    m_xserver.reset();
    if (!m_stagesFailed.empty())
        return 1;
    if (smoke)
        return m_goals.empty() ? 1 : 0;
    return missed == 0 ? 0 : 1;
}

} // namespace wrenlow::bench
