// SPDX-License-Identifier: MIT
// Runs every stage of the benchmark and prints the tables: the blaster against the plain
// recvmmsg floor, the socket alone, the real window (offscreen and under Xvfb, empty and with a
// million lines listed), socat and ncat. Exits 1 when a goal is missed or a stage produced no
// figures; with --smoke it runs every stage briefly and judges only the latter.
//
// It must run inside a network namespace of its own (bench/run.sh makes one): it binds port
// 1002, sends only to 127.0.0.1 and starts its own X server.
#include "Child.h"
#include "Payload.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace wrenlow::bench;

namespace {

// The figures the goals ask for.
constexpr double kBurstShareGoal = 0.999;
// A multiple of socat's best rate from the same stage: if socat holds 10,000/s without loss, the
// window has to hold 40,000/s. Its "≥ 4× socat" label in stageSustained is separate text, as are
// the labels of most goals here, so a new number has to be changed in both places.
constexpr double kSustainedRatioGoal = 4.0;
// Compared with the growth of the whole process's resident memory divided by the lines listed, not
// with the store's own count: 80 MB of growth over 1,000,000 lines is 80 bytes and meets it.
constexpr double kBytesPerLineGoal = 100;
constexpr double kLatencyMedianGoalNs = 200e3;
constexpr double kLatencyP99GoalNs = 2e6;
constexpr double kProbeP99GoalNs = 20e6;
constexpr double kBigLineRateGoal = 10000;
constexpr double kStartupRatioGoal = 1.15;
constexpr double kPasteGoalNs = 2e9;
constexpr double kPasteProbeGoalNs = 50e6;
// A share of the floor's rate found in the same stage: with the floor at 500,000/s, the window
// needs 400,000/s.
constexpr double kFourSenderRatioGoal = 0.8;
constexpr double kBigRandomRatioGoal = 0.5;
constexpr double kBigTextRatioGoal = 0.8;
constexpr double kFirstPaintGoalNs = 8e6;

// A paced blast that the blaster could not hold within this share of its rate says more about
// the sender than the receiver.
constexpr double kSenderHeld = 0.97;
// Blasts go to this port whatever the receiver. The floor, socat and ncat get it as an argument,
// while socket_receiver and window_receiver are started without one, so a new value here has to
// match the port those two bind by themselves.
constexpr int kPort = 1002;
// Sent to our own receivers with "end". For socat and ncat, peerRound turns it into 30 looks at
// the output file, 10 ms apart, that must find no growth.
constexpr int kIdleMs = 300;

// How much work a run does. The stages read their counts, rates and repeats from here, so the full
// and the smoke run go through the same code and differ in these numbers and in how run() judges
// the outcome.
struct Scale {
    int starts;                 // per program and display, after one warm-up
    std::uint64_t lossBurst;    // the socket alone: loss on a burst at full speed
    int lossRepeats;
    std::uint64_t drain;        // the socket alone: read from a full buffer
    int drainRepeats;
    std::uint64_t rateBurst;    // the socket alone: delivered rate on a longer burst
    std::uint64_t burst;        // goal 1
    std::uint64_t prefill;      // the "million lines listed"
    double stepSeconds;         // goal 2: one step of the rate search
    // The first rate is tried before any doubling, so 6 doublings are up to 7 steps: 10,000/s
    // climbs to at most 640,000/s. With 0 the search still makes its first step.
    int doublings;              // at most, from the first rate
    int bisections;
    double firstRate;
    std::uint64_t memoryLines;  // goal 3
    std::uint64_t latencyCount; // goal 4, at 10,000/s
    std::uint64_t flood;        // goal 5
    std::uint64_t bigLines;     // goal 6, at 10,000/s
    std::uint64_t pasteChars;   // goal 8
    // From four senders at once: 16-byte datagrams and big ones, searched up to where the
    // floor loses.
    double firstRate4;
    int doublings4;
    int bisections4;
    // A fixed number of datagrams, so a step gets shorter as the rate climbs: 20,000 datagrams
    // last 8 s at 2,500/s and 0.25 s at 80,000/s.
    std::uint64_t bigStep;      // big datagrams per step
    double firstBigRate;
    int bigDoublings;
    int bigBisections;
    int paints;                 // first paints per kind of row and display
};

// Designated initializers must follow the order in which Scale declares its fields, and a field
// left out becomes zero without an error. A new field therefore needs a value both here and in
// kSmoke.
constexpr Scale kFull{.starts = 15, .lossBurst = 20000, .lossRepeats = 3, .drain = 8000, .drainRepeats = 5,
                      .rateBurst = 200000, .burst = 100000, .prefill = 1000000, .stepSeconds = 2.0,
                      .doublings = 6, .bisections = 3, .firstRate = 10000, .memoryLines = 1000000,
                      .latencyCount = 20000, .flood = 300000, .bigLines = 20000,
                      .pasteChars = 10000000,
                      .firstRate4 = 125000, .doublings4 = 4, .bisections4 = 3,
                      .bigStep = 20000, .firstBigRate = 2500, .bigDoublings = 5, .bigBisections = 2, .paints = 7};
// With no doublings and no bisections a search is one step, unless that step loses datagrams: the
// halving towards lower rates in search() is not bounded by either number.
constexpr Scale kSmoke{.starts = 2, .lossBurst = 2000, .lossRepeats = 1, .drain = 1000, .drainRepeats = 1,
                       .rateBurst = 5000, .burst = 3000, .prefill = 10000, .stepSeconds = 0.2,
                       .doublings = 0, .bisections = 0, .firstRate = 2000, .memoryLines = 10000,
                       .latencyCount = 1000, .flood = 5000, .bigLines = 300,
                       .pasteChars = 100000,
                       .firstRate4 = 20000, .doublings4 = 0, .bisections4 = 0,
                       .bigStep = 200, .firstBigRate = 1000, .bigDoublings = 0, .bigBisections = 0, .paints = 1};

// Walks the directories of PATH in order and returns the first one's entry that may be executed.
// An empty result is how startXvfb and peerRound learn that the program is not installed.
std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + '/' + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// The kernel's count of datagrams dropped for a full receive buffer, in this namespace.
double rcvbufErrors()
{
    // Two lines of this file start with "Udp: ": first the column names, then the values. The
    // blank in the prefix belongs to the test, and the colon keeps the UdpLite lines out.
    std::ifstream snmp("/proc/net/snmp");
    std::string names, values, line;
    while (std::getline(snmp, line)) {
        if (line.rfind("Udp: ", 0) == 0) {
            if (names.empty())
                names = line;
            else
                values = line;
        }
    }
    std::istringstream n(names), v(values);
    std::string name, value;
    // Both lines are read word by word in step, so a value is matched to its name by position and
    // a kernel with more columns does no harm. The counter runs up from the namespace's start, so
    // callers subtract a reading taken before the blast.
    while (n >> name && v >> value)
        if (name == "RcvbufErrors")
            return std::strtod(value.c_str(), nullptr);
    return 0;
}

// Tells whether a UDP socket, IPv4 or IPv6, holds the port, by looking through the kernel's socket
// tables. peerRound polls this, as socat and ncat print no line to say that they are ready.
bool portBound(int port)
{
    char hex[16];
    // The tables give ports as four upper-case hex digits after the address, so 1002 is searched
    // for as ":03EA ".
    std::snprintf(hex, sizeof hex, ":%04X ", port);
    for (const char* file : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string slot, local;
            words >> slot >> local;
            // Reading by words strips the blank behind the local address; it is put back because
            // the searched text ends in one. The heading line holds no such text and falls
            // through.
            if ((local + ' ').find(hex) != std::string::npos)
                return true;
        }
    }
    return false;
}

// The guard main() applies before anything is started: the benchmark may run only where lo is the
// sole interface.
bool onlyLoopback()
{
    std::ifstream dev("/proc/net/dev");
    std::string line;
    int lines = 0;
    while (std::getline(dev, line)) {
        // The first two lines are headings. After them comes one interface per line, its name
        // padded with blanks on the left and ended by a colon, so the name is cut at the colon and
        // trimmed before it is compared.
        if (++lines <= 2)
            continue;
        const std::string name = line.substr(0, line.find(':'));
        if (name.find_first_not_of(' ') != std::string::npos && name.substr(name.find_first_not_of(' ')) != "lo")
            return false;
    }
    return true;
}

