// SPDX-License-Identifier: MIT
#pragma once

#include <cerrno>
#include <cstdint>
#include <limits>

namespace wrenlow::failure {

// Numbers of the failures that Wrenlow itself decides on. They borrow the errno value that
// says the same thing, so that a number means one thing wherever it comes from; failures of
// the operating system keep their own errno value.
constexpr std::int32_t kInvalidArgument = EINVAL; // a text that is no port, host or number
constexpr std::int32_t kOutOfRange = ERANGE;      // a number that does not fit
constexpr std::int32_t kNothingToRead = EAGAIN;   // GetData with no datagram waiting
constexpr std::int32_t kTooLong = EMSGSIZE;       // a text larger than one datagram
constexpr std::int32_t kNotBound = ENOTCONN;      // sending before the socket is bound
constexpr std::int32_t kTooManyWaiting = ENOBUFS; // a Send while the most that may wait for lookups does
constexpr std::int32_t kNoSuchInterface = ENODEV; // a zone that names no interface of this machine
// Resolver failures: this plus the EAI_* code made positive, above every errno value.
constexpr std::int32_t kResolverBase = 20000;
// glibc's EAI_* codes are negative, other C libraries' positive: both give the same number.
constexpr std::int32_t resolverFailure(int eai)
{
    return kResolverBase + (eai < 0 ? -eai : eai);
}
// Failures that no errno value names: numbers of Wrenlow's own, above every errno value and the
// resolver's range, and within the Error event's 16 bits.
constexpr std::int32_t kOwnBase = 30000;
constexpr std::int32_t kDroppedBySystem = kOwnBase + 1; // datagrams the system dropped before they were read
static_assert(kDroppedBySystem <= std::numeric_limits<std::int16_t>::max());

} // namespace wrenlow::failure
