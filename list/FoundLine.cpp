// SPDX-License-Identifier: MIT
#include "FoundLine.h"

#include "LineSearch.h"
#include "LineStore.h"
#include "OutputList.h"
#include "OutputListAccessible.h"
#include "RowView.h"

#include <algorithm>

namespace wrenlow {

// Ties one found line to where the view stands. A search runs on a snapshot of the lines, and its
// result comes back through finished to select(), which moves the selection and holds the view
// before searched goes out. The first line found records whether the view followed the end;
// clear() uses that record once to put the view back.
FoundLine::FoundLine(OutputList* list, RowView* view, const LineStore& lines)
    : m_list(list), m_view(view), m_lines(lines), m_search(new LineSearch(this))
{
    connect(m_search, &LineSearch::finished, this, [this](qsizetype row) {
        select(row);
        Q_EMIT searched(row);
    });
}

void FoundLine::find(const QString& text, bool forward)
{
    qsizetype from = m_row;
    if (from < 0)
        from = forward ? m_view->topRow() - 1 : std::min(m_list->count(), m_view->topRow() + m_view->visibleRows());
    if (text.isEmpty()) {
        clear();
        return;
    }
    m_search->start(m_lines.snapshot(), text, from, forward);
}

void FoundLine::findFromFound(const QString& text)
{
    if (text.isEmpty()) {
        m_search->cancel();
        select(-1);
        return;
    }
    // find() passes the found row itself; this passes the one before, 6 for a found row 7, so that
    // the found line can match again.
    const qsizetype from = m_row >= 0 ? m_row - 1 : m_view->topRow() - 1;
    m_search->start(m_lines.snapshot(), text, from, true);
}

void FoundLine::clear()
{
    m_search->cancel();
    select(-1);
    if (m_followedBefore) {
        const bool followed = *m_followedBefore;
        m_followedBefore.reset();
        if (followed)
            m_view->follow();
        else
            m_view->sync();
    }
}

void FoundLine::followEnd()
{
    // A found line holds the view; once it is cleared, the view goes to the end.
    if (m_followedBefore)
        m_followedBefore = true;
    if (m_row < 0)
        m_view->follow();
}

void FoundLine::select(qsizetype row)
{
    const qsizetype before = m_row;
    if (row >= 0) {
        // Recorded before the first hold() only, so that going from one found line to the next
        // keeps the answer. A row of -1 leaves it for clear().
        if (!m_followedBefore)
            m_followedBefore = m_view->following();
        m_view->hold(row);
    }
    m_row = row;
    if (before == row)
        return;
    m_view->updateRow(before);
    m_view->updateRow(row);
    OutputListAccessible::selectionMoved(m_list, before, row);
}

} // namespace wrenlow
