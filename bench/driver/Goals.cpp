// SPDX-License-Identifier: MIT
#include "Goals.h"

#include "Figures.h"

#include <cmath>
#include <cstddef>
#include <iterator>

namespace wrenlow::bench {

namespace {

using enum Comparison;
using enum Unit;

// The goals: each threshold is written here once; the stages judge by it and the tables print it.
constexpr Goal kGoals[] = {
    {GoalId::Burst, "Burst", {{{nullptr, 1.0, AtLeast, Share}}}, "≥ floor"},
    {GoalId::Sustained, "Sustained", {{{nullptr, 4.0, AtLeast, Ratio, "socat"}}}, nullptr},
    // Each line keeps when it was listed, and a received one the bytes it came as.
    {GoalId::Memory, "Memory per 50-character line", {{{nullptr, 70, AtMost, Bytes}}}, "exact"},
    {GoalId::Latency,
     "Latency",
     {{{"median", 200e3, Below, Nanoseconds}, {"p99", 2e6, Below, Nanoseconds}}},
     "no loss"},
    {GoalId::Flood, "Posted event in a flood", {{{"p99", 20e6, AtMost, Nanoseconds}}}, "repaints"},
    {GoalId::BigLines, "Big random lines", {{{nullptr, 10000, AtLeast, PerSecond}}}, "no loss, exact"},
    {GoalId::Startup, "Start-up to first paint", {{{nullptr, 1.15, AtMost, Ratio, "bare"}}}, nullptr},
    {GoalId::Paste,
     "Paste into",
     {{{nullptr, 2e9, AtMost, Nanoseconds}, {"posted events", 50e6, AtMost, Nanoseconds}}},
     "whole text"},
    {GoalId::FourSenders,
     "16 bytes from eight senders",
     {{{"median of rounds", 0.9, AtLeast, Ratio, "floor asking the same"}}},
     nullptr},
    {GoalId::BigRandom, "Big random datagrams", {{{nullptr, 0.8, AtLeast, Ratio, "keeping floor"}}}, nullptr},
    {GoalId::BigText, "Big printable datagrams", {{{nullptr, 0.9, AtLeast, Ratio, "keeping floor"}}}, nullptr},
    {GoalId::FirstPaint,
     "First paint of a view of hostile 1,024-unit rows",
     {{{nullptr, 8e6, AtMost, Nanoseconds}}},
     nullptr},
    {GoalId::BigDelete,
     "Big delete in a long text",
     {{{"edit", 50e6, AtMost, Nanoseconds}, {"undo", 50e6, AtMost, Nanoseconds}}},
     "exact, one undo step"},
    // One copy of the removed text is 2 bytes a character; QLineEdit's history is about 13.
    {GoalId::DeleteKeeps, "Memory a big delete keeps, per character removed", {{{nullptr, 3, AtMost, Bytes}}}, nullptr},
    {GoalId::CopyAll, "\"Copy all lines\" holds the window", {{{nullptr, 250e6, AtMost, Nanoseconds}}}, "exact"},
    // The copy stops at its limit after a few hundred such rows, in one slice unless the time is
    // looked at by the characters gathered.
    {GoalId::CopyRows,
     "\"Copy all lines\" on hostile rows of 65,507 bytes holds the window",
     {{{nullptr, 20e6, AtMost, Nanoseconds}}},
     "exact"},
    // grep reads the text as a file; the search reads it back through the store, from its
    // spill files too, and confirms each candidate on its folded text.
    {GoalId::Find,
     "Find from the far end",
     {{{nullptr, 2.0, AtMost, Ratio, "grep -F -i"}, {"posted events p99", 20e6, AtMost, Nanoseconds}}},
     "the line selected"},
    // The floor writes as many bytes to the same folder and syncs them before its rename, as the
    // save does.
    {GoalId::Save,
     "Save lines",
     {{{nullptr, 0.5, AtLeast, Ratio, "write floor"}, {"posted events p99", 20e6, AtMost, Nanoseconds}}},
     "every line in the file"},
    // Whatever the socket and the window make ready once idle, they make ready without costing
    // a flood that comes at once.
    {GoalId::FirstSecond,
     "A flood 0.2 s after the bind, loss beyond the same flood 1 s after",
     {{{"median", 0, AtMost, Share}}},
     nullptr},
};

// Checks at compile time that entry i carries number i + 1. Goal::of() indexes the table by that
// number, so an entry out of place would hand a stage another goal's limits.
constexpr bool inOrder()
{
    for (std::size_t i = 0; i < std::size(kGoals); ++i)
        if (kGoals[i].number() != static_cast<int>(i) + 1)
            return false;
    return true;
}
static_assert(inOrder(), "kGoals lists the goals by number, from 1, without gaps");

// 0.999 -> "99.9", 2e6 -> "2": as short as the value allows.
std::string shortest(double value)
{
    return fmt("%g", value);
}

// Shares are stored as fractions and printed as percentages, so 0.999 becomes "99.9%". Rates go
// through count() because %g keeps six significant digits and would turn 1234567 into
// "1.23457e+06".
std::string valueText(double value, Unit unit)
{
    switch (unit) {
    case Share:
        return shortest(100 * value) + "%";
    case Ratio:
        return shortest(value) + "×";
    case Bytes:
        return shortest(value) + " bytes";
    case PerSecond:
        return count(value) + "/s";
    case Nanoseconds:
        // The largest unit that leaves at least 1 is chosen, so the tests must run from big to
        // small: 250e6 becomes "250 ms", 2e9 "2 s".
        if (value >= 1e9)
            return shortest(value / 1e9) + " s";
        if (value >= 1e6)
            return shortest(value / 1e6) + " ms";
        if (value >= 1e3)
            return shortest(value / 1e3) + " µs";
        return shortest(value) + " ns";
    }
    return {};
}

} // namespace

// A NaN measurement holds no limit, whichever way it compares. AtMost accepts the threshold
// itself, Below does not: 2 ms against a Below limit of 2 ms is a miss.
bool Limit::holds(double measured) const
{
    if (std::isnan(measured))
        return false;
    switch (comparison) {
    case AtLeast:
        return measured >= threshold;
    case AtMost:
        return measured <= threshold;
    case Below:
        return measured < threshold;
    }
    return false;
}

// Puts the figure's name in front and the reference behind, where they exist: "p99 < 2 ms" or "≥
// 4× socat".
std::string Limit::text() const
{
    const char* sign = comparison == AtLeast ? "≥ " : comparison == AtMost ? "≤ " : "< ";
    return (figure != nullptr ? std::string(figure) + ' ' : std::string()) + sign + valueText(threshold, unit)
        + (of != nullptr ? std::string(" ") + of : std::string());
}

// Joins the limits and the extra condition; Latency reads "median < 200 µs, p99 < 2 ms, no loss".
// The condition in `besides` is only printed: holds() does not judge it, so a stage has to check
// it itself.
std::string Goal::target() const
{
    std::string text;
    for (int i = 0; i < limitCount(); ++i)
        text += (i > 0 ? ", " : "") + limits[static_cast<std::size_t>(i)].text();
    return besides != nullptr ? text + ", " + besides : text;
}

// The figures must come in the order of the goal's limits, median before p99 for Latency, as they
// are paired by position. A wrong number of figures fails the goal instead of leaving a limit
// unjudged.
bool Goal::holds(std::initializer_list<double> figures) const
{
    if (static_cast<int>(figures.size()) != limitCount())
        return false;
    std::size_t i = 0;
    for (const double figure : figures)
        if (!limits[i++].holds(figure))
            return false;
    return true;
}

// Goal ids count from 1 and the table from 0. The index is not checked, so each GoalId needs its
// entry in kGoals.
const Goal& Goal::of(GoalId id)
{
    return kGoals[static_cast<int>(id) - 1];
}

} // namespace wrenlow::bench
