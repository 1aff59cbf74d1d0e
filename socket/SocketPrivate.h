// SPDX-License-Identifier: MIT
#pragma once

// DatagramSocket's state, for its own files alone.
#include "DatagramSocket.h"

#include "NameCache.h"
#include "PeerAddress.h"
#include "PortClaim.h"
#include "ReceiveReader.h"
#include "RecentDestinations.h"
#include "Resolver.h"
#include "UdpErrorCounts.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace wrenlow {

// A datagram handed to SendData that has not left yet: its name is being looked up, or the
// kernel had no room for it. Datagrams to one destination (host text and port) leave in
// the order they were handed in; others do not wait for them.
struct DatagramSocket::Outgoing {
    QByteArray payload;
    QString host;
    std::uint16_t port = 0;
    std::uint64_t job = 0; // the lookup of `host`, 0 when `to` is known
    std::uint64_t number = 0;
    bool known = false;
    PeerAddress to;
    std::int32_t failureNumber = 0;
    QString failure;
    // Since when it could have left: the send retries give up a while after.
    std::chrono::steady_clock::time_point ready{};
};
struct DatagramSocket::PendingError {
    std::int32_t number;
    QString description;
};

struct DatagramSocket::Private {
    explicit Private(std::shared_ptr<DatagramEngine> e) : engine(std::move(e)) {}

    std::shared_ptr<DatagramEngine> engine;
    SocketTiming timing;
    int fd = -1;
    bool dualStack = false;
    std::uint16_t localPort = 0;
    // A claim whose bind failed, until Bind gives its failure.
    PortClaim claim;
    // Reads and decodes off this thread; the notifier tells when it has a batch or the error
    // queue waits.
    std::unique_ptr<ReceiveReader> reader;
    std::shared_ptr<DatagramKeeper> keeper;
    QSocketNotifier* readNotifier = nullptr;
    // The kernel's count of datagrams it dropped on this socket, as last seen, and those not
    // reported yet.
    std::uint32_t dropsSeen = 0;
    std::uint64_t dropsUnreported = 0;
    std::chrono::steady_clock::time_point dropsReportedAt{};
    QTimer* dropsLater = nullptr;
    // The namespace's UDP error counters at a moment before every drop not reported yet, and the
    // socket's drop count then: the cause of a drop is named from what they did since.
    UdpErrorCounts udpErrorsBefore;
    bool udpErrorsKnown = false;
    std::uint32_t dropsBefore = 0;
    // Reads the kernel's count once the queue is drained.
    std::chrono::steady_clock::time_point dropsCheckedAt{};
    QTimer* drainedCheck = nullptr;
    // Paces the retries of datagrams the kernel had no room for.
    QTimer* sendRetry = nullptr;
    int sendRetryMs = 0;
    bool closing = false;

    QString remoteHost;
    std::int32_t remotePort = 0;

    // The batch being announced: datagrams [nextUnread, count) are waiting for GetData.
    std::unique_ptr<ReaderBatch> batch;
    int nextUnread = 0;
    // The batch announced before it, while it holds the datagram GetData read last: it goes
    // back to the reader at the next GetData, so that lastDatagram() holds until then.
    std::unique_ptr<ReaderBatch> readBatch;
    // The sender's address text, kept for the next datagram from the same host.
    PeerAddress lastSender;
    // The batch and the slot GetData read last; null and -1 before the first.
    const ReaderBatch* lastBatch = nullptr;
    int lastRead = -1;
    // onReadable() is announcing: a handler's own event loop must not start another round.
    bool announcing = false;
    QString lastSenderText;
    QString remoteHostIP;

    std::deque<Outgoing> outgoing;
    std::uint64_t sendNumber = 0;
    QByteArray lastPayload;
    DatagramSocket::DepartureWatch departureWatch;
    std::unique_ptr<Resolver> resolver;
    NameCache names;
    // Lets through only the error reports about datagrams this socket sent.
    RecentDestinations recent;
    std::uint64_t ignoredReports = 0;
    std::deque<PendingError> pendingErrors;
    bool errorFlushPosted = false;
    ErrorDisplay display;
};

} // namespace wrenlow
