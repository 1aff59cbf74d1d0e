// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QAccessibleInterface;
class QTimer;

namespace wrenlow {

class OutputList;

// Tells assistive technology of new lines without the user moving: a notification that shows
// with words about the lines listed since it last showed. It shows at most once a second, so a
// flood costs one message on the accessibility bus a second, and it then sums up: how many lines
// came and the last of them, after the first error line among them. A few lines are said whole,
// error lines first. A line that find selects is announced at once, with when it came and its bytes:
// the field keeps the focus, and a screen reader does not speak a change to its description.
class LineNotice : public QObject {
    Q_OBJECT

public:
    explicit LineNotice(OutputList* list);
    ~LineNotice() override;

    // Lines [first, end) were just listed.
    void listed(qsizetype first, qsizetype end);

    // What it last said; empty before it first showed.
    QString words() const { return m_words; }
    QAccessibleInterface* accessible() const;

    static constexpr int kIntervalMs = 1000;
    // A screen reader speaks a line this long, more only on the user's asking.
    static constexpr qsizetype kMostCharacters = 300;
    // Up to this many new lines are said each in full; more are summed up.
    static constexpr qsizetype kWholeLines = 3;

private:
    void announce();
    void found(qsizetype row);
    void show(const QString& words);
    QString lineWords(qsizetype index) const;

    OutputList* m_list;
    QTimer* m_timer;
    QElapsedTimer m_sinceAnnounced;
    // Lines announced so far, and the first error line listed since.
    qsizetype m_announced = 0;
    qsizetype m_firstError = -1;
    QString m_words;
    unsigned m_id = 0;
};

} // namespace wrenlow
