// SPDX-License-Identifier: MIT
// DatagramSocket's outgoing queue: datagrams that wait for a name lookup or for room in the
// kernel, their retries and give-ups, and their last chance to leave at close.
#include "DatagramSocket.h"
#include "SocketPrivate.h"

#include "DatagramSizes.h"
#include "ErrorDispatch.h"
#include "ErrorText.h"
#include "Failure.h"
#include "FailureNumbers.h"
#include "HostForm.h"
#include "Resolver.h"
#include "SocketPacing.h"

#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

namespace wrenlow {

namespace {

using pacing::Clock;
using pacing::millisecondsUntil;
using pacing::nextRetryMs;

// How long a send keeps retrying while the kernel fails it with the error of an earlier
// datagram: long enough to drain the error queue under a stream of forged reports, short
// enough that the window never notices.
constexpr auto kRefusalRetry = std::chrono::milliseconds(5);
// A DNS name is at most 253 characters; anything longer can only be a mistake or an attack.
constexpr qsizetype kMaxHostBytes = 253;
// What may wait for name lookups that do not answer: a conversation's worth, and 64 of the
// largest datagrams, so that a hung resolver cannot grow the program without end.
constexpr std::size_t kMaxLookupWaitDatagrams = 1024;
constexpr std::size_t kMaxLookupWaitBytes = 4 * 1024 * 1024;

// The kernel had no room for the datagram this time: a full send buffer or queue, or memory.
bool noRoom(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == ENOMEM;
}

bool looksLikeHostName(const QString& host)
{
    if (host.toUtf8().size() > kMaxHostBytes)
        return false;
    for (const QChar c : host) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control
            || c.category() == QChar::Other_Format || c.isSpace())
            return false;
    }
    return true;
}

} // namespace

void DatagramSocket::SendData(const QString& text)
{
    if (d->localPort == 0)
        throw Failure(failure::kNotBound, notBoundText());
    if (d->remoteHost.isEmpty())
        throw Failure(failure::kInvalidArgument, noRemoteHostText());
    if (d->remotePort == 0)
        throw Failure(failure::kInvalidArgument, remotePortZeroText());

    Outgoing out;
    out.host = d->remoteHost;
    out.port = static_cast<std::uint16_t>(d->remotePort);
    // Refused before the C library reads it the old way, and before it could reach a lookup.
    if (misleadingIPv4(d->remoteHost))
        throw Failure(failure::kInvalidArgument, notAHostText(d->remoteHost));
    if (const HostMistake mistake = hostMistake(d->remoteHost); mistake.kind != HostMistake::Kind::None)
        throw Failure(mistake.kind == HostMistake::Kind::NoSuchInterface ? failure::kNoSuchInterface
                                                                         : failure::kInvalidArgument,
                      hostMistakeText(d->remoteHost, mistake));
    const QByteArray host = d->remoteHost.toUtf8();
    const bool literal = numericHost(host, out.to);
    const bool ipv6 = literal && out.to.storage.ss_family == AF_INET6;
    if (!literal && !looksLikeHostName(d->remoteHost))
        throw Failure(failure::kInvalidArgument, notAHostText(d->remoteHost));

    out.payload = text.toUtf8();
    const std::size_t limit = ipv6 ? kMaxPayloadIPv6 : kMaxPayloadIPv4;
    if (static_cast<std::size_t>(out.payload.size()) > limit)
        throw Failure(failure::kTooLong, tooLongText(static_cast<std::size_t>(out.payload.size()), limit));

    const Clock::time_point now = d->timing.now();
    if (literal) {
        settle(out, out.to, now);
    } else if (PeerAddress cached; d->names.find(d->remoteHost, now, cached)) {
        settle(out, cached, now);
        if (out.failureNumber != 0)
            throw Failure(out.failureNumber, out.failure);
    } else {
        // One lookup serves every datagram handed in for the name while it runs.
        std::size_t waitingDatagrams = 0;
        std::size_t waitingBytes = 0;
        for (const Outgoing& waiting : d->outgoing) {
            if (waiting.known)
                continue;
            ++waitingDatagrams;
            waitingBytes += static_cast<std::size_t>(waiting.payload.size());
            if (waiting.host == out.host)
                out.job = waiting.job;
        }
        if (waitingDatagrams >= kMaxLookupWaitDatagrams
            || waitingBytes + static_cast<std::size_t>(out.payload.size()) > kMaxLookupWaitBytes)
            throw Failure(failure::kTooManyWaiting, lookupWaitFullText(out.host, waitingDatagrams, waitingBytes));
        if (out.job == 0) {
            if (!d->resolver)
                d->resolver = std::make_unique<Resolver>(d->engine, [this](const Resolver::Answer& a) {
                    onResolved(a.job, a.error, a.errorText, a.addresses);
                });
            out.job = d->resolver->lookup(d->remoteHost);
        }
        taken(out);
        d->outgoing.push_back(std::move(out));
        return;
    }

    // A known destination goes out now, unless a datagram handed in before for the same one
    // still waits: that one leaves first.
    if (!waitsFor(out.host, out.port)) {
        const int error = transmit(out.to, out.payload);
        if (!noRoom(error) && error != 0)
            throw Failure(error, sendFailureText(error, literal ? addressText(out.to) : destinationText(out)));
        taken(out);
        if (error == 0) {
            departed(out);
            return;
        }
        d->outgoing.push_back(std::move(out));
        retryLater();
        return;
    }
    taken(out);
    d->outgoing.push_back(std::move(out));
}

