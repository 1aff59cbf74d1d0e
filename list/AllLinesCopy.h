// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QTimer;

namespace wrenlow {

// "Copy all lines": every line as the list shows it, each ending in a line break, gathered a
// slice at a time between events so that a million lines never hold the window. Past the limit
// it keeps the newest whole lines, after a first line that says how many earlier ones it left
// out. The clipboard gets the text once all of it is gathered.
class AllLinesCopy : public QObject {
    Q_OBJECT

public:
    // A line's exact text, or why it cannot be read.
    using LineText = std::function<QString(qsizetype row)>;
    // Whether the rows show Control Pictures, asked again at each slice.
    using ControlPictures = std::function<bool()>;
    AllLinesCopy(qsizetype limit, LineText text, ControlPictures pictures);

    // Copies lines [0, end); a copy still under way starts over.
    void start(qsizetype end);
    bool running() const { return m_end >= 0; }
    // The text a copy gives for lines [first, end), however long.
    QString text(qsizetype first, qsizetype end) const;
    qsizetype limit() const { return m_limit; }
    void setLimit(qsizetype units);

Q_SIGNALS:
    void copied();

private:
    void copySlice();
    void gatherTheRest(QString shown, qsizetype needs);
    void endGathering();
    QString shownText(qsizetype row, bool pictures) const;

    LineText m_text;
    ControlPictures m_pictures;
    // Copying lines [m_first, m_end): first each line's text, gathered from the newest back
    // until the next would pass the limit; then those put together, oldest first.
    std::vector<QString> m_lines; // newest first
    qsizetype m_units = 0;        // what the gathered lines take, line breaks included
    qint64 m_stepNs = 0;          // the longest a slice went between two looks at the time
    qsizetype m_first = 0;
    qsizetype m_end = -1;
    bool m_gathered = false;
    QString m_copied;
    qsizetype m_limit;
    QTimer* m_timer = nullptr;
};

} // namespace wrenlow
