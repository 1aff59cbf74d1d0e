// SPDX-License-Identifier: MIT
#pragma once

#include "DatagramEngine.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace wrenlow {

struct HostMistake;

// Every description the socket component gives, in one place.
QString badLocalPortText(const QString& text);
QString alreadyBoundText(std::uint16_t port, std::uint16_t boundPort);
QString openFailureText(int error);
QString localAddressFailureText(int error);
QString receiveFailureText(int error, std::uint16_t port);
QString nothingToReadText();
QString remotePortRangeText(std::int32_t port);
QString remotePortZeroText();
QString notBoundText();
QString noRemoteHostText();
QString notAHostText(const QString& host);
QString hostMistakeText(const QString& host, const HostMistake& mistake);
QString tooLongText(std::size_t bytes, std::size_t limit);
QString tooLongForText(std::size_t bytes, const QString& host, std::size_t limit);
QString lookupStartFailureText(const QString& words);
QString lookupFailureText(const QString& host, int error, const QString& resolverWords);
QString noReachableAddressText(const QString& host);
QString bindFailureText(int error, std::uint16_t port);
// The same for `program`, the program's file, where the application cannot tell it yet.
QString bindFailureText(int error, std::uint16_t port, const QString& program);
QString sendFailureText(int error, const QString& destination);
QString sendGaveUpText(int error, const QString& destination, const QString& text, std::chrono::milliseconds waited);
QString queuedErrorText(const QueuedError& error);
// Names the full buffer as the cause only when the caller knows it was the only one.
QString droppedBySystemText(std::uint64_t count, bool receiveBufferFull);
QString lookupWaitFullText(const QString& host, std::size_t datagrams, std::size_t bytes);
QString neverLeftText(const QString& destination, std::size_t datagrams, bool lookingUp);

} // namespace wrenlow
