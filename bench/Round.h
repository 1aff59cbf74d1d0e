// SPDX-License-Identifier: MIT
#pragma once

#include "Payload.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wrenlow::bench {

// The receivers' side of the driver's conversation, one line each way:
//   arm N PLAN [probe] [repaint] [split]
//                                 ->  armed          a blast of N datagrams made by PLAN follows;
//                                                    split: from several senders at once, so
//                                                    order holds only per source port
//   end IDLE_MS                   ->  result k=v...  the blast is over; answer once all N are in
//                                                    or none came for IDLE_MS
//   prefill N                     ->  prefilled k=v  (window only) list N lines of 50 characters
//   paintrows hostile|plain       ->  painted k=v    (window only) fill the view with rows of
//                                                    1,024 units and time their first paint
//   copyall                       ->  copied k=v     (window only) "Copy all lines": how long it
//                                                    took and the longest it held the window
//   copyrows zwsp|c0|rlo N        ->  copied k=v     (window only) the same after listing N rows
//                                                    of 65,507 bytes that repeat U+200B, byte 01,
//                                                    or U+202E and alef
//   findlines N BUDGET FILE       ->  listed k=v     (window only) list N lines of 50 characters,
//                                                    markers and text beyond ASCII among them,
//                                                    the one that holds kFindNeedle first, with
//                                                    a memory budget of BUDGET bytes (0: the
//                                                    window's own); write their text with its
//                                                    markers to FILE, a line each
//   find                          ->  found k=v      (window only) Ctrl+F, kFindNeedle typed
//                                                    once, Shift+Return from the end: the time
//                                                    until the line is selected
//   savelines text|pcap FILE      ->  saved k=v      (window only) Ctrl+S, FILE typed into the
//                                                    dialog, Return: the time until the save
//                                                    ended, and whether FILE holds every line
//   quit
struct Command {
    enum class Kind { Arm, End, Prefill, PaintRows, CopyAll, CopyRows, FindLines, Find, SaveLines, Quit, Unknown };
    Kind kind = Kind::Unknown;
    std::uint64_t count = 0;
    BlastPlan plan;
    int idleMs = 0;
    bool probe = false;
    bool repaint = false;
    bool split = false;
    bool hostile = false;
    std::string rows; // what copyrows lists, or the format savelines writes
    std::uint64_t budget = 0;
    std::string file; // where findlines or savelines writes
};
Command parseCommand(std::string_view line);

// What the find stage types. Only the first line listed holds it, in other cases; no other line
// can, since none holds a '-'.
constexpr std::string_view kFindNeedle = "needle-in-haystack";

// "name_n=.. name_p50_ns=.. name_p99_ns=.. name_max_ns=.."; sorts the samples.
std::string percentiles(std::string_view name, std::vector<std::uint32_t>& samples);

// What one blast delivered: counts, order by the index in each header, and the delay from the
// stamp in the header to the moment the receiver had the datagram.
class RoundStats {
public:
    // With `perSource`, the order of datagrams is checked per source port of the plan.
    void reset(std::uint64_t expected, const BlastPlan& plan, bool perSource = false);
    void add(std::string_view payload, std::size_t bytes, std::uint64_t nowNs);
    // Records only the stamp's delay; order and count come from add().
    void addDelay(std::uint64_t stampNs, std::uint64_t nowNs);

    std::uint64_t expected() const { return m_expected; }
    std::uint64_t received() const { return m_received; }
    std::uint64_t lastNs() const { return m_lastNs; }
    // Key=value pairs for the result line, without a trailing blank.
    std::string result();

private:
    std::uint64_t m_expected = 0;
    std::uint64_t m_received = 0;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_firstNs = 0;
    std::uint64_t m_lastNs = 0;
    std::uint64_t m_cpuAtReset = 0;
    std::int64_t m_lastIndex = -1;
    bool m_inOrder = true;
    BlastPlan m_plan;
    bool m_perSource = false;
    std::vector<std::int64_t> m_lastBySource;
    std::vector<std::uint32_t> m_delays;
};

} // namespace wrenlow::bench
