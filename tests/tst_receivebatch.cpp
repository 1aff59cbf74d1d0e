// SPDX-License-Identifier: MIT
#include "PeerAddress.h"
#include "PosixEngine.h"
#include "ReceiveBatch.h"

#include <QDeadlineTimer>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using wrenlow::ReceiveBatch;

namespace {

// Generous: a datagram on loopback is queued within microseconds even under load.
constexpr int kTimeoutMs = 10000;

// A socket on a loopback port of the system's choosing, closed with the fixture.
struct LoopbackSocket {
    int fd = -1;
    std::uint16_t port = 0;

    explicit LoopbackSocket(bool nonBlocking)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~LoopbackSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
};

// What the receive queue is charged for the datagrams it holds: more for each one queued, and
// no less until one is read.
std::optional<std::uint32_t> queuedMemory(int fd)
{
    std::uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0
        || length <= SK_MEMINFO_RMEM_ALLOC * sizeof info[0])
        return std::nullopt;
    return info[SK_MEMINFO_RMEM_ALLOC];
}

// Whether the queue of `fd` comes to be charged more than `before`: a datagram sent since has
// arrived.
bool arrives(int fd, std::uint32_t before)
{
    const QDeadlineTimer deadline(kTimeoutMs);
    for (;;) {
        const std::optional<std::uint32_t> now = queuedMemory(fd);
        if (!now)
            return false;
        if (*now > before)
            return true;
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Datagram `n`: its number, then as many bytes again as the number says, so sizes differ too.
QByteArray datagram(int n)
{
    return QByteArray::number(n) + ':' + QByteArray(n * 37 % 500, static_cast<char>('a' + n % 26));
}

} // namespace

class TestReceiveBatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsAddToWhatTheBatchHolds_data();
    void readsAddToWhatTheBatchHolds();
};

void TestReceiveBatch::readsAddToWhatTheBatchHolds_data()
{
    // Per read: how many datagrams are sent before it, and whether the batch starts afresh.
    QTest::addColumn<int>("limit");
    QTest::addColumn<QList<int>>("sentBefore");
    QTest::addColumn<QList<bool>>("restart");
    QTest::newRow("two reads into one batch") << 64 << QList<int>{3, 4} << QList<bool>{true, false};
    QTest::newRow("a read takes no more than the room left")
        << 5 << QList<int>{3, 4, 0} << QList<bool>{true, false, true};
    QTest::newRow("a full batch takes none") << 2 << QList<int>{2, 1, 0} << QList<bool>{true, false, true};
    QTest::newRow("restarted after reads of every size")
        << 64 << QList<int>{2, 60, 2, 64, 1} << QList<bool>{true, false, true, true, false};
    // Sequences no one chose, each from its own seed: whatever mix of reads, restarts and
    // waiting datagrams, the batch and the queue must stay what the model says.
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        std::uint32_t state = seed;
        const auto next = [&state](std::uint32_t below) {
            state = state * 1664525u + 1013904223u;
            return static_cast<int>((state >> 16) % below);
        };
        const int limit = 1 + next(ReceiveBatch::kSlots);
        QList<int> sent;
        QList<bool> restart;
        for (int round = 0; round < 12; ++round) {
            sent.push_back(next(13));
            restart.push_back(next(3) == 0);
        }
        QTest::addRow("random sequence, seed %u", seed) << limit << sent << restart;
    }
}

// What a read adds is what the queue held next, behind what the batch held already, each
// datagram with its own size and sender, and the queue keeps what found no room.
void TestReceiveBatch::readsAddToWhatTheBatchHolds()
{
    QFETCH(int, limit);
    QFETCH(QList<int>, sentBefore);
    QFETCH(QList<bool>, restart);
    LoopbackSocket receiver(true);
    // Room for every datagram a sequence leaves waiting.
    const int buffer = 1 << 20;
    QCOMPARE(::setsockopt(receiver.fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer), 0);
    LoopbackSocket senders[2] = {LoopbackSocket(false), LoopbackSocket(false)};
    QVERIFY(receiver.port != 0 && senders[0].port != 0 && senders[1].port != 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(receiver.port);

    wrenlow::PosixEngine engine;
    ReceiveBatch batch;
    batch.setLimit(limit);
    std::deque<int> queued;
    std::vector<int> held;
    int next = 0;
    for (qsizetype round = 0; round < sentBefore.size(); ++round) {
        for (int k = 0; k < sentBefore[round]; ++k, ++next) {
            const QByteArray bytes = datagram(next);
            const std::optional<std::uint32_t> before = queuedMemory(receiver.fd);
            QVERIFY2(before, qPrintable(QStringLiteral("SO_MEMINFO: ") + QString::fromLocal8Bit(std::strerror(errno))));
            QCOMPARE(::sendto(senders[next % 2].fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), 0,
                              reinterpret_cast<const sockaddr*>(&to), sizeof to),
                     ssize_t(bytes.size()));
            // Loopback delivery may end after sendto returns, on another processor under load;
            // the read below is modelled on a queue that holds every datagram sent, in order.
            QVERIFY2(arrives(receiver.fd, *before), qPrintable(QStringLiteral("datagram %1 never queued").arg(next)));
            queued.push_back(next);
        }
        if (restart[round]) {
            batch.restart();
            held.clear();
        }
        const int error = engine.receive(receiver.fd, batch);
        const std::size_t room = static_cast<std::size_t>(limit) - held.size();
        const std::size_t taken = std::min(room, queued.size());
        QCOMPARE(error, taken > 0 ? 0 : EAGAIN);
        for (std::size_t k = 0; k < taken; ++k) {
            held.push_back(queued.front());
            queued.pop_front();
        }
        QCOMPARE(batch.count(), static_cast<int>(held.size()));
        for (int i = 0; i < batch.count(); ++i) {
            const int n = held[static_cast<std::size_t>(i)];
            const QByteArray expected = datagram(n);
            QCOMPARE(QByteArray(batch.data(i), static_cast<qsizetype>(batch.size(i))), expected);
            QCOMPARE(wrenlow::portOf(batch.sender(i)), senders[n % 2].port);
            QCOMPARE(wrenlow::hostText(batch.sender(i)), QStringLiteral("127.0.0.1"));
        }
    }
}

QTEST_APPLESS_MAIN(TestReceiveBatch)
#include "tst_receivebatch.moc"
