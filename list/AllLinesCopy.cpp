// SPDX-License-Identifier: MIT
#include "AllLinesCopy.h"

#include "GroupedNumber.h"
#include "VisibleText.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace wrenlow {

namespace {

// A copy works at most this long between events: it stops short of it by the longest step
// between two looks at the time, since one line of 65,507 controls takes milliseconds, and
// leaves room for a step that takes longer than any before, so the window waits less than a
// frame and a half.
constexpr qint64 kCopySliceNs = 12'000'000;
// The slice's time is looked at once this much work is done, counted in characters read and
// written, with a line costing this many more of its own: a line of 65,507 controls costs as
// much as a thousand short lines, so a count of lines would let a few such lines hold the
// window for a second.
constexpr qsizetype kCopyCheckUnits = 16 * 1024;
constexpr qsizetype kCopyLineUnits = 32;

// The first line of a copy that left out the oldest lines.
QString leftOutNote(qsizetype lines)
{
    return QString(QChar(0x2026))
        + (lines == 1
               ? QStringLiteral(" 1 earlier line not copied")
               : QStringLiteral(" %1 earlier lines not copied").arg(groupedNumber(static_cast<std::uint64_t>(lines))))
        + QStringLiteral("; \u201CSave lines\u2026\u201D saves every line\n");
}

} // namespace

AllLinesCopy::AllLinesCopy(qsizetype limit, LineText text, ControlPictures pictures)
    : m_text(std::move(text)), m_pictures(std::move(pictures)), m_limit(limit), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &AllLinesCopy::copySlice);
}

void AllLinesCopy::start(qsizetype end)
{
    m_lines.clear();
    m_copied = QString();
    m_units = 0;
    m_stepNs = 0;
    m_first = m_end = end;
    m_gathered = false;
    copySlice();
}

void AllLinesCopy::setLimit(qsizetype units)
{
    m_limit = std::max<qsizetype>(units, 0);
}

void AllLinesCopy::copySlice()
{
    QElapsedTimer slice;
    slice.start();
    qsizetype work = 0;
    qint64 lastLook = 0;
    const auto sliceIsUp = [&](qsizetype units) {
        work += units + kCopyLineUnits;
        if (work < kCopyCheckUnits)
            return false;
        work = 0;
        const qint64 now = slice.nsecsElapsed();
        m_stepNs = std::max(m_stepNs, now - lastLook);
        lastLook = now;
        return now + m_stepNs >= kCopySliceNs;
    };
    const bool pictures = m_pictures();
    // No note is longer than the one for every line but the newest: only near the limit does a
    // note's exact length matter.
    const qsizetype longestNote = leftOutNote(std::max<qsizetype>(m_end - 1, 1)).size();
    while (!m_gathered) {
        if (m_first == 0) {
            endGathering();
            break;
        }
        const qsizetype row = m_first - 1;
        const QString text = m_text(row);
        QString shown = allVisibleText(text, pictures);
        // Whole lines or none, so that the copy ends on no half of a marker or a pair, with room
        // left for the note on the lines before.
        const qsizetype needs = m_units + shown.size() + 1;
        if (needs > m_limit - longestNote && needs > m_limit - (row > 0 ? leftOutNote(row).size() : 0)) {
            gatherTheRest(std::move(shown), needs);
            break;
        }
        m_units = needs;
        m_first = row;
        const qsizetype units = text.size() + shown.size();
        m_lines.push_back(std::move(shown));
        if (sliceIsUp(units)) {
            m_timer->start(0);
            return;
        }
    }
    while (!m_lines.empty()) {
        m_copied += m_lines.back();
        m_copied += u'\n';
        const qsizetype units = m_lines.back().size();
        m_lines.pop_back();
        if (sliceIsUp(units)) {
            m_timer->start(0);
            return;
        }
    }
    m_end = -1;
    QGuiApplication::clipboard()->setText(m_copied);
    m_copied = QString();
    Q_EMIT copied();
}

void AllLinesCopy::gatherTheRest(QString shown, qsizetype needs)
{
    // The oldest lines may fit in the room kept for the note, and then there is none. No more
    // than a note's length of them is ever looked at.
    std::vector<QString> rest;
    rest.push_back(std::move(shown));
    const bool pictures = m_pictures();
    for (qsizetype row = m_first - 2; row >= 0 && needs <= m_limit; --row) {
        rest.push_back(allVisibleText(m_text(row), pictures));
        needs += rest.back().size() + 1;
    }
    if (needs <= m_limit) {
        std::move(rest.begin(), rest.end(), std::back_inserter(m_lines));
        m_units = needs;
        m_first = 0;
    }
    endGathering();
}

void AllLinesCopy::endGathering()
{
    m_gathered = true;
    const QString note = m_first > 0 ? leftOutNote(m_first) : QString();
    m_copied.reserve(note.size() + m_units);
    m_copied += note;
}

QString AllLinesCopy::text(qsizetype first, qsizetype end) const
{
    QString all;
    const bool pictures = m_pictures();
    for (qsizetype row = std::max<qsizetype>(first, 0); row < end; ++row) {
        all += allVisibleText(m_text(row), pictures);
        all += u'\n';
    }
    return all;
}

} // namespace wrenlow