// Takes its values by copy, so the sort leaves the caller's order alone. {3, 1, 2} gives 2 and {1,
// 2, 3, 4} gives 2.5; an empty list gives NAN, which fmt() and count() print as a dash.
double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Formats one double, so the format must hold exactly one conversion for a double. For NAN the
// whole text is replaced by a dash, words and units around the number included. Results longer
// than 63 bytes are cut.
std::string fmt(const char* format, double value)
{
    if (std::isnan(value))
        return "–";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// 123456 -> "123,456"
std::string count(double value)
{
    if (std::isnan(value))
        return "–";
    // Rounds to the nearest whole number, halves away from zero. The digits are taken without the
    // sign, so that the grouping below does not count it.
    const long long whole = std::llround(value);
    const std::string digits = std::to_string(whole < 0 ? -whole : whole);
    std::string out = whole < 0 ? "-" : "";
    // A comma goes before a digit when the digits left, this one included, are a multiple of
    // three: in 1234567 that is before the 2 (six left) and the 5 (three left). The test for i > 0
    // keeps 123 from becoming ",123".
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// NAN stays NAN through the division, so a figure that was not reported comes out as a dash here
// and in ms().
std::string us(double ns) { return fmt("%.0f µs", ns / 1e3); }
std::string ms(double ns) { return fmt("%.1f ms", ns / 1e6); }

// Where a window is shown, as environment variables for the child process. An empty env means that
// the display is not available; the stages test for that and leave its rows out.
struct Display {
    std::string name;
    std::map<std::string, std::string> env;
};

// Floor, Socket and Window are the benchmark's own programs and are driven by lines of text
// through round(). Socat and Ncat know no such lines and are measured by peerRound() from the file
// they write.
enum class Kind { Floor, Socket, Window, Socat, Ncat };

// What a round is run against. The display is borrowed, in practice one of the Driver's two, and
// must be set for Kind::Window: label() and startReceiver() dereference it without a test.
struct Target {
    Kind kind;
    const Display* display = nullptr; // the window only
    std::uint64_t prefill = 0;        // the window only
    std::string label() const
    {
        switch (kind) {
        case Kind::Floor: return "recvmmsg floor";
        case Kind::Socket: return "DatagramSocket";
        case Kind::Socat: return "socat";
        case Kind::Ncat: return "ncat";
        // The window leaves the switch to get its longer name below, such as "window, 1,000,000
        // lines, offscreen". Without a default, the compiler can warn when a new Kind is not
        // handled.
        case Kind::Window: break;
        }
        return "window, " + std::string(prefill > 0 ? count(static_cast<double>(prefill)) + " lines" : "empty")
               + ", " + display->name;
    }
};

// The outcome of one blast into one receiver. As long as ran is false, why holds the reason and
// the figures are not to be used; round() and peerRound() set ran as their last step.
struct Round {
    bool ran = false;
    std::string why;
    double sent = 0;
    double received = 0;
    double blasterRate = 0;
    double targetRate = 0; // 0: full speed
    // The growth of a counter that covers the whole network namespace, so it belongs to this
    // receiver only because no other UDP traffic runs during the round.
    double kernelDrops = 0;
    bool inOrder = false;
    int exact = -1; // -1: not checked
    std::map<std::string, std::string> kv;

    // The counts are whole numbers held in doubles, so comparing them with == is exact. A blast
    // that sent nothing does not pass, while an unchecked content (exact of -1) does; goals that
    // need the check ask for exact == 1 themselves.
    bool lossless() const { return ran && sent > 0 && received == sent && inOrder && exact != 0; }
    double share() const { return sent > 0 ? received / sent : NAN; }
    // A key that the receiver did not report reads as NAN: tables then show a dash, and a goal's
    // comparison with it is false, so an absent figure cannot meet a goal.
    double get(const std::string& key) const { return number(kv, key, NAN); }
};

// How a rate search goes: what each step sends, from how many senders, and how far it climbs.
struct SearchPlan {
    // The content and size of each step's datagrams; its text form is given both to the blaster
    // and to the receiver, so the two agree on what is expected.
    BlastPlan plan;
    int senders = 1;
    double firstRate = 0;
    int doublings = 0;
    int bisections = 0;
    double seconds = 0;       // per step, or
    // When this is not 0 it decides the size of a step and the seconds are ignored.
    std::uint64_t count = 0;  // datagrams per step
    // Also sets where the halving below the first rate ends (at half of this) and how steps are
    // printed: from 1000 up as "20k", below that as the full number.
    double granularity = 1000; // bisection rounds to this
    bool retry = false;        // a step with loss is tried once more
};

// The result of climbing through rates. ran turns true with the first step that gave figures; a
// best of 0 means that no rate was held without loss.
struct Search {
    bool ran = false;
    double best = 0;
    // True when no step of the climb failed, so best is a lower bound and is printed with "≥".
    // Despite the name, this also covers a search that simply used up its doublings.
    bool senderLimited = false;
    std::string steps; // "10k ✓ 20k ✓ 40k ✗ ..."
};

// Runs the stages one after another. Each stage starts fresh child processes, prints its table
// through table() and leaves verdicts in m_goals and failures in m_stagesFailed; run() turns those
// two lists into the goals table and the exit status. The Targets point into m_offscreen and
// m_xvfb, so both must stay in place while a stage runs.
class Driver {
public:
    Driver(const Scale& scale, std::string bin, std::string logDir)
        : m_scale(scale), m_bin(std::move(bin)), m_log(std::move(logDir))
    {
        // The offscreen display needs no server and is set up at once. m_xvfb keeps its empty env
        // until startXvfb() succeeds.
        m_offscreen = {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}};
    }

    // Returns the process's exit status: 0 when the run passed, otherwise 1.
    int run(bool smoke);
    // A comma-separated list of stages to run instead of all of them.
    void only(std::string stages) { m_only = std::move(stages); }
    const std::string& report() const { return m_report; }

private:
    // --- processes
    bool startXvfb();
    // On success ready holds the receiver's ready line. On failure the result is null and ready
    // holds the reason instead, which callers put into their message.
    std::unique_ptr<Child> startReceiver(const Target& target, std::string& ready);
    // Returns "sent" and "rate" for all senders together, or an empty map when one of them failed.
    std::map<std::string, std::string> blast(std::uint64_t n, double rate, const BlastPlan& plan, int senders = 1);
    Round round(Child& receiver, std::uint64_t n, double rate, const BlastPlan& plan, const std::string& flags = {},
                bool paused = false, int senders = 1);
    Round peerRound(Kind kind, std::uint64_t n, double rate, const BlastPlan& plan);
    Round freshRound(const Target& target, std::uint64_t n, double rate, const BlastPlan& plan,
                     const std::string& flags = {}, bool paused = false, int senders = 1);
    Search search(const Target& target);
    Search search(const Target& target, const SearchPlan& how);

    // --- stages
    void stageStartup();
    void stageSocket();
    void stageBurst();
    void stageSustained();
    void stageMemory();
    void stageLatency();
    void stageFlood();
    void stageBigLines();
    void stagePaste();
    void stageFourSenders();
    void stageBigSearch();
    void stageFirstPaint();
    void stageDecoder();

    // Progress goes to stderr and the tables to stdout, so the Markdown can be redirected without
    // the chatter.
    void say(const std::string& line)
    {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    void table(const std::string& text)
    {
        // Kept a second time for --report, so the file gets the same text as stdout. The flush
        // lets a row be seen as soon as it is measured, also when stdout is a pipe.
        m_report += text + "\n";
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
    void stageFailed(const std::string& stage, const std::string& why)
    {
        // Any entry here makes run() return 1, in a smoke run as well, whereas a missed goal
        // counts only in a full one.
        m_stagesFailed.push_back(stage + ": " + why);
        say("!! " + stage + ": " + why);
    }
    void goal(const std::string& name, const std::string& measured, const std::string& target,
              std::optional<bool> met)
    {
        // The name must begin with the goal's number, as run() sorts the rows by it. An empty met
        // stands for "no figure" and is counted as missed.
        m_goals.push_back({name, measured, target, met});
    }

    struct GoalRow {
        std::string name, measured, target;
        std::optional<bool> met; // none: no figure
    };

    Scale m_scale;
    std::string m_bin;
    std::string m_log;
    Display m_offscreen;
    Display m_xvfb;
    std::unique_ptr<Child> m_xserver;
    std::vector<GoalRow> m_goals;
    std::vector<std::string> m_stagesFailed;
    std::string m_report;
    std::string m_only;
};

// Starts the X server and learns its display number through a pipe. When it returns false, m_xvfb
// stays empty and the stages leave the Xvfb rows out.
bool Driver::startXvfb()
{
    const std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty())
        return false;
    // A pipe made this way is not closed on exec, which -displayfd depends on: the server is told
    // the number of the write end and writes its display number there.
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    // -displayfd lets the server pick a free display and tell us which.
    Child::Options o;
    // -noreset keeps the server from resetting itself when its last client leaves, which happens
    // between rounds, as windows are started and quit one after another.
    o.argv = {xvfb, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset", "-screen", "0",
              "1280x1024x24"};
    o.stderrFile = m_log + "/xvfb.log";
    m_xserver = std::make_unique<Child>(o);
    // The driver's own copy of the write end has to go. While it is open, a server that dies early
    // would not end the pipe, and the loop below would wait out its timeout.
    close(fds[1]);
    std::string number;
    char c = 0;
    pollfd p{fds[0], POLLIN, 0};
    // Reads byte by byte up to the newline. Ten seconds without input, the end of the pipe or an
    // error end the loop too; if no digit arrived by then, the start has failed.
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        return false;
    m_xvfb = {"Xvfb", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":" + number}}};
    return true;
}

