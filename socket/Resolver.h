// SPDX-License-Identifier: MIT
#pragma once

#include "DatagramEngine.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace wrenlow {

// Looks names up on a thread of its own, so the window never waits for a resolver, and hands
// each answer back on the thread that asked, in the order of the questions.
class Resolver {
public:
    struct Answer {
        std::uint64_t job = 0;
        int error = 0; // 0, or the engine's EAI_* code
        QString errorText;
        std::vector<PeerAddress> addresses;
    };
    using Callback = std::function<void(const Answer&)>;

    Resolver(std::shared_ptr<DatagramEngine> engine, Callback callback);
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // Throws Failure when no thread or wake-up channel can be made.
    std::uint64_t lookup(const QString& host);
    // Hands over the answers that come within `ms`, outside the event loop (at close); false
    // when none came.
    bool waitForAnswers(int ms);

private:
    struct Shared;
    void deliver();

    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QSocketNotifier> m_notifier;
    Callback m_callback;
    std::uint64_t m_nextJob = 1;
    bool m_started = false;
};

} // namespace wrenlow