std::uint64_t DatagramSocket::lastSendNumber() const
{
    return d->sendNumber;
}

QByteArray DatagramSocket::lastSentPayload() const
{
    return d->lastPayload;
}

void DatagramSocket::setDepartureWatch(DepartureWatch watch)
{
    d->departureWatch = std::move(watch);
}

void DatagramSocket::taken(Outgoing& out)
{
    out.number = ++d->sendNumber;
    d->lastPayload = out.payload;
}

void DatagramSocket::departed(const Outgoing& out) const
{
    if (d->departureWatch)
        d->departureWatch(out.number, out.to);
}

void DatagramSocket::onResolved(std::uint64_t job, int error, const QString& errorText,
                                const std::vector<PeerAddress>& addresses)
{
    // IPv4 first: the local address this program shows and proposes is IPv4.
    const PeerAddress* pick = nullptr;
    for (const PeerAddress& a : addresses)
        if (pick == nullptr && a.storage.ss_family == AF_INET)
            pick = &a;
    if (pick == nullptr && d->dualStack && !addresses.empty())
        pick = &addresses.front();
    const Clock::time_point now = d->timing.now();
    for (Outgoing& out : d->outgoing) {
        if (out.job != job || out.known)
            continue;
        if (error != 0) {
            out.known = true;
            out.failureNumber = failure::resolverFailure(error);
            out.failure = lookupFailureText(out.host, error, errorText);
        } else if (pick == nullptr) {
            out.known = true;
            out.failureNumber = failure::resolverFailure(EAI_ADDRFAMILY);
            out.failure = noReachableAddressText(out.host);
        } else {
            d->names.store(out.host, *pick, now);
            settle(out, *pick, now);
        }
    }
    flushOutgoing();
}

void DatagramSocket::settle(Outgoing& out, const PeerAddress& address, Clock::time_point now)
{
    out.to = address;
    setPort(out.to, out.port);
    out.to = forThisSocket(out.to);
    out.known = true;
    out.ready = now;
    if (out.payload.size() > static_cast<qsizetype>(kMaxPayloadIPv4) && out.to.storage.ss_family == AF_INET) {
        out.failureNumber = failure::kTooLong;
        out.failure = tooLongForText(static_cast<std::size_t>(out.payload.size()), out.host, kMaxPayloadIPv4);
    }
}

bool DatagramSocket::waitsFor(const QString& host, std::uint16_t port) const
{
    for (const Outgoing& out : d->outgoing)
        if (out.port == port && out.host == host)
            return true;
    return false;
}

QString DatagramSocket::destinationText(const Outgoing& out)
{
    return out.host + u'[' + QString::number(out.port) + u']';
}

