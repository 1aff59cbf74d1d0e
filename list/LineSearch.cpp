// SPDX-License-Identifier: MIT
#include "LineSearch.h"

namespace wrenlow {

// Runs searches on one worker thread and reports results on the thread that owns this object.
// start replaces the waiting request, work takes it and posts an answer, and the queued signal
// brings takeAnswer to the owner. Raising m_generation makes a running search give up and an
// answer already posted go stale; the mutex guards the request, the answer and the stop flag.
LineSearch::LineSearch(QObject* parent) : QObject(parent)
{
    connect(this, &LineSearch::answerWaits, this, &LineSearch::takeAnswer, Qt::QueuedConnection);
}

LineSearch::~LineSearch()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_pending.reset();
    }
    // Cuts a running search short, so that the join below need not wait for it to finish.
    ++m_generation;
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void LineSearch::start(StoreSnapshot lines, const QString& text, qsizetype from, bool forward)
{
    const std::uint64_t generation = ++m_generation;
    {
        std::lock_guard lock(m_mutex);
        m_pending = Request{std::move(lines), text, from, forward, generation};
    }
    m_running = true;
    // Started with the first search: most windows never search.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { work(); });
    m_wake.notify_all();
}

void LineSearch::cancel()
{
    ++m_generation;
    m_running = false;
    std::lock_guard lock(m_mutex);
    m_pending.reset();
}

void LineSearch::work()
{
    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || m_pending; });
            if (m_stopping)
                return;
            request = std::move(*m_pending);
            m_pending.reset();
        }
        // Searching happens without the lock, so start and cancel do not wait for it.
        const LineMatch match(request.text);
        const qsizetype row = match.find(request.lines, request.from, request.forward, m_generation,
                                         request.generation);
        if (row == LineMatch::kCancelled)
            continue;
        {
            std::lock_guard lock(m_mutex);
            m_answer = Answer{request.generation, row};
        }
        // Queued to this object, which the window's thread owns: once it is gone, nothing runs.
        Q_EMIT answerWaits();
    }
}

void LineSearch::takeAnswer()
{
    std::optional<Answer> answer;
    {
        std::lock_guard lock(m_mutex);
        answer.swap(m_answer);
    }
    // Two queued signals may find one answer, leaving the second with none.
    if (!answer || answer->generation != m_generation.load())
        return;
    m_running = false;
    Q_EMIT finished(answer->row);
}

} // namespace wrenlow
