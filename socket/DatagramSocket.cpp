// SPDX-License-Identifier: MIT
#include "DatagramSocket.h"

#include "ErrorText.h"
#include "Failure.h"
#include "FailureNumbers.h"
#include "Resolver.h"
#include "Utf8Decoder.h"

#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

namespace wrenlow {

namespace {

using Clock = std::chrono::steady_clock;

// After a failed receive, and after a send the kernel had no room for, wait before trying
// again: from 1 ms, doubling to 100 ms, so that a failing socket or a full queue never spins
// the window's thread. A UDP socket is always writable, so waiting for that would not help.
constexpr int kFirstRetryMs = 1;
constexpr int kLastRetryMs = 100;
// A datagram the kernel keeps having no room for is given up this long after it could have
// left, with a warning: long past any burst, well short of a user's patience.
constexpr auto kSendGiveUp = std::chrono::seconds(2);
// At close, datagrams that the list shows as sent get this long to leave.
constexpr auto kCloseWait = std::chrono::seconds(1);
// Kernel drops are told at most this often, each line with the count since the last one.
constexpr auto kDropsTellEvery = std::chrono::seconds(1);
// Bounded work per wake-up for errors, as for datagrams.
constexpr int kErrorsPerWake = 64;
// Each datagram costs the window time in proportion to its bytes, so a wake-up takes about this
// many bytes' worth: 64 small datagrams, but only a few of the largest, and the window paints
// and serves its events between them.
constexpr std::size_t kBytesPerWake = 256 * 1024;
// How long a send keeps retrying while the kernel fails it with the error of an earlier
// datagram: long enough to drain the error queue under a stream of forged reports, short
// enough that the window never notices.
constexpr auto kRefusalRetry = std::chrono::milliseconds(5);
// A DNS name is at most 253 characters; anything longer can only be a mistake or an attack.
constexpr qsizetype kMaxHostBytes = 253;

// The kernel had no room for the datagram this time: a full send buffer or queue, or memory.
bool noRoom(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == ENOMEM;
}

int nextRetryMs(int lastMs)
{
    return lastMs == 0 ? kFirstRetryMs : std::min(2 * lastMs, kLastRetryMs);
}

int millisecondsUntil(Clock::time_point when, Clock::time_point now)
{
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

// The errors an ICMP report leaves pending on the socket: the next receive or send fails
// with one of them, on behalf of the datagram that was reported.
bool reportBorn(int error)
{
    return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN;
}

// Numeric hosts (dotted IPv4, IPv6 with an optional scope) resolve at once, without a lookup.
bool numericHost(const QByteArray& host, PeerAddress& out)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.constData(), nullptr, &hints, &found) != 0)
        return false;
    const bool ok = found != nullptr && found->ai_addrlen <= sizeof out.storage;
    if (ok) {
        std::memcpy(&out.storage, found->ai_addr, found->ai_addrlen);
        out.length = found->ai_addrlen;
    }
    ::freeaddrinfo(found);
    return ok;
}

