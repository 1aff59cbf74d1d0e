// SPDX-License-Identifier: MIT
#pragma once

#include "DatagramEngine.h"
#include "NameCache.h"
#include "PortClaim.h"
#include "ReceiveReader.h"
#include "RecentDestinations.h"
#include "SocketTiming.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace wrenlow {

class Resolver;

// The UDP socket the window holds. Non-blocking and driven by the event loop of the thread
// that made it; every member can throw Failure, and events arrive on that same thread, never
// from inside a member's call.
class DatagramSocket : public QObject {
    Q_OBJECT

public:
    explicit DatagramSocket(std::shared_ptr<DatagramEngine> engine = makePosixEngine(), QObject* parent = nullptr);
    ~DatagramSocket() override;

    QString LocalIP() const;

    QString RemoteHost() const;
    void setRemoteHost(const QString& host);

    std::int32_t RemotePort() const;
    void setRemotePort(std::int32_t port);

    QString RemoteHostIP() const;
    std::int16_t State() const;

    void Bind(const QString& localPort);
    // Takes over the port claimed before the application existed: bound, the socket receives
    // on it from now on; not bound, the next Bind of that port fails as the claim did, in the
    // same words, and tries nothing itself.
    void adopt(PortClaim claim);
    void SendData(const QString& text);
    void GetData(QString& data);
    // The datagram GetData read last, as it came, and when it came; the bytes stay valid until
    // the next GetData.
    QByteArrayView lastDatagram() const;
    std::chrono::system_clock::time_point lastArrival() const;
    // Where that datagram's bytes lie in the keeper given below, or kNotKept,
    // as for a datagram kept in a keeper given before that one.
    std::uint64_t lastKeptAt() const;
    // Big datagrams read from now on are copied there as they are decoded; null keeps none.
    void keepBigDatagramsIn(std::shared_ptr<DatagramKeeper> keeper);

    // Shows an error that no handler of Error cancelled; the display gives it its caption.
    // Without one, the component writes it to standard error after the application's name.
    using ErrorDisplay = std::function<void(const QString& description)>;
    void setErrorDisplay(ErrorDisplay display);

    // Takes effect for what happens after the call.
    void setTiming(SocketTiming timing);

    // Error reports about datagrams this socket did not send lately, that do not quote one of
    // them, or that none of its datagrams can have met, dropped unlisted; and errors left pending
    // with no report that names a datagram.
    std::uint64_t ignoredReports() const;

    // The largest payload one datagram carries over IPv4, and over IPv6.
    static constexpr std::size_t kMaxPayloadIPv4 = 65507;
    static constexpr std::size_t kMaxPayloadIPv6 = 65527;

Q_SIGNALS:
    void DataArrival(std::int32_t bytesTotal);
    void Error(std::int16_t number, QString& description, std::int32_t scode, const QString& source,
               const QString& helpFile, std::int32_t helpContext, bool& cancelDisplay);

private:
    // A datagram handed to SendData that has not left yet: its name is being looked up, or the
    // kernel had no room for it. Datagrams to one destination (host text and port) leave in
    // the order they were handed in; others do not wait for them.
    struct Outgoing {
        QByteArray payload;
        QString host;
        std::uint16_t port = 0;
        std::uint64_t job = 0; // the lookup of `host`, 0 when `to` is known
        bool known = false;
        PeerAddress to;
        std::int32_t failureNumber = 0;
        QString failure;
        // Since when it could have left: the send retries give up a while after.
        std::chrono::steady_clock::time_point ready{};
    };
    struct PendingError {
        std::int32_t number;
        QString description;
    };

    void onReadable();
    void announce();
    void onResolved(std::uint64_t job, int error, const QString& errorText, const std::vector<PeerAddress>& addresses);
    void settle(Outgoing& out, const PeerAddress& address, std::chrono::steady_clock::time_point now);
    static QString destinationText(const Outgoing& out);
    bool waitsFor(const QString& host, std::uint16_t port) const;
    void retryLater();
    void finishOutgoing();
    void tellNeverLeft();
    void startCountingDrops();
    void noteDrops();
    void checkDropsWhenDue();
    void checkDrops();
    void countDrops(std::uint32_t total);
    void tellDrops();
    bool dropsMetOnlyFullBuffers();
    // 0 or the errno for which the reader could not start.
    int startReceiving(int fd);
    void resumeReading();
    PeerAddress forThisSocket(const PeerAddress& to) const;
    int drainErrorQueue(int limit);
    void flushOutgoing();
    int transmit(const PeerAddress& to, const QByteArray& payload);
    void reportLater(std::int32_t number, const QString& description);
    void emitPendingErrors();
    void raiseError(std::int32_t number, QString description);
    static void toStandardError(const QString& description);

    std::shared_ptr<DatagramEngine> m_engine;
    SocketTiming m_timing;
    int m_fd = -1;
    bool m_dualStack = false;
    std::uint16_t m_localPort = 0;
    // A claim whose bind failed, until Bind gives its failure.
    PortClaim m_claim;
    // Reads and decodes off this thread; the notifier tells when it has a batch or the error
    // queue waits.
    std::unique_ptr<ReceiveReader> m_reader;
    std::shared_ptr<DatagramKeeper> m_keeper;
    QSocketNotifier* m_readNotifier = nullptr;
    // The kernel's count of datagrams it dropped on this socket, as last seen, and those not
    // told yet.
    std::uint32_t m_dropsSeen = 0;
    std::uint64_t m_dropsUntold = 0;
    std::chrono::steady_clock::time_point m_dropsToldAt{};
    QTimer* m_dropsLater = nullptr;
    // The namespace's UDP error counters at a moment before every drop not told yet, and the
    // socket's drop count then: the cause of a drop is named from what they did since.
    UdpErrorCounts m_udpErrorsBefore;
    bool m_udpErrorsKnown = false;
    std::uint32_t m_dropsBefore = 0;
    // Reads the kernel's count once the queue has run dry.
    std::chrono::steady_clock::time_point m_dropsCheckedAt{};
    QTimer* m_dryCheck = nullptr;
    // Paces the retries of datagrams the kernel had no room for.
    QTimer* m_sendRetry = nullptr;
    int m_sendRetryMs = 0;
    bool m_closing = false;

    QString m_remoteHost;
    std::int32_t m_remotePort = 0;

    // The batch being announced: datagrams [m_nextUnread, count) are waiting for GetData.
    std::unique_ptr<ReaderBatch> m_batch;
    int m_nextUnread = 0;
    // The batch announced before it, while it holds the datagram GetData read last: it goes
    // back to the reader at the next GetData, so that lastDatagram() holds until then.
    std::unique_ptr<ReaderBatch> m_readBatch;
    // The sender's address text, kept for the next datagram from the same host.
    PeerAddress m_lastSender;
    // The batch and the slot GetData read last; null and -1 before the first.
    const ReaderBatch* m_lastBatch = nullptr;
    int m_lastRead = -1;
    // onReadable() is announcing: a handler's own event loop must not start another round.
    bool m_announcing = false;
    QString m_lastSenderText;
    QString m_remoteHostIP;

    std::deque<Outgoing> m_outgoing;
    std::unique_ptr<Resolver> m_resolver;
    NameCache m_names;
    // Lets through only the error reports about datagrams this socket sent.
    RecentDestinations m_recent;
    std::uint64_t m_ignoredReports = 0;
    std::deque<PendingError> m_pendingErrors;
    bool m_errorFlushPosted = false;
    ErrorDisplay m_display;
};

} // namespace wrenlow
