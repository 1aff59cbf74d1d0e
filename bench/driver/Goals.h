// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <initializer_list>
#include <string>

namespace wrenlow::bench {

// Each goal's number, as the goals table prints and sorts them.
enum class GoalId {
    Burst = 1,
    Sustained,
    Memory,
    Latency,
    Flood,
    BigLines,
    Startup,
    Paste,
    FourSenders,
    BigRandom,
    BigText,
    FirstPaint,
    BigDelete,
    DeleteKeeps,
    CopyAll,
    CopyRows,
    Find,
    Save,
    FirstSecond,
};

enum class Comparison { AtLeast, AtMost, Below };
// How a threshold is printed: a share as a percentage, a ratio with "×", a time in the largest
// unit that keeps it whole.
enum class Unit { Share, Ratio, Bytes, Nanoseconds, PerSecond };

// One figure a goal asks for.
struct Limit {
    const char* figure = nullptr; // which figure, when the goal has several ("median")
    double threshold = 0;
    Comparison comparison = Comparison::AtLeast;
    Unit unit = Unit::Ratio;
    const char* of = nullptr; // what a ratio is taken of ("socat")

    bool holds(double measured) const;
    std::string text() const; // "median < 200 µs", "≥ 4× socat"
};

struct Goal {
    GoalId id;
    const char* label;
    std::array<Limit, 2> limits; // a second one only where figure is set
    const char* besides;         // what must hold besides the figures ("whole text"), or null

    constexpr int number() const { return static_cast<int>(id); }
    constexpr int limitCount() const { return limits[1].figure != nullptr ? 2 : 1; }
    // The target column: the limits' texts, then `besides`.
    std::string target() const;
    // The figures in the order of the limits; false when any misses its threshold.
    bool holds(std::initializer_list<double> figures) const;

    static const Goal& of(GoalId id);
};

} // namespace wrenlow::bench
