// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>

#include <cstdint>

namespace wrenlow {

// The UDP error counters of a network namespace, IPv4 and IPv6 added together. Every socket of
// the namespace adds to them, so they tell a cause only by what did not happen.
struct UdpErrorCounts {
    std::uint64_t inErrors = 0;            // datagrams taken in and then dropped, for any cause
    std::uint64_t receiveBufferErrors = 0; // of those, dropped because a receive buffer was full
    std::uint64_t checksumErrors = 0;      // datagrams with a wrong checksum
};

// Reads them from the texts of /proc/net/snmp and /proc/net/snmp6; an empty snmp6 stands for a
// kernel without IPv6. False when a counter is missing or is no number: the kernel then says
// too little to rule out any cause.
bool parseUdpErrorCounts(QByteArrayView snmp, QByteArrayView snmp6, UdpErrorCounts& counts);

// Whether `drops` datagrams that one socket lost between the readings `before` and `after` can
// only have met a full receive buffer: in between, every datagram the namespace dropped was
// dropped for that, none had a wrong checksum, and those drops are enough to be this socket's.
bool onlyFullBuffersBetween(const UdpErrorCounts& before, const UdpErrorCounts& after, std::uint64_t drops);

} // namespace wrenlow