// Starts one of the benchmark's own receivers and returns it bound and, when the target asks for
// it, already filled with lines. Leaving early with null drops the child as well.
std::unique_ptr<Child> Driver::startReceiver(const Target& target, std::string& ready)
{
    Child::Options o;
    o.talk = true;
    o.stderrFile = m_log + "/receivers.log";
    switch (target.kind) {
    case Kind::Floor:
        // The floor is told its port; the other two receivers are not.
        o.argv = {m_bin + "/floor_receiver", std::to_string(kPort)};
        break;
    case Kind::Socket:
        o.argv = {m_bin + "/socket_receiver"};
        break;
    case Kind::Window:
        o.argv = {m_bin + "/window_receiver"};
        o.env = target.display->env;
        break;
    default:
        // socat and ncat end here; freshRound() sends them to peerRound() before this could be
        // called for them.
        return nullptr;
    }
    auto child = std::make_unique<Child>(o);
    // The ready line alone is not enough: without bound=1 the receiver does not hold the port, and
    // the whole blast would be counted as loss. A line without that key fails the test as well.
    if (!child->expect("ready", ready, 20000) || keyValues(ready)["bound"] != "1") {
        ready = "no ready line: " + ready;
        return nullptr;
    }
    // The filling is finished before any round begins, so its cost is in no round's figures. Lines
    // that are not exact make the start fail, as a burst on top of them would prove nothing.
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

// Runs the senders side by side and returns once all of them have ended, so round() can tell the
// receiver that nothing more will come.
std::map<std::string, std::string> Driver::blast(std::uint64_t n, double rate, const BlastPlan& plan, int senders)
{
    // Several senders share one blast, each its own source ports (blaster --part), all at once.
    std::vector<std::unique_ptr<Child>> blasters;
    for (int k = 0; k < senders; ++k) {
        Child::Options o;
        // A rate of 0 is passed on as "0" and means full speed. With several senders each still
        // gets the count of the whole blast, and --part says which share of it is its own.
        o.argv = {m_bin + "/blaster", "--to", "127.0.0.1:" + std::to_string(kPort), "--count", std::to_string(n),
                  "--rate", fmt("%.0f", rate), "--plan", plan.text()};
        if (senders > 1) {
            o.argv.push_back("--part");
            o.argv.push_back(std::to_string(k) + "/" + std::to_string(senders));
        }
        // One output file per sender, since each reports its own line and the loop below reads
        // them one by one.
        o.stdoutFile = m_log + "/blaster" + std::to_string(k) + ".out";
        o.stderrFile = m_log + "/blaster.log";
        blasters.push_back(std::make_unique<Child>(o));
    }
    // How long the blast should take, as a basis for the wait: 20,000 datagrams at 10,000/s are 2
    // s, so the limit is 32 s. At full speed 50,000/s is assumed, which gives a burst of 200,000 a
    // limit of 34 s.
    const double seconds = rate > 0 ? static_cast<double>(n) / rate : static_cast<double>(n) / 50000.0;
    double sent = 0;
    double longestNs = 0;
    for (int k = 0; k < senders; ++k) {
        // One sender that fails or overruns voids the whole blast, as the receiver was told to
        // expect the datagrams of all of them.
        if (blasters[static_cast<std::size_t>(k)]->wait(static_cast<int>(seconds * 1000) + 30000) != 0)
            return {};
        std::ifstream in(m_log + "/blaster" + std::to_string(k) + ".out");
        std::string line;
        std::getline(in, line);
        const auto kv = keyValues(line);
        if (kv.count("sent") == 0)
            return {};
        sent += number(kv, "sent", 0);
        // The slowest sender sets the time. Four senders with 25,000 datagrams each, three done in
        // 1 s and one in 1.25 s, held 100,000 / 1.25 = 80,000/s together.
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
    // ran stays false until the last line, so each early return hands back a round that counts as
    // failed, with its reason in why.
    Round r;
    r.targetRate = rate;
    std::string line;
    // Tells the receiver how many datagrams to expect and what they look like, so that it can
    // check them. "split" is added for several senders. The answer "armed" is awaited before the
    // blast, or the first datagrams could arrive before the receiver counts.
    receiver.writeLine("arm " + std::to_string(n) + ' ' + plan.text() + ' ' + flags + (senders > 1 ? " split" : ""));
    if (!receiver.expect("armed", line, 10000)) {
        r.why = "receiver did not arm";
        return r;
    }
    const double dropsBefore = rcvbufErrors();
    // Stopped only after it has answered "armed". The kernel goes on queueing datagrams for a
    // stopped process until its socket buffer is full, and that backlog is what the drain
    // measures.
    if (paused)
        receiver.signal(SIGSTOP);
    const auto sent = blast(n, rate, plan, senders);
    // Comes before the test for a failed blast, so the receiver does not stay stopped on that
    // path, and before "end", which a stopped process could not answer.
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
    // Read after the result has arrived, so drops are counted up to the end of the round.
    r.kernelDrops = rcvbufErrors() - dropsBefore;
    // Keeps the receiver's full result line, with its pid and the target rate, for later reading;
    // opened for appending, so rounds add up across stages and runs.
    std::ofstream(m_log + "/rounds.log", std::ios::app) << receiver.pid() << ' ' << fmt("%.0f", rate) << "/s "
                                                         << line << '\n';
    r.kv = keyValues(line);
    r.sent = number(sent, "sent", 0);
    r.blasterRate = number(sent, "rate", 0);
    r.received = number(r.kv, "received", 0);
    r.inOrder = r.kv["in_order"] == "1";
    // A receiver that does not compare contents sends no such key, and exact then stays at -1,
    // "not checked", instead of turning into a failure.
    if (r.kv.count("exact") != 0)
        r.exact = r.kv["exact"] == "1" ? 1 : 0;
    r.ran = true;
    return r;
}

// One round with a receiver process started just for it, so neither a backlog nor lines from an
// earlier round can weigh on the figures.
Round Driver::freshRound(const Target& target, std::uint64_t n, double rate, const BlastPlan& plan,
                         const std::string& flags, bool paused, int senders)
{
    // The two foreign programs take no flags, cannot be paused here and get a single sender, so
    // those three arguments do not reach them.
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
    // Waits for the process to end, because the next receiver has to bind the same port.
    receiver->writeLine("quit");
    receiver->wait(5000);
    return r;
}

// socat and ncat write what they receive to a file; its length counts the datagrams (all of one
// size) and the headers in it tell their order.
Round Driver::peerRound(Kind kind, std::uint64_t n, double rate, const BlastPlan& plan)
{
    // exact is left at -1 here: the headers are read for order, but the rest of the contents is
    // not compared.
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
    // Waits up to 5 s (500 looks, 10 ms apart) for the port to be taken. Datagrams sent before
    // that would be lost and wrongly charged to the program.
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
    // Needs 30 looks in a row at an unchanged size; any growth starts the count again. The size
    // begins at -1, which no file has, so the first look never counts as quiet.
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
    // Works only for a plan with one fixed, positive size: the file has no marks between
    // datagrams, so 160 bytes are read as ten datagrams of 16.
    const auto each = static_cast<std::size_t>(plan.size);
    std::ifstream in(out, std::ios::binary);
    std::vector<char> record(each);
    std::int64_t last = -1;
    r.inOrder = true;
    // The read fails on a last piece shorter than a full record, so such a piece is not counted as
    // received.
    while (each > 0 && in.read(record.data(), static_cast<std::streamsize>(each))) {
        const Header h = readHeader(std::string_view(record.data(), each));
        // A datagram too short for an index is taken as the next in line and so cannot break the
        // order.
        const auto index = h.hasIndex ? static_cast<std::int64_t>(h.index) : last + 1;
        // Each index must be greater than the one before. A gap passes, as loss already shows in
        // the count, while a repeated or late datagram makes the result false for good.
        r.inOrder = r.inOrder && index > last;
        last = index;
        r.received += 1;
    }
    r.ran = true;
    return r;
}

// The plain search of stageSustained: one sender, no second try after loss, and bisection rounded
// to 1,000/s.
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

// Finds the highest rate held without loss in three phases: doubling from the first rate, halving
// if that rate already failed, then bisecting between the best pass and the lowest failure. Every
// step is a fresh round, and step() adds its outcome to s.steps.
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
        // The length of a step is fixed either by count or by time: 20,000/s for 2 s are 40,000
        // datagrams.
        const auto n = how.count > 0 ? how.count : static_cast<std::uint64_t>(rate * how.seconds);
        Round r = freshRound(target, n, rate, how.plan, {}, false, how.senders);
        // On a shared machine one stall of the receiver loses a step that it holds otherwise:
        // a step with loss is tried once more, for every receiver alike, and holds if that is
        // lossless ("✗✓").
        bool retried = false;
        // The second try is for loss at a rate that the sender did hold. If the sender fell
        // behind, the step says little about the receiver, and repeating it would not change that.
        if (how.retry && r.ran && !r.lossless() && r.blasterRate >= kSenderHeld * rate) {
            say("   " + target.label() + fmt(" %.0f/s: ", rate) + count(r.received) + "/" + count(r.sent)
                + " LOSS, once more");
            r = freshRound(target, n, rate, how.plan, {}, false, how.senders);
            retried = true;
        }
        // Happens after a failed second try too, since r has been replaced by it. The reason goes
        // into the steps, which the stages use as their failure message.
        if (!r.ran) {
            s.steps += "(" + r.why + ") ";
            return st;
        }
        s.ran = st.ran = true;
        st.limited = r.blasterRate < kSenderHeld * rate;
        st.ok = r.lossless();
        // A sender that fell short is credited with what it reached: asked for 160,000/s and
        // holding 140,000/s, below the 155,200/s that 97% allows, the step counts as one at
        // 140,000/s.
        st.held = st.limited ? r.blasterRate : rate;
        const double unit = how.granularity >= 1000 ? 1000 : 1;
        // Gives for instance "20k ✓", "40k ✗", or "80k ✗✓" for a step that was lossless the second
        // time.
        s.steps += fmt(unit > 1 ? "%.0fk" : "%.0f", st.held / unit) + (retried ? " ✗" : "") + (st.ok ? (retried ? "✓" : " ✓") : (retried ? "✗" : " ✗"))
                   + (st.limited ? " (sender's limit)" : "") + ' ';
        say("   " + target.label() + fmt(" %.0f/s: ", rate) + count(r.received) + "/" + count(r.sent)
            + (st.ok ? " lossless" : " LOSS") + (r.exact == 0 ? " NOT EXACT" : "")
            + fmt(" (blaster %.0f/s)", r.blasterRate));
        return st;
    };

    // Doubling until a step loses datagrams or the sender cannot go faster, then bisecting.
    double rate = how.firstRate;
    // pass is the highest rate held and fail the rate of the latest loss; 0 in either means that
    // there is none yet, and the loops below rely on that.
    double pass = 0;
    double fail = 0;
    bool capped = true;
    // One step more than there are doublings, as the first rate is a step of its own.
    for (int i = 0; i <= how.doublings; ++i) {
        const Step st = step(rate);
        if (!st.ran)
            return s;
        if (st.ok) {
            pass = std::max(pass, st.held);
        } else {
            // The rate that was really sent, so that the bisection works below a rate that has
            // been tried.
            fail = st.held;
            capped = false;
        }
        // A sender at its limit ends the climb even without loss, as doubling would only repeat
        // the same rate.
        if (!st.ok || st.limited)
            break;
        rate *= 2;
    }
    // Entered when the very first rate lost datagrams. With 10,000/s failing and a granularity of
    // 1,000 it tries 5,000, 2,500, 1,250, 625 and 312.5, and gives up there because 312.5 is below
    // 500; best then stays 0.
    while (pass == 0 && fail > how.granularity / 2) {
        const Step st = step(fail / 2);
        if (!st.ran)
            return s;
        if (st.ok)
            pass = st.held;
        else
            fail = st.held;
    }
    // Needs both a rate held and a rate lost. Between 40,000 and 80,000 it tries 60,000; if that
    // holds, 70,000; if that fails, 65,000.
    for (int i = 0; i < how.bisections && fail > 0 && pass > 0; ++i) {
        const double mid = std::round((pass + fail) / 2 / how.granularity) * how.granularity;
        // Rounding can land on an end that is already known: between 40,000 and 41,000 the middle,
        // 40,500, becomes 41,000. The search is then as fine as the granularity allows.
        if (mid <= pass || mid >= fail)
            break;
        const Step st = step(mid);
        if (!st.ran)
            break;
        // Takes the larger value because a step limited by the sender may have held less than an
        // earlier one.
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

// ---------------------------------------------------------------------------------------------

void Driver::stageStartup()
{
    say("== start-up: first paint, bare Qt window against the program's window");
    table("### Start-up: process start to first paint (median of " + std::to_string(m_scale.starts) + " starts)\n");
    table("| Display | bare Qt window, 13 controls | frmWrenlow | ratio | before main(): bare / frmWrenlow |");
    table("|---|---|---|---|---|");
    for (const Display* display : {&m_offscreen, &m_xvfb}) {
        if (display->env.empty())
            continue;
        // Index 0 is the bare window and index 1 the program's, here and in the argv below.
        std::vector<double> paint[2], main[2];
        bool failed = false;
        // Begins at -1 for the warm-up pair, whose times are dropped further down. The order of
        // the two programs follows the parity of i, so it swaps from one pair to the next.
        for (int i = -1; i < m_scale.starts && !failed; ++i) {
            for (int k = 0; k < 2; ++k) {
                // Alternate which goes first, so neither always runs on the other's warm caches.
                const int which = (i & 1) != 0 ? 1 - k : k;
                Child::Options o;
                o.argv = {m_bin + (which == 0 ? "/bare_window" : "/window_receiver"), "--startup"};
                o.env = display->env;
                o.talk = true;
                o.stampStart = true;
                o.stderrFile = m_log + "/startup.log";
                Child c(o);
                std::string line;
                if (!c.expect("startup", line, 20000)) {
                    failed = true;
                    break;
                }
                c.wait(10000);
                if (i < 0)
                    continue; // the warm-up start fills the caches
                const auto kv = keyValues(line);
                paint[which].push_back(number(kv, "paint_ns"));
                main[which].push_back(number(kv, "main_ns"));
            }
        }
        // One failed start voids the display's row, even when other starts gave times.
        if (failed || paint[0].empty() || paint[1].empty()) {
            stageFailed("start-up " + display->name, "no first paint");
            goal("7. Start-up, " + display->name, "no figure", "≤ 1.15× bare", std::nullopt);
            continue;
        }
        const double bare = median(paint[0]);
        const double real = median(paint[1]);
        const double ratio = real / bare;
        table("| " + display->name + " | " + ms(bare) + " | " + ms(real) + " | " + fmt("%.2f×", ratio) + " | "
              + ms(median(main[0])) + " / " + ms(median(main[1])) + " |");
        goal("7. Start-up to first paint, " + display->name,
             ms(real) + " vs bare " + ms(bare) + " = " + fmt("%.2f×", ratio), "≤ 1.15×", ratio <= kStartupRatioGoal);
    }
    table("");
}

// Sets the socket class against the floor in three ways: loss on a short burst, reading speed from
// a full buffer, and the delivered rate on a longer burst. It records no goals; a failed round
// still fails the run.
void Driver::stageSocket()
{
    say("== the socket alone against the recvmmsg floor");
    BlastPlan plan;
    plan.size = 16;
    // Both receivers get the same plan, so the table's rows differ by receiver alone.
    plan.sources = 4;
    const Target floor{Kind::Floor};
    const Target socket{Kind::Socket};
    table("### Socket alone against the plain recvmmsg loop (16-byte datagrams, 4 source ports)\n");
    table("Drain: the receiver is stopped (SIGSTOP) while " + count(static_cast<double>(m_scale.drain))
          + " datagrams fill its buffer, then resumed; its rate of reading them is its own, not the sender's.\n");
    table("| Receiver | lost of " + count(static_cast<double>(m_scale.lossBurst)) + " at full speed (each run) | drain: datagrams/s (median of "
          + std::to_string(m_scale.drainRepeats) + ") | drain: CPU per datagram | full-speed burst of "
          + count(static_cast<double>(m_scale.rateBurst)) + ": listed, received/s, blaster/s |");
    table("|---|---|---|---|---|");
    for (const Target* t : {&floor, &socket}) {
        std::string losses;
        bool ok = true;
        for (int i = 0; i < m_scale.lossRepeats; ++i) {
            const Round r = freshRound(*t, m_scale.lossBurst, 0, plan);
            ok = ok && r.ran;
            // One entry per run, such as "0, 12, –": datagrams lost, or a dash where the round
            // failed.
            losses += (losses.empty() ? "" : ", ") + (r.ran ? count(r.sent - r.received) : "–");
            if (r.ran && !r.inOrder)
                losses += " (out of order)";
        }
        std::vector<double> drainRates, drainCpu;
        for (int i = 0; i < m_scale.drainRepeats; ++i) {
            // The last argument stops the receiver during the blast, so the times below cover
            // reading a waiting backlog and not the sender's pace.
            const Round r = freshRound(*t, m_scale.drain, 0, plan, {}, true);
            ok = ok && r.ran;
            const double span = r.get("last_ns") - r.get("first_ns");
            if (r.ran && span > 0 && r.received > 1) {
                // From the first to the last datagram there is one gap fewer than there are
                // datagrams: 8,000 read within 20 ms are 7,999 / 0.02 s, about 400,000/s.
                drainRates.push_back((r.received - 1) * 1e9 / span);
                drainCpu.push_back(r.get("cpu_ns") / r.received);
            }
        }
        const Round r = freshRound(*t, m_scale.rateBurst, 0, plan);
        // The row is printed only if every loss and drain round ran and at least one drain gave a
        // usable time span, as the medians would otherwise rest on fewer runs than the heading
        // says.
        if (!ok || !r.ran || drainRates.empty()) {
            stageFailed("socket " + t->label(), r.why.empty() ? "a round failed" : r.why);
            continue;
        }
        const double span = r.get("last_ns") - r.get("first_ns");
        const double delivered = span > 0 ? (r.received - 1) * 1e9 / span : NAN;
        table("| " + t->label() + " | " + losses + " | " + count(median(drainRates)) + " | "
              + fmt("%.2f µs", median(drainCpu) / 1e3) + " | " + count(r.received) + fmt(" (%.2f%%), ", 100 * r.share())
              + count(delivered) + ", " + count(r.blasterRate) + " |");
    }
    table("");
}

void Driver::stageBurst()
{
    say("== goal 1: burst into the window with a million lines listed");
    BlastPlan plan;
    plan.size = 16;
    plan.sources = 4;
    table("### Burst: " + count(static_cast<double>(m_scale.burst)) + " datagrams of 16 bytes at full speed, 4 source ports\n");
    table("| Receiver | listed | share | blaster/s | kernel drops | in order, exact | posted event p50 / p99 / max |");
    table("|---|---|---|---|---|---|---|");
    // Measured once and first, since the goal of every window below is judged against its share.
    // It has no display, so one run serves both.
    const Round floor = freshRound({Kind::Floor}, m_scale.burst, 0, plan);
    if (!floor.ran)
        stageFailed("burst floor", floor.why);
    else
        table("| recvmmsg floor | " + count(floor.received) + " | " + fmt("%.3f%%", 100 * floor.share()) + " | "
              + count(floor.blasterRate) + " | " + count(floor.kernelDrops) + " | " + (floor.inOrder ? "yes" : "NO")
              + " | – |");
    for (const Display* display : {&m_offscreen, &m_xvfb}) {
        if (display->env.empty())
            continue;
        const Target window{Kind::Window, display, m_scale.prefill};
        // The "probe" flag asks the window to time posted events as well, which fill the last
        // column.
        const Round r = freshRound(window, m_scale.burst, 0, plan, "probe");
        if (!r.ran) {
            stageFailed("burst " + window.label(), r.why);
            goal("1. Burst, " + display->name, "no figure", "≥ 99.9% and ≥ floor", std::nullopt);
            continue;
        }
        table("| " + window.label() + " | " + count(r.received) + " | " + fmt("%.3f%%", 100 * r.share()) + " | "
              + count(r.blasterRate) + " | " + count(r.kernelDrops) + " | "
              + (r.inOrder && r.exact == 1 ? "yes" : "NO") + " | " + ms(r.get("probe_p50_ns")) + " / "
              + ms(r.get("probe_p99_ns")) + " / " + ms(r.get("probe_max_ns")) + " |");
        // Asks for exact == 1 instead of relying on lossless(): here a content that was not
        // checked must not pass, while a loss of up to 0.1% may, as long as the floor lost no
        // less.
        const bool met = floor.ran && r.share() >= kBurstShareGoal && r.share() >= floor.share() && r.exact == 1
                         && r.inOrder;
        goal("1. Burst of " + count(static_cast<double>(m_scale.burst)) + " into " + window.label(),
             fmt("%.3f%%", 100 * r.share()) + " listed; floor " + fmt("%.3f%%", 100 * floor.share()),
             "≥ 99.9% and ≥ floor", floor.ran ? std::optional<bool>(met) : std::nullopt);
    }
    table("");
}

void Driver::stageSustained()
{
    say("== goal 2: highest paced rate without loss");
    // socat has to come first: the ratio column and the windows' goals divide by its rate, which
    // is known only once its search is done.
    std::vector<Target> targets = {{Kind::Socat}, {Kind::Ncat}, {Kind::Floor}, {Kind::Socket}};
    for (const Display* display : {&m_offscreen, &m_xvfb}) {
        if (display->env.empty())
            continue;
        // Each display is searched empty and with the prefilled list, to show whether the length
        // of the list costs speed.
        targets.push_back({Kind::Window, display, 0});
        targets.push_back({Kind::Window, display, m_scale.prefill});
    }
    table("### Sustained: highest paced rate without loss (16-byte datagrams, " + fmt("%.1f s", m_scale.stepSeconds)
          + " a step, one source port)\n");
    table("| Receiver | highest lossless rate | × socat | steps |");
    table("|---|---|---|---|");
    // Stays NAN when socat gives no figure. The ratios are then printed as dashes and the windows'
    // goals are recorded without a verdict.
    double socat = NAN;
    std::vector<std::pair<Target, Search>> results;
    for (const Target& t : targets) {
        say(" - " + t.label());
        const Search s = search(t);
        if (!s.ran) {
            stageFailed("sustained " + t.label(), s.steps);
            continue;
        }
        if (t.kind == Kind::Socat)
            socat = s.best;
        results.push_back({t, s});
        const std::string best = (s.senderLimited ? "≥ " : "") + count(s.best) + "/s";
        table("| " + t.label() + " | " + best + " | " + fmt("%.1f", s.best / socat) + " | " + s.steps + "|");
        if (t.kind == Kind::Window) {
            const double ratio = s.best / socat;
            const bool met = ratio >= kSustainedRatioGoal;
            goal("2. Sustained, " + t.label(),
                 (s.senderLimited ? "≥ " : "") + count(s.best) + "/s = " + fmt("%.1f", ratio) + "× socat ("
                     + count(socat) + "/s)",
                 "≥ 4× socat", std::isnan(socat) || socat <= 0 ? std::nullopt : std::optional<bool>(met));
        }
    }
    if (std::isnan(socat))
        stageFailed("sustained", "no figure for socat");
    table("");
}

void Driver::stageMemory()
{
    say("== goal 3: memory per listed line");
    table("### Memory: " + count(static_cast<double>(m_scale.memoryLines)) + " lines of 50 characters listed\n");
    table("| Display | RSS growth | per line | store's own count | fill time | every line exact |");
    table("|---|---|---|---|---|---|");
    // No prefill in the target: startReceiver() would do the filling and keep the answer to
    // itself, and this stage needs that answer for its memory figures.
    const Target window{Kind::Window, &m_offscreen, 0};
    std::string ready;
    auto receiver = startReceiver(window, ready);
    std::string line;
    if (!receiver) {
        stageFailed("memory", ready);
        goal("3. Memory per line", "no figure", "≤ 100 bytes", std::nullopt);
        return;
    }
    // The receiver measures its resident memory before and after filling itself, so no datagrams
    // take part in this stage.
    receiver->writeLine("prefill " + std::to_string(m_scale.memoryLines));
    if (!receiver->expect("prefilled", line, 120000)) {
        stageFailed("memory", "no prefill result");
        goal("3. Memory per line", "no figure", "≤ 100 bytes", std::nullopt);
        return;
    }
    const auto kv = keyValues(line);
    const double n = number(kv, "n");
    // Growth of the whole process, so it includes what the allocator and the view add; the store's
    // own count stands beside it in the table for comparison.
    const double growth = number(kv, "rss_after") - number(kv, "rss_before");
    const double perLine = growth / n;
    const bool exact = kv.at("exact") == "1";
    table("| offscreen | " + fmt("%.1f MB", growth / 1e6) + " | " + fmt("%.1f bytes", perLine) + " | "
          + fmt("%.1f bytes", number(kv, "store_bytes") / n) + " | " + fmt("%.0f ms", number(kv, "fill_ms")) + " | "
          + (exact ? "yes" : "NO") + " |");
    table("");
    goal("3. Memory per 50-character line", fmt("%.1f bytes", perLine) + (exact ? ", all exact" : ", NOT exact"),
         "≤ 100 bytes, exact", perLine <= kBytesPerLineGoal && exact);
    receiver->writeLine("quit");
    receiver->wait(5000);
}

void Driver::stageLatency()
{
    say("== goal 4: latency from send to line at 10,000/s");
    BlastPlan plan;
    plan.size = 32; // long enough for the send stamp: lines of 50 characters
    plan.sources = 4;
    // The pace is far apart enough for a delay to show the path of single datagrams: 10,000/s is
    // one every 100 µs.
    const double rate = 10000;
    table("### Latency: send to line, " + count(static_cast<double>(m_scale.latencyCount))
          + " datagrams paced at 10,000/s\n");
    table("| Receiver | listed | median | 99th percentile | max | blaster/s |");
    table("|---|---|---|---|---|---|");
    // The floor and the bare socket are listed for comparison, and no goal is recorded for them.
    std::vector<Target> targets = {{Kind::Floor}, {Kind::Socket}};
    for (const Display* display : {&m_offscreen, &m_xvfb})
        if (!display->env.empty()) {
            targets.push_back({Kind::Window, display, 0});
            targets.push_back({Kind::Window, display, m_scale.prefill});
        }
    for (const Target& t : targets) {
        const Round r = freshRound(t, m_scale.latencyCount, rate, plan);
        if (!r.ran) {
            stageFailed("latency " + t.label(), r.why);
            if (t.kind == Kind::Window)
                goal("4. Latency, " + t.label(), "no figure", "median < 200 µs, p99 < 2 ms", std::nullopt);
            continue;
        }
        const double p50 = r.get("delay_p50_ns"), p99 = r.get("delay_p99_ns");
        table("| " + t.label() + " | " + count(r.received) + "/" + count(r.sent) + " | " + us(p50) + " | " + us(p99)
              + " | " + us(r.get("delay_max_ns")) + " | " + count(r.blasterRate) + " |");
        // The percentiles cover datagrams that arrived, so loss alone would not show in them. The
        // goal therefore also demands a lossless round.
        if (t.kind == Kind::Window)
            goal("4. Latency at 10,000/s, " + t.label(), "median " + us(p50) + ", p99 " + us(p99),
                 "median < 200 µs, p99 < 2 ms",
                 p50 < kLatencyMedianGoalNs && p99 < kLatencyP99GoalNs && r.lossless());
    }
    table("");
}

// Checks that the window's event loop keeps turning under load: events posted from another thread
// must be handled soon, and repaints must really take place.
void Driver::stageFlood()
{
    say("== goal 5: a posted event and a repaint during a flood");
    BlastPlan plan;
    plan.size = 16;
    plan.sources = 4;
    table("### Window alive during a flood: " + count(static_cast<double>(m_scale.flood))
          + " datagrams at full speed, an event posted from another thread every 2 ms, a repaint asked every 10 ms\n");
    table("| Receiver | listed | posted event p50 / p99 / max | repaints asked → painted, p99 / max | paints |");
    table("|---|---|---|---|---|");
    for (const Display* display : {&m_offscreen, &m_xvfb}) {
        if (display->env.empty())
            continue;
        // The explicit type on the 0 gives both values of the list the same type, without which
        // the loop would not compile.
        for (std::uint64_t prefill : {std::uint64_t{0}, m_scale.prefill}) {
            const Target t{Kind::Window, display, prefill};
            const Round r = freshRound(t, m_scale.flood, 0, plan, "probe repaint");
            if (!r.ran) {
                stageFailed("flood " + t.label(), r.why);
                goal("5. Alive in a flood, " + t.label(), "no figure", "p99 ≤ 20 ms, repaints", std::nullopt);
                continue;
            }
            const double p99 = r.get("probe_p99_ns");
            const double paints = r.get("paints");
            const double repaints = r.get("repaint_n");
            table("| " + t.label() + " | " + count(r.received) + "/" + count(r.sent) + " | " + ms(r.get("probe_p50_ns"))
                  + " / " + ms(p99) + " / " + ms(r.get("probe_max_ns")) + " | " + count(repaints) + ": "
                  + ms(r.get("repaint_p99_ns")) + " / " + ms(r.get("repaint_max_ns")) + " | " + count(paints) + " |");
            // Loss is shown in the table but not judged here. At least one probe and one paint are
            // required, so a window that measured nothing cannot pass.
            goal("5. Posted event in a flood, " + t.label(),
                 "p99 " + ms(p99) + ", " + count(paints) + " paints", "p99 ≤ 20 ms, repaints",
                 r.get("probe_n") > 0 && p99 <= kProbeP99GoalNs && paints > 0);
        }
    }
    table("");
}

void Driver::stageBigLines()
{
    say("== goal 6: random datagrams of 0 to 65,507 bytes at 10,000/s");
    table("### Big lines: " + count(static_cast<double>(m_scale.bigLines))
          + " datagrams of 0 to 65,507 bytes (random sizes) paced at 10,000/s, 4 source ports\n");
    table("Random bytes: runs of printable ASCII, control characters, well-formed UTF-8 of 2 to 4 bytes, "
          "broken UTF-8 and arbitrary bytes. Printable text: the same sizes, ASCII only, for comparison.\n");
    table("| Receiver | content | listed | MB | in order, exact | blaster/s | posted event p99 / max | kernel drops |");
    table("|---|---|---|---|---|---|---|---|");
    struct Row {
        Target target;
        int content;
    };
    // Random bytes for all receivers first, then printable text of the same kind of sizes for the
    // socket and one window, to tell the cost of the content from the cost of the size.
    std::vector<Row> rows = {{{Kind::Floor}, BlastPlan::kRandomSize}, {{Kind::Socket}, BlastPlan::kRandomSize}};
    for (const Display* display : {&m_offscreen, &m_xvfb})
        if (!display->env.empty())
            rows.push_back({{Kind::Window, display, 0}, BlastPlan::kRandomSize});
    rows.push_back({{Kind::Socket}, BlastPlan::kRandomSizeText});
    rows.push_back({{Kind::Window, &m_offscreen, 0}, BlastPlan::kRandomSizeText});
    for (const Row& row : rows) {
        const Target& t = row.target;
        BlastPlan plan;
        // The plan's size field here carries one of BlastPlan's special values, which choose
        // random sizes and the kind of content, in place of a number of bytes.
        plan.size = row.content;
        plan.sources = 4;
        // The same seed for all rows, so no receiver gets an easier draw of sizes and contents.
        plan.seed = 7;
        const bool goalRow = t.kind == Kind::Window && row.content == BlastPlan::kRandomSize;
        const std::string content = row.content == BlastPlan::kRandomSize ? "random bytes" : "printable text";
        const Round r = freshRound(t, m_scale.bigLines, kBigLineRateGoal, plan, t.kind == Kind::Window ? "probe" : "");
        if (!r.ran) {
            stageFailed("big lines " + t.label() + ", " + content, r.why);
            if (goalRow)
                goal("6. Big lines, " + t.label(), "no figure", "10,000/s, no loss", std::nullopt);
            continue;
        }
        // The verdict on the contents counts for windows only; for the floor and the socket this
        // column speaks of order alone.
        const bool exact = t.kind != Kind::Window || r.exact == 1;
        table("| " + t.label() + " | " + content + " | " + count(r.received) + "/" + count(r.sent) + " | "
              + fmt("%.0f", r.get("bytes") / 1e6) + " | " + (r.inOrder && exact ? "yes" : "NO") + " | "
              + count(r.blasterRate) + " | "
              + (t.kind == Kind::Window ? ms(r.get("probe_p99_ns")) + " / " + ms(r.get("probe_max_ns")) : "–") + " | "
              + count(r.kernelDrops) + " |");
        // The same round also yields a row for goal 5, which the sort in run() places after those
        // of the flood stage. If the round fails, only goal 6 is recorded.
        if (goalRow)
            goal("5. Posted event in a flood of big lines, " + t.label(),
                 "p99 " + ms(r.get("probe_p99_ns")) + ", " + count(r.get("paints")) + " paints",
                 "p99 ≤ 20 ms, repaints",
                 r.get("probe_n") > 0 && r.get("probe_p99_ns") <= kProbeP99GoalNs && r.get("paints") > 0);
        // A lossless result counts only if the sender kept up, here at least 9,700/s; otherwise
        // the round would prove a lower rate than the goal names.
        if (goalRow)
            goal("6. Big random lines at 10,000/s, " + t.label(),
                 count(r.received) + "/" + count(r.sent) + (r.exact == 1 ? " listed, exact" : " listed, NOT exact")
                     + fmt(", sender held %.0f/s", r.blasterRate),
                 "no loss at ≥ 10,000/s", r.lossless() && r.blasterRate >= kSenderHeld * kBigLineRateGoal);
    }
    table("");
}

void Driver::stagePaste()
{
    const std::string chars = count(static_cast<double>(m_scale.pasteChars));
    say("== goal 8: a paste of " + chars + " characters into each text box");
    table("### Paste: " + chars + " characters with Ctrl+V into a text box, an event posted every 2 ms\n");
    table("The reference is a plain QLineEdit of the same size without a length limit, as the boxes were, "
          "in the same run. Paste: the key press until the text is in the box; paint: the first paint after it; "
          "posted event: the longest wait from just before the paste until 300 ms after it.\n");
    table("| Display | box | paste | paint | paste + paint vs QLineEdit | posted event p99 / max | memory growth | whole text |");
    table("|---|---|---|---|---|---|---|---|");
    for (const Display* display : {&m_offscreen, &m_xvfb}) {
        if (display->env.empty())
            continue;
        // Starts paste_window for a single paste and returns its figures, or an empty map if no
        // result line came. The return type is written out because a lambda cannot deduce it from
        // "return {}".
        auto once = [&](const std::string& box, bool plain, bool external = false) -> std::map<std::string, std::string> {
            Child::Options o;
            o.argv = {m_bin + "/paste_window", "--chars", std::to_string(m_scale.pasteChars)};
            if (plain)
                o.argv.push_back("--plain");
            else
                o.argv.insert(o.argv.end(), {"--box", box});
            if (external)
                o.argv.push_back("--external");
            o.env = display->env;
            o.talk = true;
            o.stderrFile = m_log + "/paste.log";
            Child c(o);
            std::string line;
            if (!c.expect("paste", line, 120000))
                return {};
            c.wait(10000);
            return keyValues(line);
        };
        // Run once per display before the boxes, as the ratios divide by it. If it gave nothing,
        // referenceNs is NAN and the ratios turn into dashes.
        const auto reference = once({}, true);
        const double referenceNs = number(reference, "paste_ns", NAN) + number(reference, "paint_ns", NAN);
        // The plain QLineEdit is listed last and reuses the reference's figures instead of pasting
        // again, so its own ratio is 1.
        for (const char* box : {"txtSend", "txtRemoteHost", "txtRemotePort", "QLineEdit"}) {
            const bool plain = std::string(box) == "QLineEdit";
            const auto kv = plain ? reference : once(box, false);
            if (kv.empty() || number(kv, "probe_n", 0) <= 0) {
                stageFailed(std::string("paste ") + box + ", " + display->name, "no figures");
                if (!plain)
                    goal(std::string("8. Paste into ") + box + ", " + display->name, "no figure",
                         "≤ 2 s, posted events ≤ 50 ms", std::nullopt);
                continue;
            }
            const double total = number(kv, "paste_ns") + number(kv, "paint_ns");
            const bool exact = number(kv, "exact", 0) == 1;
            table("| " + display->name + " | " + (plain ? "plain QLineEdit (reference)" : box) + " | "
                  + ms(number(kv, "paste_ns")) + " | " + ms(number(kv, "paint_ns")) + " | "
                  + fmt("%.3f×", total / referenceNs) + " | " + ms(number(kv, "probe_p99_ns")) + " / "
                  + ms(number(kv, "probe_max_ns")) + " | " + fmt("%.0f MB", number(kv, "rss_growth") / 1e6) + " | "
                  + (exact ? "yes" : "NO") + " |");
            // Three conditions at once: the whole text arrived, paste and paint took at most 2 s
            // together, and no single posted event waited longer than 50 ms. The maximum is
            // judged, not the 99th percentile.
            if (!plain)
                goal(std::string("8. Paste into ") + box + ", " + display->name,
                     ms(total) + fmt(" (%.3f× QLineEdit)", total / referenceNs) + ", posted event max "
                         + ms(number(kv, "probe_max_ns")),
                     "≤ 2 s, posted events ≤ 50 ms, whole text",
                     exact && total <= kPasteGoalNs && number(kv, "probe_max_ns") <= kPasteProbeGoalNs);
        }
        // What follows needs a clipboard shared between processes, which the X server provides and
        // the offscreen platform does not.
        if (display != &m_xvfb)
            continue;
        // From another program's clipboard: the window system carries the text across in pieces,
        // and Qt waits for all of them inside the paste.
        Child::Options owner;
        owner.argv = {m_bin + "/paste_window", "--chars", std::to_string(m_scale.pasteChars), "--own"};
        owner.env = display->env;
        owner.talk = true;
        owner.stderrFile = m_log + "/paste.log";
        // Under X the text stays with the program that copied it and is fetched from there at the
        // paste, so this process must live until once() has returned; it is stopped only after
        // that.
        Child clipboard(owner);
        std::string owning;
        const auto kv = clipboard.expect("owning", owning, 20000) ? once("txtSend", false, true)
                                                                  : std::map<std::string, std::string>{};
        clipboard.stop();
        if (kv.empty() || number(kv, "probe_n", 0) <= 0) {
            stageFailed("paste from another program, " + display->name, "no figures");
            goal("8. Paste into txtSend from another program, " + display->name, "no figure",
                 "≤ 2 s, posted events ≤ 50 ms", std::nullopt);
            continue;
        }
        const double total = number(kv, "paste_ns") + number(kv, "paint_ns");
        const bool exact = number(kv, "exact", 0) == 1;
        table("| " + display->name + " | txtSend, from another program | " + ms(number(kv, "paste_ns")) + " | "
              + ms(number(kv, "paint_ns")) + " | " + fmt("%.3f×", total / referenceNs) + " | "
              + ms(number(kv, "probe_p99_ns")) + " / " + ms(number(kv, "probe_max_ns")) + " | "
              + fmt("%.0f MB", number(kv, "rss_growth") / 1e6) + " | " + (exact ? "yes" : "NO") + " |");
        goal("8. Paste into txtSend from another program, " + display->name,
             ms(total) + fmt(" (%.3f× QLineEdit)", total / referenceNs) + ", posted event max "
                 + ms(number(kv, "probe_max_ns")),
             "≤ 2 s, posted events ≤ 50 ms, whole text",
             exact && total <= kPasteGoalNs && number(kv, "probe_max_ns") <= kPasteProbeGoalNs);
    }
    table("");
}

// The window's highest lossless rate as a share of the floor's, with the floor searched first in
// the same run; "≥" where no step of the floor lost anything, as then the floor's own limit
// was not reached and the share is an upper bound.
std::string shareText(const Search& window, const Search& floor)
{
    // Both searches must have run and the floor must have held some rate, or there is nothing to
    // divide by. Callers therefore search the floor before the windows.
    if (!window.ran || !floor.ran || floor.best <= 0)
        return "–";
    // With 200,000/s against a floor of 250,000/s this gives "0.80×", and "≤ 0.80×" if the floor
    // never lost anything, as its true limit may be higher.
    return (floor.senderLimited ? "≤ " : "") + fmt("%.2f×", window.best / floor.best);
}

void Driver::stageFourSenders()
{
    say("== 16-byte datagrams from four senders at once: highest lossless rate against the floor");
    SearchPlan how;
    how.plan.size = 16;
    // Four source ports for four sending processes, so each process has one of its own.
    how.plan.sources = 4;
    how.senders = 4;
    how.firstRate = m_scale.firstRate4;
    how.doublings = m_scale.doublings4;
    how.bisections = m_scale.bisections4;
    how.seconds = m_scale.stepSeconds;
    // Coarser than in the plain search: the bisection moves in steps of 10,000/s, and the halving
    // ends once the failed rate is 5,000/s or less.
    how.granularity = 10000;
    how.retry = true;
    table("### Four senders: highest paced rate without loss (16-byte datagrams, " + fmt("%.1f s", m_scale.stepSeconds)
          + " a step, 4 sending processes with a source port each)\n");
    table("A step with loss is tried once more, for every receiver alike (✗✓: lossless the second time).\n");
    table("| Receiver | highest lossless rate | × floor | steps |");
    table("|---|---|---|---|");
    std::vector<Target> targets = {{Kind::Floor}, {Kind::Socket}};
    for (const Display* display : {&m_offscreen, &m_xvfb})
        if (!display->env.empty())
            targets.push_back({Kind::Window, display, 0});
    // Starts out as a search that did not run. If the floor fails, the windows are still measured,
    // but their share is a dash and their goal has no verdict.
    Search floor;
    for (const Target& t : targets) {
        say(" - " + t.label());
        const Search s = search(t, how);
        if (!s.ran) {
            stageFailed("four senders " + t.label(), s.steps);
            if (t.kind == Kind::Window)
                goal("9. Four senders, " + t.label(), "no figure", "≥ 0.8× floor", std::nullopt);
            continue;
        }
        if (t.kind == Kind::Floor)
            floor = s;
        table("| " + t.label() + " | " + (s.senderLimited ? "≥ " : "") + count(s.best) + "/s | " + shareText(s, floor)
              + " | " + s.steps + "|");
        // Judged on the measured rates even where the floor's is only a lower bound; the "≥" in
        // the text tells the reader so.
        if (t.kind == Kind::Window)
            goal("9. 16 bytes from four senders, " + t.label(),
                 count(s.best) + "/s = " + shareText(s, floor) + " floor (" + (floor.senderLimited ? "≥ " : "")
                     + count(floor.best) + "/s)",
                 "≥ 0.8× floor",
                 floor.ran && floor.best > 0 ? std::optional<bool>(s.best >= kFourSenderRatioGoal * floor.best)
                                             : std::nullopt);
    }
    table("");
}

// The four-sender search again, with datagrams of random size, once for each kind of content. Each
// kind has its own floor, goal number and goal share.
void Driver::stageBigSearch()
{
    say("== big datagrams from four senders: highest lossless rate against the floor");
    table("### Big datagrams: highest paced rate without loss (" + count(static_cast<double>(m_scale.bigStep))
          + " datagrams of 0 to 65,507 bytes a step, 4 sending processes with a source port each)\n");
    table("Lossless means every datagram listed, in order per sender and exact. Random bytes and printable text "
          "as in the big-lines stage below. A step with loss is tried once more, for every receiver alike "
          "(✗✓: lossless the second time).\n");
    table("| Receiver | content | highest lossless rate | × floor | steps |");
    table("|---|---|---|---|---|");
    for (const int content : {BlastPlan::kRandomSize, BlastPlan::kRandomSizeText}) {
        const bool random = content == BlastPlan::kRandomSize;
        const std::string contentName = random ? "random bytes" : "printable text";
        SearchPlan how;
        how.plan.size = content;
        how.plan.sources = 4;
        how.plan.seed = 7;
        how.senders = 4;
        how.firstRate = m_scale.firstBigRate;
        how.doublings = m_scale.bigDoublings;
        how.bisections = m_scale.bigBisections;
        // Steps have a set number of datagrams, so sizes and contents are drawn equally often at
        // each rate.
        how.count = m_scale.bigStep;
        // Below 1000, so the steps are printed as full numbers such as "2500"; shown in thousands
        // they would lose the quarters.
        how.granularity = 250;
        how.retry = true;
        std::vector<Target> targets = {{Kind::Floor}};
        for (const Display* display : {&m_offscreen, &m_xvfb})
            if (!display->env.empty())
                targets.push_back({Kind::Window, display, 0});
        // Declared inside the loop, so the printable text is never measured against the floor's
        // rate for random bytes, even if its own floor search fails.
        Search floor;
        for (const Target& t : targets) {
            say(" - " + t.label() + ", " + contentName);
            const Search s = search(t, how);
            // The leading 10 or 11 is what run() sorts by, so it must stay at the front.
            const std::string name = std::string(random ? "10" : "11") + ". Big " + (random ? "random" : "printable")
                                     + " datagrams, " + t.label();
            const double goalShare = random ? kBigRandomRatioGoal : kBigTextRatioGoal;
            // This target text is made from the constant and follows it when it changes.
            const std::string target = fmt("≥ %.1f× floor", goalShare);
            if (!s.ran) {
                stageFailed("big search " + t.label() + ", " + contentName, s.steps);
                if (t.kind == Kind::Window)
                    goal(name, "no figure", target, std::nullopt);
                continue;
            }
            if (t.kind == Kind::Floor)
                floor = s;
            table("| " + t.label() + " | " + contentName + " | " + (s.senderLimited ? "≥ " : "") + count(s.best)
                  + "/s | " + shareText(s, floor) + " | " + s.steps + "|");
            if (t.kind == Kind::Window)
                goal(name,
                     count(s.best) + "/s = " + shareText(s, floor) + " floor (" + (floor.senderLimited ? "≥ " : "")
                         + count(floor.best) + "/s)",
                     target,
                     floor.ran && floor.best > 0 ? std::optional<bool>(s.best >= goalShare * floor.best)
                                                 : std::nullopt);
        }
    }
    table("");
}

void Driver::stageFirstPaint()
{
    say("== first paint of a view full of rows of 1,024 units");
    table("### First paint of a full view: rows of 1,024 units, hostile or plain (median of "
          + std::to_string(m_scale.paints) + " fresh windows each)\n");
    table("Hostile rows are the big lines' random bytes as received: control characters, direction "
          "overrides, broken and well-formed UTF-8. Plain rows are printable ASCII of the same length.\n");
    table("| Display | rows | plain | hostile | hostile × plain |");
    table("|---|---|---|---|---|");
    for (const Display* display : {&m_offscreen, &m_xvfb}) {
        if (display->env.empty())
            continue;
        // Index 0 holds the plain rows' times and index 1 the hostile ones'.
        std::vector<double> took[2];
        std::string rows = "–";
        bool failed = false;
        for (int i = 0; i < m_scale.paints && !failed; ++i) {
            for (int k = 0; k < 2; ++k) {
                // Alternate which goes first, so neither always runs on the other's warm caches.
                const bool hostile = ((i + k) & 1) != 0;
                std::string ready;
                // A new window for each sample, because only its first paint of the rows is
                // wanted; a second one in the same process could profit from what the first left
                // cached.
                auto receiver = startReceiver({Kind::Window, display, 0}, ready);
                std::string line;
                if (!receiver) {
                    failed = true;
                    break;
                }
                receiver->writeLine(std::string("paintrows ") + (hostile ? "hostile" : "plain"));
                if (!receiver->expect("painted", line, 20000)) {
                    failed = true;
                    break;
                }
                const auto kv = keyValues(line);
                // An answer without a paint has no usable time, and one such sample gives up the
                // whole display, like a window that did not start.
                if (number(kv, "paints", 0) < 1) {
                    failed = true;
                    break;
                }
                took[hostile ? 1 : 0].push_back(number(kv, "ns"));
                rows = kv.count("rows") != 0 ? kv.at("rows") : rows;
                receiver->writeLine("quit");
                receiver->wait(5000);
            }
        }
        if (failed || took[0].empty() || took[1].empty()) {
            stageFailed("first paint " + display->name, "no paint");
            goal("12. First paint of hostile rows, " + display->name, "no figure", "≤ 8 ms", std::nullopt);
            continue;
        }
        const double plain = median(took[0]);
        const double hostile = median(took[1]);
        table("| " + display->name + " | " + rows + " | " + ms(plain) + " | " + ms(hostile) + " | "
              + fmt("%.2f×", hostile / plain) + " |");
        // Only the hostile rows are judged; the plain ones show how much of the time is due to the
        // content.
        goal("12. First paint of a view of hostile 1,024-unit rows, " + display->name,
             ms(hostile) + " (plain rows " + ms(plain) + ")", "≤ 8 ms", hostile <= kFirstPaintGoalNs);
    }
    table("");
}

// Runs decoder_speed and copies its Markdown rows into the report. It sets no goal, but it is
// listed as a failed stage if no row comes out.
void Driver::stageDecoder()
{
    say("== decoding received bytes: the socket's decoder, ICU's and Qt's");
    table("### Decoding: 400 datagrams of 0 to 65,507 bytes into text, best of 7 passes\n");
    table("ICU reads broken UTF-8 as the socket's decoder does (one U+FFFD per maximal subpart); Qt's "
          "QStringDecoder gives one per byte of a cut sequence and is shown for scale.\n");
    const std::string out = m_log + "/decoder_speed.out";
    Child::Options o;
    o.argv = {m_bin + "/decoder_speed"};
    o.stdoutFile = out;
    o.stderrFile = m_log + "/decoder_speed.log";
    Child c(o);
    if (!c.started() || c.wait(120000) != 0) {
        stageFailed("decoder", "decoder_speed did not run (is libicu-dev installed?)");
        return;
    }
    std::ifstream in(out);
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        table(line);
        // Counts the rows with figures by how they begin, so that a heading alone does not pass.
        // The two prefixes must match the content names that decoder_speed prints.
        rows += line.rfind("| random", 0) == 0 || line.rfind("| printable", 0) == 0 ? 1 : 0;
    }
    if (rows == 0)
        stageFailed("decoder", "no figures");
    table("");
}

// Starts the X server, runs the chosen stages, then prints the goals and derives the exit status.
// The server is started even if only some stages are chosen.
int Driver::run(bool smoke)
{
    const std::uint64_t start = monotonicNs();
    // Not fatal: the stages go on with the offscreen display, but the recorded failure makes the
    // run end with 1.
    if (!startXvfb())
        stageFailed("Xvfb", "the X server did not start; Xvfb figures are missing");
    double load[3] = {0, 0, 0};
    // The load before and after is printed because other work on the machine distorts the figures.
    // If the file cannot be read, zeros are shown.
    std::ifstream("/proc/loadavg") >> load[0] >> load[1] >> load[2];
    table(std::string("## Wrenlow benchmark") + (smoke ? " (smoke run: figures mean nothing)" : ""));
    table(fmt("\nLoad average at start: %.2f", load[0]) + fmt(", %.2f", load[1]) + fmt(", %.2f", load[2]) + fmt("; %.0f CPUs online.\n", static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN))));

    // The stages run in this order. The names are those accepted by --only and are repeated in
    // main()'s usage text.
    const std::pair<const char*, void (Driver::*)()> stages[] = {
        {"startup", &Driver::stageStartup}, {"socket", &Driver::stageSocket}, {"burst", &Driver::stageBurst},
        {"sustained", &Driver::stageSustained}, {"memory", &Driver::stageMemory}, {"latency", &Driver::stageLatency},
        {"flood", &Driver::stageFlood}, {"biglines", &Driver::stageBigLines}, {"paste", &Driver::stagePaste},
        {"foursenders", &Driver::stageFourSenders}, {"bigsearch", &Driver::stageBigSearch},
        {"firstpaint", &Driver::stageFirstPaint}, {"decoder", &Driver::stageDecoder}};
    // The commas around both sides make whole names match: "big" in the list does not select
    // "bigsearch". An empty list selects all stages.
    for (const auto& [name, stage] : stages)
        if (m_only.empty() || ("," + m_only + ",").find("," + std::string(name) + ",") != std::string::npos)
            (this->*stage)();

    table("### Goals\n");
    table("| Goal | Measured | Target | Result |");
    table("|---|---|---|---|");
    int missed = 0;
    // By goal number, whatever order the stages ran in.
    std::stable_sort(m_goals.begin(), m_goals.end(), [](const GoalRow& a, const GoalRow& b) {
        // atoi reads the number before the first dot, so "10. Big" comes after "2. Sustained",
        // which a comparison of the texts would reverse. The sort is stable, so rows of one goal
        // keep the order in which they were recorded.
        return std::atoi(a.name.c_str()) < std::atoi(b.name.c_str());
    });
    for (const GoalRow& g : m_goals) {
        const std::string verdict = !g.met ? "no figure" : *g.met ? "met" : "**missed**";
        // A goal without a figure counts as missed, so a full run cannot pass by not measuring
        // something.
        if (!g.met || !*g.met)
            ++missed;
        table("| " + g.name + " | " + g.measured + " | " + g.target + " | " + verdict + " |");
    }
    std::ifstream("/proc/loadavg") >> load[0] >> load[1] >> load[2];
    table(fmt("\nLoad average at end: %.2f", load[0]) + fmt(", %.2f", load[1]) + fmt(", %.2f", load[2])
          + fmt("; the run took %.0f s.", static_cast<double>(monotonicNs() - start) / 1e9));
    for (const std::string& f : m_stagesFailed)
        table("- stage without figures: " + f);

    // Stops the X server once no stage needs it, before any of the returns below.
    m_xserver.reset();
    // Comes before the smoke test, so a stage that failed ends either kind of run with 1.
    if (!m_stagesFailed.empty())
        return 1;
    // A smoke run ignores missed goals, as its rates and counts are too small to judge, but asks
    // that at least one goal was recorded.
    if (smoke)
        return m_goals.empty() ? 1 : 0;
    return missed == 0 ? 0 : 1;
}

} // namespace

