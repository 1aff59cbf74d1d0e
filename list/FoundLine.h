// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace wrenlow {

class LineSearch;
class LineStore;
class OutputList;
class RowView;

// The line Find selected: the only selected line, shown, and holding the view until it is
// cleared, when the view follows the end again if it did before.
class FoundLine : public QObject {
    Q_OBJECT

public:
    // `lines` and `view` must outlive it.
    FoundLine(OutputList* list, RowView* view, const LineStore& lines);

    // The selected line, or -1.
    qsizetype row() const { return m_row; }
    void find(const QString& text, bool forward);
    void findFromFound(const QString& text);
    void clear();
    void followEnd();

Q_SIGNALS:
    // A search ended: the line found, or -1 when no line holds the text.
    void searched(qsizetype row);

private:
    void select(qsizetype row);

    OutputList* m_list;
    RowView* m_view;
    const LineStore& m_lines;
    // Its thread reads the lines: it goes with this object, before them.
    LineSearch* m_search = nullptr;
    qsizetype m_row = -1;
    // Whether the view followed the end before a found line held it.
    std::optional<bool> m_followedBefore;
};

} // namespace wrenlow
