// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>

namespace wrenlow {

struct StoreSnapshot;

// What find looks for in the lines of a store: the text as typed, matched against each line's
// whole text with its ASCII markers (<U+000A>), as saved text has it, under Unicode simple case
// folding, as a browser's find matches.
//
// Lines are not decoded one by one: a run of the folded text that can only come from the same
// ASCII letters in either case, never from a marker nor from a character outside ASCII, must lie
// in a matching line's bytes as they are kept. The stored bytes are searched for that run, and
// only lines that hold it are read as text and matched in full.
class LineMatch {
public:
    explicit LineMatch(const QString& typed);

    bool empty() const { return m_folded.isEmpty(); }
    // Whether the line's text holds what was typed.
    bool matches(const QString& text) const;

    // The first matching line of the snapshot after `from` (before it, going back), around the
    // end and back to `from` itself; -1 when none matches, kCancelled once `current` no longer
    // holds `mine`. `from` may be -1 or the snapshot's count, for a search from the start or
    // the end.
    static constexpr qsizetype kCancelled = -2;
    qsizetype find(const StoreSnapshot& lines, qsizetype from, bool forward, const std::atomic<std::uint64_t>& current,
                   std::uint64_t mine) const;

    // The run searched for in the stored bytes, lower case; empty where every line is read.
    const QByteArray& run() const { return m_run; }

private:
    struct Scan;

    QString m_folded;
    QByteArray m_run;
    // Each byte of the run OR this matches the run's byte: 0x20 for letters, so that either
    // case matches.
    QByteArray m_caseBits;
    // The run could lie inside a marker's digits, so lines with characters that take markers
    // are read as well.
    bool m_markerDigits = false;
};

} // namespace wrenlow
