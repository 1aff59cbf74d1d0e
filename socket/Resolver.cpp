// SPDX-License-Identifier: MIT
#include "Resolver.h"

#include "ErrorText.h"
#include "Failure.h"
#include "SystemWords.h"

#include <QSocketNotifier>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace wrenlow {

// Everything the lookup thread touches. The thread keeps its own reference, so closing the
// window while a lookup hangs leaves the thread to finish into state nobody reads any more.
struct Resolver::Shared {
    explicit Shared(std::shared_ptr<DatagramEngine> e) : engine(std::move(e)) {}
    // Runs when the last reference goes, be it the Resolver's or the thread's, so the thread never
    // writes to a closed descriptor.
    ~Shared()
    {
        if (wake >= 0)
            ::close(wake);
    }

    std::shared_ptr<DatagramEngine> engine;
    // Guards `questions`, `answers` and `stopping`. `wake` is set before the thread starts, and
    // the thread only reads it.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<std::uint64_t, QString>> questions;
    std::deque<Answer> answers;
    bool stopping = false;
    int wake = -1;
};

Resolver::Resolver(std::shared_ptr<DatagramEngine> engine, Callback callback)
    : m_shared(std::make_shared<Shared>(std::move(engine))), m_callback(std::move(callback))
{
}

// Does not join the thread, which may be deep in a slow lookup; it sees `stopping` when it next
// holds the lock, and drops its answer.
Resolver::~Resolver()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->stopping = true;
    m_shared->questions.clear();
    m_shared->ready.notify_all();
}

std::uint64_t Resolver::lookup(const QString& host)
{
    if (!m_started) {
        m_shared->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_shared->wake < 0)
            throw Failure(errno, lookupStartFailureText(systemWords(errno)));
        try {
            // Captures the shared state and not `this`, since the thread can outlive the Resolver.
            std::thread([shared = m_shared] {
                std::unique_lock lock(shared->mutex);
                for (;;) {
                    shared->ready.wait(lock, [&] { return shared->stopping || !shared->questions.empty(); });
                    if (shared->stopping)
                        return;
                    auto [asked, name] = std::move(shared->questions.front());
                    shared->questions.pop_front();
                    // Unlocked while resolving, so that `lookup`, `deliver` and the destructor
                    // never wait for a name server.
                    lock.unlock();
                    Answer answer;
                    answer.job = asked;
                    answer.error = shared->engine->resolve(name, answer.addresses, answer.errorText);
                    lock.lock();
                    if (shared->stopping)
                        return;
                    // Queued before the wake-up is written, so whoever is woken finds the answer.
                    // The eventfd adds the writes up: three answers read back as one count of 3.
                    shared->answers.push_back(std::move(answer));
                    const std::uint64_t one = 1;
                    [[maybe_unused]] const ssize_t w = ::write(shared->wake, &one, sizeof one);
                }
            }).detach();
        } catch (const std::system_error& e) {
            throw Failure(e.code().value() != 0 ? e.code().value() : EAGAIN,
                          lookupStartFailureText(QString::fromLocal8Bit(e.what())));
        }
        m_notifier = std::make_unique<QSocketNotifier>(m_shared->wake, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { deliver(); });
        m_started = true;
    }
    // Touched only by the calling thread, so it needs no lock.
    const std::uint64_t job = m_nextJob++;
    std::lock_guard lock(m_shared->mutex);
    m_shared->questions.emplace_back(job, host);
    m_shared->ready.notify_one();
    return job;
}

bool Resolver::waitForAnswers(int ms)
{
    if (!m_started)
        return false;
    pollfd ready{m_shared->wake, POLLIN, 0};
    // A timeout and a failed or interrupted poll both count as no answer.
    if (::poll(&ready, 1, ms) <= 0)
        return false;
    deliver();
    return true;
}

void Resolver::deliver()
{
    std::uint64_t count = 0;
    // Read before the answers are taken: the other way round, an answer queued in between would
    // lose its wake-up and lie there until the next one. This order costs at most a wake-up with
    // nothing to deliver. The descriptor does not block, so a count already read does no harm.
    [[maybe_unused]] const ssize_t r = ::read(m_shared->wake, &count, sizeof count);
    std::deque<Answer> answers;
    {
        std::lock_guard lock(m_shared->mutex);
        // Swapped out so that the callbacks run without the lock; one that calls `lookup` would
        // otherwise deadlock.
        answers.swap(m_shared->answers);
    }
    for (const Answer& a : answers)
        m_callback(a);
}

} // namespace wrenlow