// One pass over the datagrams still waiting, in the order they were handed in. A datagram
// waits while one handed in before it for the same destination waits.
void DatagramSocket::flushOutgoing()
{
    const Clock::time_point now = d->timing.now();
    std::deque<Outgoing> still;
    std::vector<std::pair<QString, std::uint16_t>> held;
    bool roomLacking = false;
    while (!d->outgoing.empty()) {
        Outgoing out = std::move(d->outgoing.front());
        d->outgoing.pop_front();
        bool behind = false;
        for (const auto& [host, port] : held)
            behind = behind || (port == out.port && host == out.host);
        if (behind || !out.known) {
            if (!behind)
                held.emplace_back(out.host, out.port);
            still.push_back(std::move(out));
            continue;
        }
        if (out.failureNumber != 0) {
            reportLater(out.failureNumber, out.failure);
            continue;
        }
        const int error = transmit(out.to, out.payload);
        if (error == 0) {
            departed(out);
            continue;
        }
        if (!noRoom(error)) {
            reportLater(error, sendFailureText(error, destinationText(out)));
            continue;
        }
        if (now - out.ready >= d->timing.sendGiveUp) {
            reportLater(error,
                        sendGaveUpText(error, destinationText(out), QString::fromUtf8(out.payload),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(d->timing.sendGiveUp)));
            continue;
        }
        roomLacking = true;
        held.emplace_back(out.host, out.port);
        still.push_back(std::move(out));
    }
    d->outgoing = std::move(still);
    if (roomLacking) {
        retryLater();
    } else {
        d->sendRetry->stop();
        d->sendRetryMs = 0;
    }
}

void DatagramSocket::retryLater()
{
    if (d->sendRetry->isActive())
        return;
    d->sendRetryMs = nextRetryMs(d->sendRetryMs);
    d->sendRetry->start(d->sendRetryMs);
}

// Closing: the datagrams whose sent lines the window shows get a last chance to leave,
// bounded in time, and nothing is listed any more.
void DatagramSocket::finishOutgoing()
{
    const Clock::time_point deadline = Clock::now() + d->timing.closeWait;
    while (!d->outgoing.empty()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return;
        const int left = millisecondsUntil(deadline, now);
        const int retry = d->sendRetry->isActive() ? std::min(left, d->sendRetryMs) : left;
        bool lookingUp = false;
        for (const Outgoing& out : d->outgoing)
            lookingUp = lookingUp || !out.known;
        if (lookingUp && d->resolver && d->resolver->waitForAnswers(retry))
            continue; // the answers flushed what they could
        if (!lookingUp)
            ::poll(nullptr, 0, retry);
        flushOutgoing();
    }
}

// After the last chance at close: what still waits is reported where the list can no longer show it.
void DatagramSocket::reportNeverLeft()
{
    while (!d->outgoing.empty()) {
        const Outgoing first = std::move(d->outgoing.front());
        d->outgoing.pop_front();
        std::size_t count = 1;
        std::deque<Outgoing> others;
        for (Outgoing& out : d->outgoing) {
            if (out.host == first.host && out.port == first.port && out.known == first.known)
                ++count;
            else
                others.push_back(std::move(out));
        }
        d->outgoing = std::move(others);
        toStandardError(first.known && first.failureNumber != 0
                            ? first.failure
                            : neverLeftText(destinationText(first), count, !first.known));
    }
}

PeerAddress DatagramSocket::forThisSocket(const PeerAddress& to) const
{
    // A dual-stack socket reaches IPv4 hosts through IPv4-mapped IPv6 addresses.
    return d->dualStack ? mappedToIPv6(to) : to;
}

int DatagramSocket::transmit(const PeerAddress& to, const QByteArray& payload)
{
    const Clock::time_point start = Clock::now();
    // Before the send: on loopback the report may come back before sendto returns.
    d->recent.sent(to, payload, d->timing.now());
    for (;;) {
        const int error = d->engine->send(d->fd, to, payload.constData(), static_cast<std::size_t>(payload.size()));
        if (error == 0)
            return 0;
        if (!reportBorn(error)) {
            d->recent.withdraw(to, payload);
            return error;
        }
        // Linux fails a send, without sending, with the error an earlier datagram's report
        // left pending, and keeps it pending while reports wait on the error queue. An
        // unconnected socket's ECONNREFUSED is always such an error; the others are only when
        // a report was waiting, else no route leads to this destination.
        const int drained = drainErrorQueue(kErrorsPerWake);
        const bool giveUp = drained == 0 && error != ECONNREFUSED;
        // Under a stream of reports: leave this datagram to the retries of a full buffer.
        const bool later = !giveUp && Clock::now() - start >= kRefusalRetry;
        if (giveUp || later) {
            d->recent.withdraw(to, payload);
            return giveUp ? error : EAGAIN;
        }
    }
}

} // namespace wrenlow
