// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QSocketNotifier;

namespace wrenlow::test {

// A name server on 127.0.0.53 that this process's lookups reach instead of the machine's, so a
// test decides what a lookup answers, or that it never answers.
class ResolverStub {
public:
    enum class Mode {
        NoSuchName, // every question gets NXDOMAIN
        Silent,     // questions are read and never answered
    };

    // Gives this thread, and every thread it starts afterwards, a private mount namespace in
    // which /etc/resolv.conf names the stub (waiting `timeoutSeconds` for an answer, once) and
    // /etc/nsswitch.conf asks files, then DNS. Call it before any lookup thread starts.
    static bool takeOverLookups(int timeoutSeconds, QString& why);

    // Serves on this thread's event loop.
    explicit ResolverStub(Mode mode);
    ~ResolverStub();
    ResolverStub(const ResolverStub&) = delete;
    ResolverStub& operator=(const ResolverStub&) = delete;

    bool ok() const { return m_fd >= 0; }
    int questions() const { return m_questions; }

private:
    void serve();

    Mode m_mode;
    int m_fd = -1;
    int m_questions = 0;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace wrenlow::test
