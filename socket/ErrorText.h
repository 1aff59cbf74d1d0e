// SPDX-License-Identifier: MIT
#pragma once

#include "DatagramEngine.h"
#include "Quote.h"

#include <QString>

#include <cstdint>

namespace wrenlow {

// Failure numbers of the component's own refusals; failures of the operating system keep
// their errno value, and resolver failures are offset so that the two never collide.
namespace failure {
constexpr std::int32_t kInvalidArgument = 22;  // EINVAL
constexpr std::int32_t kNothingToRead = 11;    // EAGAIN
constexpr std::int32_t kTooLong = 90;          // EMSGSIZE
constexpr std::int32_t kNotBound = 107;        // ENOTCONN
constexpr std::int32_t kResolverBase = 20000;  // + the resolver's EAI_* code, made positive
} // namespace failure

// The operating system's words for an errno value.
QString systemWords(int error);

// "192.0.2.20[1001]", or "[2001:db8::1][1001]" style for IPv6; IPv4-mapped IPv6 shows dotted.
QString addressText(const PeerAddress& address);
QString hostText(const PeerAddress& address);
std::uint16_t portOf(const PeerAddress& address);

// How much of an outside text a description quotes.
constexpr qsizetype kQuoteLimit = 60;

QString bindFailureText(int error, std::uint16_t port);
QString sendFailureText(int error, const QString& destination);
QString queuedErrorText(const QueuedError& error);

} // namespace wrenlow