// Reads the options, checks the namespace and hands over to the Driver. Status 2 stands for a run
// that never began, which keeps it apart from the 1 of a run that failed.
int main(int argc, char** argv)
{
    bool smoke = false;
    std::string bin, logDir = "/tmp", report, only;
    // An option that needs a value but comes last on the line fails its test of i + 1 and ends in
    // the usage text, like an unknown one.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--smoke")
            smoke = true;
        else if (arg == "--bin-dir" && i + 1 < argc)
            bin = argv[++i];
        else if (arg == "--log-dir" && i + 1 < argc)
            logDir = argv[++i];
        else if (arg == "--report" && i + 1 < argc)
            report = argv[++i];
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_driver --bin-dir DIR [--log-dir DIR] [--report FILE] [--smoke] "
                                 "[--only startup,socket,burst,sustained,memory,latency,flood,biglines,paste,foursenders,bigsearch,firstpaint,decoder]\n");
            return 2;
        }
    }
    // A reader that stops reading (| head) must not end the run before its servers are stopped.
    std::signal(SIGPIPE, SIG_IGN);
    // Tested before any child is started, as the receivers bind a fixed port and the drop counter
    // is shared by the whole namespace.
    if (!onlyLoopback()) {
        std::fprintf(stderr, "bench_driver: this network namespace has interfaces besides lo; run it through "
                             "bench/run.sh, which makes a private one\n");
        return 2;
    }
    // Without --bin-dir the other programs are expected beside this one, so the directory is taken
    // from the path of the running executable.
    if (bin.empty()) {
        // readlink() does not end its result with a zero; the buffer is cleared and one byte is
        // held back so that the text is always terminated.
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) > 0)
            bin = std::string(self).substr(0, std::string(self).rfind('/'));
    }
    Driver driver(smoke ? kSmoke : kFull, bin, logDir);
    driver.only(only);
    const int status = driver.run(smoke);
    // Written whatever the status, so a run with missed goals still leaves its report. The text is
    // the one that table() printed.
    if (!report.empty())
        std::ofstream(report) << driver.report();
    return status;
}
