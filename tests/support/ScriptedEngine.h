// SPDX-License-Identifier: MIT
#pragma once

#include "DatagramEngine.h"

#include <QByteArray>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace wrenlow::test {

// An engine whose socket is a model of the kernel's: a queue of datagrams, an error queue, a
// pending error and a drop counter, changed by the test and answered as the kernel answers.
// So a test plays the kernel's states to the real reader in the order it chooses, as no real
// socket can be made to: a pending error with nothing queued, a read that takes fewer datagrams
// than there are, a failure of the wait. Once nothing is left to tell, a wait waits on the
// wake-up descriptor alone, as a quiet socket does, so an idle reader costs no calls.
class ScriptedEngine : public DatagramEngine {
public:
    ScriptedEngine();
    ~ScriptedEngine() override;
    ScriptedEngine(const ScriptedEngine&) = delete;
    ScriptedEngine& operator=(const ScriptedEngine&) = delete;

    // The kernel's side, from the test's thread; each takes effect at once, as a packet does,
    // unless inside together(), whose changes the reader sees all at once or not at all.
    void together(bool on);
    // A datagram from 127.0.0.1:`port`, stamped with the drop counter as it is now; returns the
    // receive time the kernel gives it.
    std::chrono::system_clock::time_point arrive(const QByteArray& bytes, std::uint16_t port);
    // A datagram whose checksum is wrong: the read that meets it drops it, counts it as dropped
    // and goes on to the next, or finds nothing (EAGAIN), though poll said it was readable.
    void arriveDamaged();
    // The counter jumps, as when a full buffer drops datagrams; the namespace's counters say so.
    void drop(std::uint32_t datagrams);
    // An ICMP report about the datagram sent last: its error left pending, and the report queued
    // unless `queued` is false, as when the receive buffer has no room for it.
    void report(int error, bool queued = true);
    // The next `times` reads fail with `error` and take nothing, whatever waits.
    void failReads(int error, int times);
    // The next `times` waits fail with `error` (EINTR: a signal came), also one that was
    // woken by a change.
    void failWaits(int error, int times);
    // The next reads take at most `most` datagrams each, `times` of them.
    void shortReads(int most, int times);

    // What the reported datagram was going to, and its report, as the owner will read it.
    QueuedError lastReport() const;
    // Every call the reader and the owner made into the engine.
    long calls() const { return m_calls.load(); }
    // The reader can do nothing more: it waits on the socket with no time limit and nothing to
    // tell, or waits for the owner with no time limit, outside the engine.
    bool readerRests() const;

    int open(int& fd, bool& dualStack) override;
    int bind(int fd, bool dualStack, std::uint16_t port) override;
    int send(int fd, const PeerAddress& to, const char* data, std::size_t size) override;
    int receive(int fd, ReceiveBatch& batch) override;
    int dropCount(int fd, std::uint32_t& count) override;
    int udpErrorCounts(UdpErrorCounts& counts) override;
    int readQueuedError(int fd, QueuedError& error) override;
    int wait(int fd, int wakeFd, int ms, Readiness& ready) override;
    int takePendingError(int fd, int& pending) override;
    void close(int fd) override;
    int localIPv4(QString& address) override;
    int resolve(const QString& host, std::vector<PeerAddress>& addresses, QString& error) override;

private:
    struct Datagram {
        QByteArray bytes;
        PeerAddress from;
        std::uint32_t drops = 0;
        bool damaged = false;
        std::chrono::system_clock::time_point at;
    };
    static constexpr std::chrono::system_clock::time_point kFirstArrival{std::chrono::seconds(1'700'000'000)};
    // The socket as poll sees it, under the mutex.
    Readiness readiness() const;
    void changed();

    // Under the mutex, once no step is half made: so the reader sees each whole or not at all.
    std::unique_lock<std::mutex> look();

    mutable std::mutex m_mutex;
    std::condition_variable m_stepMade;
    std::deque<Datagram> m_queue;
    std::deque<QueuedError> m_errorQueue;
    int m_pending = 0;
    std::uint32_t m_drops = 0;
    int m_arrivals = 0;
    std::deque<int> m_readFailures;
    std::deque<int> m_waitFailures;
    int m_readMost = 0;
    int m_shortReads = 0;
    PeerAddress m_lastSent;
    QByteArray m_lastPayload;
    UdpErrorCounts m_namespace;
    QueuedError m_lastReport;
    // Readable while the test changed the socket and the reader has not looked since: what wakes
    // a reader waiting on it, as a packet wakes poll.
    int m_changeFd = -1;
    bool m_unseen = false;
    bool m_together = false;
    std::atomic<long> m_calls{0};
    std::atomic<pid_t> m_reader{0};
    std::atomic<bool> m_readerInside{false};
    std::atomic<bool> m_readerParked{false};
};

} // namespace wrenlow::test
