// SPDX-License-Identifier: MIT
#include "LineNotice.h"

#include "Failure.h"
#include "Markers.h"
#include "OutputList.h"

#include <QAccessible>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace wrenlow {

namespace {

// The notification itself: no widget of its own and no place among the window's children, so
// that reviewing the window meets the lines and not a copy of them.
class NoticeAccessible : public QAccessibleInterface {
public:
    // The notice is kept as a bare pointer and read only while the list still exists. The notice
    // is the list's child and deletes this interface in its own destructor.
    NoticeAccessible(OutputList* list, const LineNotice* notice) : m_list(list), m_notice(notice) {}

    bool isValid() const override { return !m_list.isNull(); }
    // With no QObject behind it, the interface cannot be looked up by object; LineNotice registers
    // it and reaches it by id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override
    {
        return m_list ? QAccessible::queryAccessibleInterface(m_list->window()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name && m_list ? m_notice->words() : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return QRect(); }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        return state;
    }

private:
    QPointer<OutputList> m_list;
    const LineNotice* m_notice;
};

} // namespace

// Two paths lead to show: listed starts the timer, whose timeout gathers new lines in announce,
// while a search result goes to found directly and does not wait for the interval.
LineNotice::LineNotice(OutputList* list) : QObject(list), m_list(list), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &LineNotice::announce);
    connect(list, &OutputList::lineSearched, this, &LineNotice::found);
}

LineNotice::~LineNotice()
{
    // The registered interface points back at this object, so it must not outlive it. An id of 0
    // means none was ever made.
    if (m_id != 0)
        QAccessible::deleteAccessibleInterface(m_id);
}

// Registers the interface on first need and hands its ownership to QAccessible; from then on only
// the id is kept.
QAccessibleInterface* LineNotice::accessible() const
{
    if (m_id == 0)
        const_cast<LineNotice*>(this)->m_id = QAccessible::registerAccessibleInterface(new NoticeAccessible(m_list, this));
    return QAccessible::accessibleInterface(m_id);
}

void LineNotice::listed(qsizetype first, qsizetype end)
{
    if (!QAccessible::isActive()) {
        // Nobody listens: nothing is kept for later either.
        m_announced = end;
        m_firstError = -1;
        return;
    }
    // Once an error row is known, later batches are not scanned, so it stays the first. Starting
    // no earlier than m_announced skips rows already spoken.
    if (m_firstError < 0) {
        for (qsizetype row = std::max(first, m_announced); row < end; ++row) {
            if (m_list->kind(row) == LineKind::Error) {
                m_firstError = row;
                break;
            }
        }
    }
    // A running timer is left alone, so further batches join the same announcement. If the last
    // one was 300 ms ago, the wait is 700 ms; before the first, or after more than a second, it is
    // 0 and the words come on the next turn of the event loop.
    if (!m_timer->isActive()) {
        const qint64 since = m_sinceAnnounced.isValid() ? m_sinceAnnounced.elapsed() : kIntervalMs;
        m_timer->start(static_cast<int>(std::max<qint64>(0, kIntervalMs - since)));
    }
}

QString LineNotice::lineWords(qsizetype index) const
{
    QString text;
    try {
        text = m_list->line(index);
    } catch (const Failure& failure) {
        text = failure.description();
    }
    // The cut counts the line's own characters, before markers replace NULs, so the result can be
    // longer than the limit.
    const bool cut = text.size() > kMostCharacters;
    if (cut)
        text.truncate(kMostCharacters);
    // Names travel as D-Bus strings, which a NUL would end.
    QString said;
    said.reserve(text.size() + 1);
    for (const QChar unit : std::as_const(text)) {
        if (unit.isNull())
            appendMarker(said, 0);
        else
            said += unit;
    }
    if (cut)
        said += QChar(0x2026);
    return said;
}

void LineNotice::announce()
{
    const qsizetype end = m_list->count();
    const qsizetype fresh = end - m_announced;
    if (fresh <= 0)
        return;
    const qsizetype last = end - 1;
    QStringList words;
    // If rows 10 to 12 are new and 11 is an error, the order is 11, 10, 12.
    if (fresh <= kWholeLines) {
        // A few lines are each said whole, the errors first.
        for (const bool errors : {true, false})
            for (qsizetype row = m_announced; row < end; ++row)
                if ((m_list->kind(row) == LineKind::Error) == errors)
                    words.append(lineWords(row));
    } else {
        // An error that is itself the last line is left out here, since the summary below says
        // that line anyway.
        if (m_firstError >= 0 && m_firstError < last)
            words.append(lineWords(m_firstError));
        words.append(QStringLiteral("%1 lines; the last: ").arg(fresh) + lineWords(last));
    }
    // The next batch counts from here, and restarting the clock is what spaces the next timer.
    m_announced = end;
    m_firstError = -1;
    m_sinceAnnounced.start();
    show(words.join(QStringLiteral("; ")));
}

void LineNotice::found(qsizetype row)
{
    // Leaves m_announced and the clock untouched, so a found line neither delays nor replaces the
    // announcement of new ones.
    if (row < 0 || row >= m_list->count() || !QAccessible::isActive())
        return;
    // The description's lines, the time and then rows of hex, said as one utterance.
    QString described = m_list->rowDescription(row).split(u'\n', Qt::SkipEmptyParts).join(QStringLiteral("; "));
    // A large datagram's hex is there for the asking, in the row's description.
    if (described.size() > kMostCharacters) {
        described.truncate(kMostCharacters);
        described += QChar(0x2026);
    }
    show(lineWords(row) + QStringLiteral("; ") + described);
}

void LineNotice::show(const QString& words)
{
    // The words must be in place before the event goes out, because a listener asks the interface
    // for its name in response and gets m_words.
    m_words = words;
    QAccessibleEvent shown(accessible(), QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

} // namespace wrenlow
