// SPDX-License-Identifier: MIT
#pragma once

#include "DatagramKeeper.h"
#include "PortClaim.h"
#include "SocketTiming.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace wrenlow {

class DatagramEngine;
struct PeerAddress;
std::shared_ptr<DatagramEngine> makePosixEngine();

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
    // Each datagram SendData takes gets the next number, from 1: the last one's, and its bytes.
    std::uint64_t lastSendNumber() const;
    QByteArray lastSentPayload() const;
    // Told, on this thread, when a datagram SendData took is handed to the kernel, with the
    // address it went to; never for one that does not leave. It may be told inside SendData.
    using DepartureWatch = std::function<void(std::uint64_t number, const PeerAddress& to)>;
    void setDepartureWatch(DepartureWatch watch);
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

Q_SIGNALS:
    void DataArrival(std::int32_t bytesTotal);
    void Error(std::int16_t number, QString& description, std::int32_t scode, const QString& source,
               const QString& helpFile, std::int32_t helpContext, bool& cancelDisplay);

private:
    struct Outgoing;
    struct PendingError;
    // The socket's state, out of this header: callers see only what is above.
    struct Private;

    void onReadable();
    void announce();
    void onResolved(std::uint64_t job, int error, const QString& errorText, const std::vector<PeerAddress>& addresses);
    void settle(Outgoing& out, const PeerAddress& address, std::chrono::steady_clock::time_point now);
    static QString destinationText(const Outgoing& out);
    bool waitsFor(const QString& host, std::uint16_t port) const;
    void retryLater();
    void finishOutgoing();
    void reportNeverLeft();
    void startCountingDrops();
    void noteDrops();
    void checkDropsWhenDue();
    void checkDrops();
    void countDrops(std::uint32_t total);
    void reportDrops();
    bool dropsMetOnlyFullBuffers();
    // 0 or the errno for which the reader could not start.
    int startReceiving(int fd);
    void resumeReading();
    PeerAddress forThisSocket(const PeerAddress& to) const;
    int drainErrorQueue(int limit);
    void flushOutgoing();
    int transmit(const PeerAddress& to, const QByteArray& payload);
    void taken(Outgoing& out);
    void departed(const Outgoing& out) const;
    void reportLater(std::int32_t number, const QString& description);
    void emitPendingErrors();
    void raiseError(std::int32_t number, QString description);
    static void toStandardError(const QString& description);

    std::unique_ptr<Private> d;
};

} // namespace wrenlow
