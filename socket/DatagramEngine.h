// SPDX-License-Identifier: MIT
#pragma once

#include "PeerAddress.h"
#include "ReceiveBatch.h"
#include "UdpErrorCounts.h"

#include <QString>

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace wrenlow {

// An error the kernel queued for a datagram sent earlier (an ICMP report, say).
struct QueuedError {
    int error = 0;  // errno value
    int origin = 0; // SO_EE_ORIGIN_*
    int icmpType = 0;
    int icmpCode = 0;
    PeerAddress destination; // where the datagram that caused it was going
    PeerAddress reporter;    // the host that sent the report, when the kernel names one
    // What the report quotes of that datagram's payload, as far as it fits: a Linux host
    // quotes at most what fits in 1,280 bytes of ICMPv6 packet, and no more is compared.
    static constexpr std::size_t kQuoteRoom = 1280 - 40 - 8 - 40 - 8;
    std::array<char, kQuoteRoom> quote{};
    std::size_t quoted = 0;
};

// What a wait for the socket found.
struct Readiness {
    bool readable = false; // a datagram waits
    bool error = false;    // an error is pending, or reports wait on the error queue
    bool other = false;    // the socket is neither, yet poll woke for it (hung up, invalid)
    bool woken = false;    // the wake-up descriptor is readable
};

// What the component needs of the operating system. Every call returns 0 or an errno value;
// the component turns these into failures. Tests inject engines that fail on demand.
class DatagramEngine {
public:
    virtual ~DatagramEngine() = default;

    // A non-blocking UDP socket for every local address: dual-stack IPv6 where the machine has it.
    virtual int open(int& fd, bool& dualStack) = 0;
    virtual int bind(int fd, bool dualStack, std::uint16_t port) = 0;
    virtual int send(int fd, const PeerAddress& to, const char* data, std::size_t size) = 0;
    // Adds up to batch.room() datagrams to the batch; EAGAIN when none is waiting.
    virtual int receive(int fd, ReceiveBatch& batch) = 0;
    // The kernel's running count of datagrams it dropped on this socket, readable at any time.
    virtual int dropCount(int fd, std::uint32_t& count) = 0;
    // The UDP error counters of the calling thread's network namespace, the one its sockets are
    // made in. Cheap enough for each drop line, not for each datagram.
    virtual int udpErrorCounts(UdpErrorCounts& counts) = 0;
    // Takes one entry off the socket's error queue; EAGAIN when it is empty.
    virtual int readQueuedError(int fd, QueuedError& error) = 0;
    // Waits up to `ms` (-1: as long as it takes, 0: not at all) until the socket is readable or
    // has an error, or `wakeFd` (-1: none) is readable. Returns 0, also when nothing came in
    // time, or an errno value (EINTR among them).
    virtual int wait(int fd, int wakeFd, int ms, Readiness& ready) = 0;
    // Takes the socket's pending error (SO_ERROR), leaving the error queue as it is: `pending`
    // is 0 when none was set.
    virtual int takePendingError(int fd, int& pending) = 0;
    virtual void close(int fd) = 0;

    // The machine's primary IPv4 address, dotted. Never sends a packet.
    virtual int localIPv4(QString& address) = 0;

    // Blocking name lookup; runs on the resolver thread, so it must not touch other state.
    // Returns 0, or a getaddrinfo EAI_* code with its words in `error`.
    virtual int resolve(const QString& host, std::vector<PeerAddress>& addresses, QString& error) = 0;
};

std::shared_ptr<DatagramEngine> makePosixEngine();

} // namespace wrenlow
