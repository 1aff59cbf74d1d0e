// SPDX-License-Identifier: MIT
#pragma once

#include "LineMatch.h"
#include "StoreSnapshot.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace wrenlow {

// Finds lines on a thread of its own, so that a search through millions of lines, those in the
// spill files too, never holds the window. A new search replaces the one still running, which
// then stops at its next look; only the newest one's answer is given.
class LineSearch : public QObject {
    Q_OBJECT

public:
    explicit LineSearch(QObject* parent = nullptr);
    ~LineSearch() override;

    // Looks through the lines `lines` holds, from `from` on or back (LineMatch::find). The
    // store the snapshot is of must outlive this object.
    void start(StoreSnapshot lines, const QString& text, qsizetype from, bool forward);
    // Forgets the search under way: no answer comes from it.
    void cancel();
    bool running() const { return m_running; }

Q_SIGNALS:
    // -1 when no line holds the text.
    void finished(qsizetype row);
    // From the searching thread: an answer waits. It carries nothing, so that the answer
    // itself passes under the lock, which the thread sanitizer sees, not inside the toolkit.
    void answerWaits();

private:
    struct Request {
        StoreSnapshot lines;
        QString text;
        qsizetype from = -1;
        bool forward = true;
        std::uint64_t generation = 0;
    };
    void work();
    void takeAnswer();

    std::atomic<std::uint64_t> m_generation{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Request> m_pending;
    struct Answer {
        std::uint64_t generation = 0;
        qsizetype row = -1;
    };
    std::optional<Answer> m_answer;
    bool m_stopping = false;
    bool m_running = false;
    std::thread m_thread;
};

} // namespace wrenlow