// The same host, whatever the port: several senders on one machine share its address text,
// which is made only when the host changes.
bool sameHost(const PeerAddress& a, const PeerAddress& b)
{
    if (a.storage.ss_family != b.storage.ss_family)
        return false;
    if (a.storage.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr.s_addr
               == reinterpret_cast<const sockaddr_in*>(&b.storage)->sin_addr.s_addr;
    if (a.storage.ss_family == AF_INET6) {
        const auto* x = reinterpret_cast<const sockaddr_in6*>(&a.storage);
        const auto* y = reinterpret_cast<const sockaddr_in6*>(&b.storage);
        return std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0
               && x->sin6_scope_id == y->sin6_scope_id;
    }
    return a.length == b.length && std::memcmp(&a.storage, &b.storage, a.length) == 0;
}

void setPort(PeerAddress& address, std::uint16_t port)
{
    if (address.storage.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
    else if (address.storage.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
}

// "[2001:db8::1]" and "[fe80::1%eth0]", as URLs and most tools write IPv6 addresses, name the
// address inside the brackets; the host itself keeps the text as typed.
QByteArray unbracketed(const QByteArray& host)
{
    if (host.size() > 2 && host.startsWith('[') && host.endsWith(']') && host.contains(':'))
        return host.mid(1, host.size() - 2);
    return host;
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

std::uint16_t portFromText(const QString& text)
{
    bool digits = !text.isEmpty() && text.size() <= 10;
    for (const QChar c : text)
        digits = digits && c >= u'0' && c <= u'9';
    const uint value = digits ? text.toUInt() : 0;
    if (!digits || value < 1 || value > 65535)
        throw Failure(failure::kInvalidArgument, badLocalPortText(text));
    return static_cast<std::uint16_t>(value);
}

} // namespace

DatagramSocket::DatagramSocket(std::shared_ptr<DatagramEngine> engine, QObject* parent)
    : QObject(parent), m_engine(std::move(engine)), m_dropsLater(new QTimer(this)), m_sendRetry(new QTimer(this))
{
    m_sendRetry->setSingleShot(true);
    connect(m_sendRetry, &QTimer::timeout, this, &DatagramSocket::flushOutgoing);
    m_dropsLater->setSingleShot(true);
    connect(m_dropsLater, &QTimer::timeout, this, &DatagramSocket::tellDrops);
}

DatagramSocket::~DatagramSocket()
{
    m_closing = true;
    if (m_fd >= 0)
        finishOutgoing();
    m_resolver.reset();
    delete m_readNotifier;
    if (m_fd >= 0)
        m_engine->close(m_fd);
}

QString DatagramSocket::LocalIP() const
{
    QString address;
    if (const int error = m_engine->localIPv4(address); error != 0)
        throw Failure(error, localAddressFailureText(error));
    return address;
}

QString DatagramSocket::RemoteHost() const
{
    return m_remoteHost;
}

void DatagramSocket::setRemoteHost(const QString& host)
{
    m_remoteHost = host;
}

std::int32_t DatagramSocket::RemotePort() const
{
    return m_remotePort;
}

void DatagramSocket::setRemotePort(std::int32_t port)
{
    if (port < 0 || port > 65535)
        throw Failure(failure::kInvalidArgument, remotePortRangeText(port));
    m_remotePort = port;
}

QString DatagramSocket::RemoteHostIP() const
{
    return m_remoteHostIP;
}

std::int16_t DatagramSocket::State() const
{
    return m_localPort != 0 ? 1 : 0;
}

void DatagramSocket::Bind(const QString& localPort)
{
    const std::uint16_t port = portFromText(localPort);
    if (m_localPort != 0)
        throw Failure(failure::kInvalidArgument, alreadyBoundText(port, m_localPort));
    int fd = -1;
    bool dualStack = false;
    if (const int error = m_engine->open(fd, dualStack); error != 0)
        throw Failure(error, openFailureText(error));
    if (const int error = m_engine->bind(fd, dualStack, port); error != 0) {
        m_engine->close(fd);
        throw Failure(error, bindFailureText(error, port));
    }
    m_fd = fd;
    m_dualStack = dualStack;
    m_localPort = port;
    m_batch = std::make_unique<ReceiveBatch>();
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &DatagramSocket::onReadable);
}

void DatagramSocket::SendData(const QString& text)
{
    if (m_localPort == 0)
        throw Failure(failure::kNotBound, notBoundText());
    if (m_remoteHost.isEmpty())
        throw Failure(failure::kInvalidArgument, noRemoteHostText());
    if (m_remotePort == 0)
        throw Failure(failure::kInvalidArgument, remotePortZeroText());

    Outgoing out;
    out.host = m_remoteHost;
    out.port = static_cast<std::uint16_t>(m_remotePort);
    const QByteArray host = m_remoteHost.toUtf8();
    const bool literal = !host.contains('\0') && numericHost(unbracketed(host), out.to);
    const bool ipv6 = literal && out.to.storage.ss_family == AF_INET6;
    if (!literal && !looksLikeHostName(m_remoteHost))
        throw Failure(failure::kInvalidArgument, notAHostText(m_remoteHost));

    out.payload = text.toUtf8();
    const std::size_t limit = ipv6 ? kMaxPayloadIPv6 : kMaxPayloadIPv4;
    if (static_cast<std::size_t>(out.payload.size()) > limit)
        throw Failure(failure::kTooLong, tooLongText(static_cast<std::size_t>(out.payload.size()), limit));

    const Clock::time_point now = Clock::now();
    if (literal) {
        settle(out, out.to, now);
    } else if (PeerAddress cached; m_names.find(m_remoteHost, now, cached)) {
        settle(out, cached, now);
        if (out.failureNumber != 0)
            throw Failure(out.failureNumber, out.failure);
    } else {
        // One lookup serves every datagram handed in for the name while it runs.
        for (const Outgoing& waiting : m_outgoing)
            if (!waiting.known && waiting.host == out.host)
                out.job = waiting.job;
        if (out.job == 0) {
            if (!m_resolver)
                m_resolver = std::make_unique<Resolver>(m_engine, [this](const Resolver::Answer& a) {
                    onResolved(a.job, a.error, a.errorText, a.addresses);
                });
            out.job = m_resolver->lookup(m_remoteHost);
        }
        m_outgoing.push_back(std::move(out));
        return;
    }

    // A known destination goes out now, unless a datagram handed in before for the same one
    // still waits: that one leaves first.
    if (!waitsFor(out.host, out.port)) {
        const int error = transmit(out.to, out.payload);
        if (error == 0)
            return;
        if (!noRoom(error))
            throw Failure(error, sendFailureText(error, literal ? addressText(out.to) : destinationText(out)));
        m_outgoing.push_back(std::move(out));
        retryLater();
        return;
    }
    m_outgoing.push_back(std::move(out));
}

void DatagramSocket::GetData(QString& data)
{
    if (!m_batch || m_nextUnread >= m_batch->count())
        throw Failure(failure::kNothingToRead, nothingToReadText());
    const int i = m_nextUnread++;
    const PeerAddress& from = m_batch->sender(i);
    if (!sameHost(from, m_lastSender)) {
        m_lastSender = from;
        m_lastSenderText = hostText(from);
    }
    Utf8Decoder::decode(QByteArrayView(m_batch->data(i), static_cast<qsizetype>(m_batch->size(i))), data);
    m_remoteHostIP = m_lastSenderText;
    m_remotePort = portOf(from);
    if (m_nextUnread == m_batch->count())
        resumeReading();
}

void DatagramSocket::pauseReading()
{
    m_readNotifier->setEnabled(false);
    m_receiveRetryMs = nextRetryMs(m_receiveRetryMs);
    QTimer::singleShot(m_receiveRetryMs, this, &DatagramSocket::resumeReading);
}

void DatagramSocket::resumeReading()
{
    if (m_readNotifier != nullptr && !m_readNotifier->isEnabled())
        m_readNotifier->setEnabled(true);
}

void DatagramSocket::onReadable()
{
    const int drained = drainErrorQueue(kErrorsPerWake);
    QPointer<DatagramSocket> alive(this);
    emitPendingErrors();
    if (!alive)
        return;
    // Datagrams announced but not read yet stay first in line; read no more until they are.
    if (m_nextUnread < m_batch->count()) {
        m_readNotifier->setEnabled(false);
        return;
    }
    const int error = m_engine->receive(m_fd, *m_batch);
    m_nextUnread = 0;
    if (error == EINTR)
        return;
    if (error == EAGAIN || error == EWOULDBLOCK) {
        m_receiveFailure = 0;
        // Woken with neither a datagram nor a report: back off rather than spin on it.
        if (drained == 0)
            pauseReading();
        return;
    }
    if (reportBorn(error)) {
        // The receive failed on behalf of a report still on the error queue; the report
        // itself says what happened, once.
        drainErrorQueue(kErrorsPerWake);
        emitPendingErrors();
        return;
    }
    if (error != 0) {
        // One line for a run of the same failure, not one per retry.
        pauseReading();
        if (error != m_receiveFailure) {
            m_receiveFailure = error;
            raiseError(error, receiveFailureText(error, m_localPort));
        }
        return;
    }
    m_receiveFailure = 0;
    m_receiveRetryMs = 0;
    noteDrops();
    const int count = m_batch->count();
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i)
        bytes += m_batch->size(i) + 64; // per-datagram overhead, so small ones count too
    m_batch->setLimit(static_cast<int>(kBytesPerWake * static_cast<std::size_t>(count) / bytes));
    for (int i = 0; i < count; ++i) {
        Q_EMIT DataArrival(static_cast<std::int32_t>(m_batch->size(i)));
        if (!alive)
            return;
    }
    if (m_nextUnread < count)
        m_readNotifier->setEnabled(false);
}

void DatagramSocket::noteDrops()
{
    std::uint32_t total = 0;
    if (!m_batch->droppedSoFar(total) || total == m_dropsSeen)
        return;
    // A running total of 32 bits: the difference holds across its wrap.
    m_dropsUntold += static_cast<std::uint32_t>(total - m_dropsSeen);
    m_dropsSeen = total;
    tellDrops();
}

void DatagramSocket::tellDrops()
{
    if (m_dropsUntold == 0)
        return;
    const Clock::time_point now = Clock::now();
    if (m_dropsToldAt != Clock::time_point{} && now - m_dropsToldAt < kDropsTellEvery) {
        if (!m_dropsLater->isActive())
            m_dropsLater->start(millisecondsUntil(m_dropsToldAt + kDropsTellEvery, now));
        return;
    }
    m_dropsToldAt = now;
    reportLater(ENOBUFS, droppedBySystemText(m_dropsUntold));
    m_dropsUntold = 0;
}

void DatagramSocket::onResolved(std::uint64_t job, int error, const QString& errorText,
                                const std::vector<PeerAddress>& addresses)
{
    // IPv4 first: the local address this program shows and proposes is IPv4.
    const PeerAddress* pick = nullptr;
    for (const PeerAddress& a : addresses)
        if (pick == nullptr && a.storage.ss_family == AF_INET)
            pick = &a;
    if (pick == nullptr && m_dualStack && !addresses.empty())
        pick = &addresses.front();
    const Clock::time_point now = Clock::now();
    for (Outgoing& out : m_outgoing) {
        if (out.job != job || out.known)
            continue;
        if (error != 0) {
            out.known = true;
            out.failureNumber = failure::kResolverBase + (error < 0 ? -error : error);
            out.failure = lookupFailureText(out.host, error, errorText);
        } else if (pick == nullptr) {
            out.known = true;
            out.failureNumber = failure::kResolverBase + EAI_ADDRFAMILY;
            out.failure = noReachableAddressText(out.host);
        } else {
            m_names.store(out.host, *pick, now);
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
    for (const Outgoing& out : m_outgoing)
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
    const Clock::time_point now = Clock::now();
    std::deque<Outgoing> still;
    std::vector<std::pair<QString, std::uint16_t>> held;
    bool roomLacking = false;
    while (!m_outgoing.empty()) {
        Outgoing out = std::move(m_outgoing.front());
        m_outgoing.pop_front();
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
        if (error == 0)
            continue;
        if (!noRoom(error)) {
            reportLater(error, sendFailureText(error, destinationText(out)));
            continue;
        }
        if (now - out.ready >= kSendGiveUp) {
            reportLater(error, sendGaveUpText(error, destinationText(out), QString::fromUtf8(out.payload),
                                              std::chrono::duration_cast<std::chrono::seconds>(kSendGiveUp).count()));
            continue;
        }
        roomLacking = true;
        held.emplace_back(out.host, out.port);
        still.push_back(std::move(out));
    }
    m_outgoing = std::move(still);
    if (roomLacking) {
        retryLater();
    } else {
        m_sendRetry->stop();
        m_sendRetryMs = 0;
    }
}

void DatagramSocket::retryLater()
{
    if (m_sendRetry->isActive())
        return;
    m_sendRetryMs = nextRetryMs(m_sendRetryMs);
    m_sendRetry->start(m_sendRetryMs);
}

// Closing: the datagrams whose sent lines the window shows get a last chance to leave,
// bounded in time, and nothing is listed any more.
void DatagramSocket::finishOutgoing()
{
    const Clock::time_point deadline = Clock::now() + kCloseWait;
    while (!m_outgoing.empty()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return;
        const int left = millisecondsUntil(deadline, now);
        const int retry = m_sendRetry->isActive() ? std::min(left, m_sendRetryMs) : left;
        bool lookingUp = false;
        for (const Outgoing& out : m_outgoing)
            lookingUp = lookingUp || !out.known;
        if (lookingUp && m_resolver && m_resolver->waitForAnswers(retry))
            continue; // the answers flushed what they could
        if (!lookingUp)
            ::poll(nullptr, 0, retry);
        flushOutgoing();
    }
}

PeerAddress DatagramSocket::forThisSocket(const PeerAddress& to) const
{
    // A dual-stack socket reaches IPv4 hosts through IPv4-mapped IPv6 addresses.
    if (!m_dualStack || to.storage.ss_family != AF_INET)
        return to;
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&to.storage);
    PeerAddress mapped;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&mapped.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = v4->sin_port;
    v6->sin6_addr.s6_addr[10] = 0xff;
    v6->sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(&v6->sin6_addr.s6_addr[12], &v4->sin_addr, 4);
    mapped.length = sizeof(sockaddr_in6);
    return mapped;
}

int DatagramSocket::transmit(const PeerAddress& to, const QByteArray& payload)
{
    const auto start = RecentDestinations::Clock::now();
    // Before the send: on loopback the report may come back before sendto returns.
    m_recent.sent(to, start);
    for (;;) {
        const int error = m_engine->send(m_fd, to, payload.constData(), static_cast<std::size_t>(payload.size()));
        if (error == 0)
            return 0;
        if (!reportBorn(error)) {
            m_recent.withdraw(to);
            return error;
        }
        // Linux fails a send, without sending, with the error an earlier datagram's report
        // left pending, and keeps it pending while reports wait on the error queue. An
        // unconnected socket's ECONNREFUSED is always such an error; the others are only when
        // a report was waiting, else no route leads to this destination.
        const int drained = drainErrorQueue(kErrorsPerWake);
        const bool giveUp = drained == 0 && error != ECONNREFUSED;
        // Under a stream of reports: leave this datagram to the retries of a full buffer.
        const bool later = !giveUp && RecentDestinations::Clock::now() - start >= kRefusalRetry;
        if (giveUp || later) {
            m_recent.withdraw(to);
            return giveUp ? error : EAGAIN;
        }
    }
}

int DatagramSocket::drainErrorQueue(int limit)
{
    int drained = 0;
    const auto now = RecentDestinations::Clock::now();
    while (drained < limit) {
        QueuedError queued;
        if (m_engine->readQueuedError(m_fd, queued) != 0)
            break;
        ++drained;
        if (!m_recent.claim(queued.destination, now)) {
            ++m_ignoredReports;
            continue;
        }
        reportLater(queued.error != 0 ? queued.error : EIO, queuedErrorText(queued));
    }
    return drained;
}

void DatagramSocket::reportLater(std::int32_t number, const QString& description)
{
    if (m_closing)
        return;
    m_pendingErrors.push_back({number, description});
    if (m_errorFlushPosted)
        return;
    m_errorFlushPosted = true;
    QMetaObject::invokeMethod(this, [this] { emitPendingErrors(); }, Qt::QueuedConnection);
}

void DatagramSocket::emitPendingErrors()
{
    m_errorFlushPosted = false;
    QPointer<DatagramSocket> alive(this);
    while (alive && !m_pendingErrors.empty()) {
        PendingError e = std::move(m_pendingErrors.front());
        m_pendingErrors.pop_front();
        raiseError(e.number, std::move(e.description));
    }
}

void DatagramSocket::raiseError(std::int32_t number, QString description)
{
    bool cancelDisplay = false;
    const QString shown = description;
    Q_EMIT Error(static_cast<std::int16_t>(number), description, number, objectName(), QString(), 0, cancelDisplay);
    if (cancelDisplay)
        return;
    if (m_display)
        m_display(QGuiApplication::applicationDisplayName(), shown);
    else
        qWarning("%s: %s", qUtf8Printable(QGuiApplication::applicationDisplayName()), qUtf8Printable(shown));
}

void DatagramSocket::setErrorDisplay(ErrorDisplay display)
{
    m_display = std::move(display);
}

} // namespace wrenlow
