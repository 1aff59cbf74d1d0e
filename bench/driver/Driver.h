// SPDX-License-Identifier: MIT
#pragma once

#include "Blaster.h"
#include "Child.h"
#include "Goals.h"
#include "Payload.h"
#include "RateSearch.h"
#include "Receivers.h"
#include "Report.h"
#include "Rounds.h"
#include "Target.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wrenlow::bench {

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
    int rounds4; // of the receivers in turn, for 16-byte datagrams
    std::uint64_t bigStep; // big datagrams per step
    double firstBigRate;
    int bigDoublings;
    int bigBisections;
    int bigRounds; // each searching the keeping floor and the windows afresh
    int paints;               // first paints per kind of row and display
    std::uint64_t copyRows;   // hostile rows of 65,507 bytes under "Copy all lines"
    std::uint64_t findLines;  // lines that find reads through, from the far end
    std::uint64_t findBudget; // the store's memory budget for them; 0: the window's own
    int findRuns;
    std::uint64_t saveLines; // lines saved, as text and as .pcap
    int saveRuns;
    // A flood from eight senders soon after the bind, and the same flood later, alternately.
    double firstSecondRate;
    std::uint64_t firstSecondCount;
    int firstSecondRounds; // of each
    // How long a receiver just started is left before anything is sent to it: the window's
    // socket makes its receive memory ready once it has been idle a quarter second, and the
    // stages measure receiving, while the start-up stage measures starting. Every kind of
    // receiver waits alike.
    int settleMs;
};

// Runs the stages, each in a file of its own (Stage*.cpp), on the receivers, rounds, searches
// and report it holds.
class Driver {
public:
    Driver(const Scale& scale, std::string bin, std::string logDir);

    int run(bool smoke);
    // A comma-separated list of stages to run instead of all of them.
    void only(std::string stages) { m_only = std::move(stages); }
    const std::string& report() const { return m_report.text(); }
    // The stages' names, comma-separated, in the order they run.
    static std::string stageNames();

private:
    struct Stage {
        const char* name;
        void (Driver::*run)();
    };
    static const Stage kStages[];

    // What the stages call, in the words they were written in.
    std::unique_ptr<Child> startReceiver(const Target& target, std::string& ready)
    {
        return m_receivers.start(target, ready);
    }
    Round freshRound(const Target& target, std::uint64_t n, double rate, const BlastPlan& plan,
                     const std::string& flags = {}, bool paused = false, int senders = 1)
    {
        return m_rounds.fresh(target, n, rate, plan, flags, paused, senders);
    }
    // 16-byte datagrams at the scale's steps.
    Search search(const Target& target);
    Search search(const Target& target, const SearchPlan& how) { return m_searches.run(target, how); }
    void say(const std::string& line) { m_report.say(line); }
    void table(const std::string& text) { m_report.table(text); }
    void stageFailed(const std::string& stage, const std::string& why) { m_report.stageFailed(stage, why); }
    void goal(GoalId id, const std::string& detail, const std::string& measured, std::optional<bool> met)
    {
        m_report.goal(id, detail, measured, met);
    }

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
    void stageFirstSecond();

    Scale m_scale;
    std::string m_bin;
    std::string m_log;
    Report m_report;
    Receivers m_receivers;
    Blaster m_blaster;
    Rounds m_rounds;
    RateSearch m_searches;
    // The displays the window's rounds show on.
    const Display& m_offscreen;
    const Display& m_xvfb;
    std::string m_only;
};

} // namespace wrenlow::bench
