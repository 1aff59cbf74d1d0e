// SPDX-License-Identifier: MIT
#pragma once

#include "Child.h"
#include "Goals.h"
#include "Payload.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wrenlow::bench {

// A paced blast that the blaster could not hold within this share of its rate says more about
// the sender than the receiver.
constexpr double kSenderHeld = 0.97;
constexpr int kPort = 1002;
constexpr int kIdleMs = 300;

struct Scale {
    int starts;              // per program and display, after one warm-up
    std::uint64_t lossBurst; // the socket alone: loss on a burst at full speed
    int lossRepeats;
    std::uint64_t drain; // the socket alone: read from a full buffer
    int drainRepeats;
    std::uint64_t rateBurst; // the socket alone: delivered rate on a longer burst
    std::uint64_t burst;     // the burst goal
    std::uint64_t prefill;   // the "million lines listed"
    double stepSeconds;      // the sustained goal: one step of the rate search
    int doublings;           // at most, from the first rate
    int bisections;
    double firstRate;
    std::uint64_t memoryLines;  // the memory goal
    std::uint64_t latencyCount; // the latency goal
    std::uint64_t flood;        // the flood goal
    std::uint64_t bigLines;     // the big lines goal
    std::uint64_t pasteChars;   // the paste goal
    std::uint64_t editChars;    // the big delete goals
    // From four senders at once: 16-byte datagrams and big ones, searched up to where the
    // floor loses.
    double firstRate4;
    int doublings4;
    int bisections4;
    std::uint64_t bigStep; // big datagrams per step
    double firstBigRate;
    int bigDoublings;
    int bigBisections;
    int paints;               // first paints per kind of row and display
    std::uint64_t copyRows;   // hostile rows of 65,507 bytes under "Copy all lines"
    std::uint64_t findLines;  // lines that find reads through, from the far end
    std::uint64_t findBudget; // the store's memory budget for them; 0: the window's own
    int findRuns;
    std::uint64_t saveLines; // lines saved, as text and as .pcap
    int saveRuns;
    // How long a receiver just started is left before anything is sent to it: the window's
    // socket makes its receive memory ready once it has been idle a quarter second, and the
    // stages measure receiving, while the start-up stage measures starting. Every kind of
    // receiver waits alike.
    int settleMs;
};

struct Display {
    std::string name;
    std::map<std::string, std::string> env;
};

enum class Kind { Floor, KeepingFloor, AskingFloor, Socket, Window, Socat, Ncat };

struct Target {
    Kind kind;
    const Display* display = nullptr; // the window only
    std::uint64_t prefill = 0;        // the window only
    std::string label() const;
};

struct Round {
    bool ran = false;
    std::string why;
    double sent = 0;
    double received = 0;
    double blasterRate = 0;
    double targetRate = 0; // 0: full speed
    double kernelDrops = 0;
    bool inOrder = false;
    int exact = -1; // -1: not checked
    std::map<std::string, std::string> kv;

    bool lossless() const { return ran && sent > 0 && received == sent && inOrder && exact != 0; }
    double share() const { return sent > 0 ? received / sent : NAN; }
    double get(const std::string& key) const { return number(kv, key, NAN); }
};

// How a rate search goes: what each step sends, from how many senders, and how far it climbs.
struct SearchPlan {
    BlastPlan plan;
    int senders = 1;
    double firstRate = 0;
    int doublings = 0;
    int bisections = 0;
    double seconds = 0;        // per step, or
    std::uint64_t count = 0;   // datagrams per step
    double granularity = 1000; // bisection rounds to this
    bool retry = false;        // a step with loss is tried once more
};

struct Search {
    bool ran = false;
    double best = 0;
    bool senderLimited = false;
    std::string steps; // "10k ✓ 20k ✓ 40k ✗ ..."
};

// The window's highest lossless rate as a share of the floor's.
std::string shareText(const Search& window, const Search& floor);

// Runs the stages, each in a file of its own (Stage*.cpp), and collects their goal rows.
class Driver {
public:
    Driver(const Scale& scale, std::string bin, std::string logDir);

    int run(bool smoke);
    // A comma-separated list of stages to run instead of all of them.
    void only(std::string stages) { m_only = std::move(stages); }
    const std::string& report() const { return m_report; }
    // The stages' names, comma-separated, in the order they run.
    static std::string stageNames();

private:
    struct Stage {
        const char* name;
        void (Driver::*run)();
    };
    static const Stage kStages[];

    // --- processes
    bool startXvfb();
    std::unique_ptr<Child> startReceiver(const Target& target, std::string& ready);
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
    void stageBigDelete();
    void stageFourSenders();
    void stageBigSearch();
    void stageFirstPaint();
    void stageCopyRows();
    void stageFind();
    void stageSave();
    void stageDecoder();

    void say(const std::string& line);
    void table(const std::string& text);
    void stageFailed(const std::string& stage, const std::string& why);
    // A row of the goals table: "N. label" and `detail`; `met` is empty when there is no figure.
    void goal(GoalId id, const std::string& detail, const std::string& measured, std::optional<bool> met);

    struct GoalRow {
        int number;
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

} // namespace wrenlow::bench
