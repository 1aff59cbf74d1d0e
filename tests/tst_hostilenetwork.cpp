// SPDX-License-Identifier: MIT
// The socket component against a network that lies: error reports forged by another host, in
// the test's own network namespaces. Every forged packet goes to this namespace's own
// addresses, every datagram to addresses of a namespace the test made.
#include "DatagramSocket.h"
#include "Failure.h"
#include "FailureNumbers.h"
#include "FailureOf.h"
#include "Peer.h"
#include "PosixEngine.h"
#include "PrivateNetwork.h"
#include "ResolverStub.h"
#include "TestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using wrenlow::DatagramSocket;
using wrenlow::Failure;
using wrenlow::test::failureOf;
using wrenlow::test::Host;
using wrenlow::test::Peer;
using wrenlow::test::ResolverStub;

namespace {

constexpr int kTimeoutMs = 20000;
// Long enough for a line that should not come to show that it came.
constexpr int kSettleMs = 300;
// A hung lookup outlasts every wait of a test that must not wait for it.
constexpr int kLookupTimeoutSeconds = 60;
constexpr int kPromptMs = 10000;
// Far more than a second of retries spaced 1 ms doubling to 100 ms takes, far fewer than a
// loop that spins on a failing call makes in that time.
constexpr int kMaxAttempts = 60;
// The program's give-ups, shortened: the behaviour is the same, and the suite need not sit
// through seconds of it in every build.
constexpr auto kGiveUp = std::chrono::milliseconds(200);
constexpr auto kCloseWait = std::chrono::milliseconds(400);
constexpr auto kDropsReportEvery = std::chrono::milliseconds(200);
// Longer than the retries of a full queue take to space out to their widest, far shorter than
// the thousands of tries a spinning loop makes in it.
constexpr int kFailingMs = 400;

// This namespace and the other host, joined by a veth pair, and behind the other host an
// address that takes datagrams without answering: a destination whose fate only the other
// host can tell, so its reports name a reporter that is not the destination.
const QString kNear4 = QStringLiteral("10.71.0.1");
const QString kFar4 = QStringLiteral("10.71.0.2");
const QString kBeyond4 = QStringLiteral("203.0.113.77");
const QString kNeverSent4 = QStringLiteral("203.0.113.78");
const QString kNear6 = QStringLiteral("fd71::1");
const QString kFar6 = QStringLiteral("fd71::2");
const QString kBeyond6 = QStringLiteral("2001:db8:71::77");
const QString kNeverSent6 = QStringLiteral("2001:db8:71::78");
constexpr std::uint16_t kBeyondPort = 53;
// A port of the other host that nothing listens on: its kernel refuses what is sent there.
constexpr std::uint16_t kClosedPort = 1001;

// `size` printable bytes that differ from one place to the next, so that a quote cut
// anywhere differs from one cut elsewhere.
QByteArray printable(int size)
{
    QByteArray bytes(size, ' ');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('!' + (i * 7 + i / 94) % 94);
    return bytes;
}

QString words(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

std::uint16_t checksum(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2 != 0)
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (sum >> 16 != 0)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void put16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

socklen_t socketAddress(const QString& text, sockaddr_storage& out)
{
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (::inet_pton(AF_INET6, text.toLatin1().constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        return sizeof(sockaddr_in6);
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    ::inet_pton(AF_INET, text.toLatin1().constData(), &v4->sin_addr);
    v4->sin_family = AF_INET;
    return sizeof(sockaddr_in);
}

// An ICMP or ICMPv6 error report, as a router would send it about a UDP datagram from
// `victim`:1002 to `claimed`:`claimedPort`, sent from a raw socket of the other host.
class Forger {
public:
    Forger(const Host& host, bool ipv6, const QString& from = QString()) : m_ipv6(ipv6)
    {
        Host::Scope inside(host);
        m_fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_CLOEXEC,
                        ipv6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
        if (m_fd >= 0 && !from.isEmpty()) {
            sockaddr_storage local{};
            const socklen_t length = socketAddress(from, local);
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), length) != 0) {
                ::close(m_fd);
                m_fd = -1;
            }
        }
    }
    ~Forger()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Forger(const Forger&) = delete;
    Forger& operator=(const Forger&) = delete;

    bool ok() const { return m_fd >= 0; }

    // The report quotes `quote` of the datagram's payload, which was `datagramBytes` long (the
    // quote's own length when negative). `mtu` goes where a "too big" report carries the
    // path's size.
    void build(int type, int code, const QString& victim, const QString& claimed, std::uint16_t claimedPort,
               const QByteArray& quote = {}, std::uint16_t mtu = 0, int datagramBytes = -1)
    {
        const auto payload = static_cast<std::uint16_t>(datagramBytes < 0 ? quote.size() : datagramBytes);
        const std::size_t headers = m_ipv6 ? 8 + 40 + 8 : 8 + 20 + 8;
        m_packet.assign(headers + static_cast<std::size_t>(quote.size()), 0);
        std::uint8_t* p = m_packet.data();
        p[0] = static_cast<std::uint8_t>(type);
        p[1] = static_cast<std::uint8_t>(code);
        std::uint8_t* inner = p + 8;
        std::uint8_t* udp = nullptr;
        if (m_ipv6) {
            inner[0] = 0x60;
            put16(inner + 4, static_cast<std::uint16_t>(8 + payload));
            inner[6] = IPPROTO_UDP;
            inner[7] = 64;
            ::inet_pton(AF_INET6, victim.toLatin1().constData(), inner + 8);
            ::inet_pton(AF_INET6, claimed.toLatin1().constData(), inner + 24);
            udp = inner + 40;
        } else {
            inner[0] = 0x45;
            put16(inner + 2, static_cast<std::uint16_t>(20 + 8 + payload));
            inner[8] = 64;
            inner[9] = IPPROTO_UDP;
            ::inet_pton(AF_INET, victim.toLatin1().constData(), inner + 12);
            ::inet_pton(AF_INET, claimed.toLatin1().constData(), inner + 16);
            put16(inner + 10, checksum(inner, 20));
            udp = inner + 20;
        }
        put16(udp, 1002);
        put16(udp + 2, claimedPort);
        put16(udp + 4, static_cast<std::uint16_t>(8 + payload));
        std::copy(quote.begin(), quote.end(), udp + 8);
        put16(p + 6, mtu);
        // The kernel sums ICMPv6 itself, over its own pseudo-header.
        if (!m_ipv6)
            put16(p + 2, checksum(p, m_packet.size()));
        m_to = {};
        m_toLength = socketAddress(victim, m_to);
    }

    bool send() const
    {
        return ::sendto(m_fd, m_packet.data(), m_packet.size(), 0, reinterpret_cast<const sockaddr*>(&m_to), m_toLength)
            == static_cast<ssize_t>(m_packet.size());
    }

private:
    bool m_ipv6;
    int m_fd = -1;
    std::vector<std::uint8_t> m_packet;
    sockaddr_storage m_to{};
    socklen_t m_toLength = 0;
};

// UDP datagrams to port 1002 built by hand on a raw socket of the other host, with their
// checksum right or wrong: a wrong one looks like damage on the way.
class RawUdp {
public:
    RawUdp(const Host& host, const QString& from, const QString& to)
    {
        socketAddress(from, m_from);
        m_toLength = socketAddress(to, m_to);
        m_ipv6 = m_to.ss_family == AF_INET6;
        Host::Scope inside(host);
        m_fd = ::socket(m_to.ss_family, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&m_from), m_toLength) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawUdp()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawUdp(const RawUdp&) = delete;
    RawUdp& operator=(const RawUdp&) = delete;

    bool ok() const { return m_fd >= 0; }

    bool send(const QByteArray& payload, bool damaged) const
    {
        const std::size_t length = 8 + static_cast<std::size_t>(payload.size());
        // The pseudo-header the checksum covers, then the datagram.
        std::vector<std::uint8_t> summed;
        const auto add = [&summed](const void* data, std::size_t size) {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            summed.insert(summed.end(), bytes, bytes + size);
        };
        if (m_ipv6) {
            add(&reinterpret_cast<const sockaddr_in6*>(&m_from)->sin6_addr, 16);
            add(&reinterpret_cast<const sockaddr_in6*>(&m_to)->sin6_addr, 16);
            const std::uint8_t tail[8] = {
                0, 0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0, 0, 0, IPPROTO_UDP};
            add(tail, sizeof tail);
        } else {
            add(&reinterpret_cast<const sockaddr_in*>(&m_from)->sin_addr, 4);
            add(&reinterpret_cast<const sockaddr_in*>(&m_to)->sin_addr, 4);
            const std::uint8_t tail[4] = {0, IPPROTO_UDP, static_cast<std::uint8_t>(length >> 8),
                                          static_cast<std::uint8_t>(length)};
            add(tail, sizeof tail);
        }
        const std::size_t header = summed.size();
        summed.resize(header + 8);
        put16(&summed[header], 1003);
        put16(&summed[header + 2], 1002);
        put16(&summed[header + 4], static_cast<std::uint16_t>(length));
        add(payload.constData(), static_cast<std::size_t>(payload.size()));
        std::uint16_t sum = checksum(summed.data(), summed.size());
        if (sum == 0)
            sum = 0xffff;
        // Any other value but 0, which says that the sender summed nothing.
        if (damaged)
            sum = (sum ^ 0x0101U) != 0 ? static_cast<std::uint16_t>(sum ^ 0x0101U) : std::uint16_t{0x0202};
        put16(&summed[header + 6], sum);
        return ::sendto(m_fd, &summed[header], length, 0, reinterpret_cast<const sockaddr*>(&m_to), m_toLength)
            == static_cast<ssize_t>(length);
    }

private:
    int m_fd = -1;
    bool m_ipv6 = false;
    sockaddr_storage m_from{};
    sockaddr_storage m_to{};
    socklen_t m_toLength = 0;
};

// One UDP counter of this namespace, IPv4 and IPv6 added, read the plain way: what the kernel
// saw, for a test to check that it sent what it meant to.
std::uint64_t udpCounter(const QByteArray& name)
{
    std::uint64_t sum = 0;
    QFile snmp(QStringLiteral("/proc/net/snmp"));
    if (snmp.open(QIODevice::ReadOnly)) {
        QList<QByteArray> names;
        for (const QByteArray& line : snmp.readAll().split('\n')) {
            if (!line.startsWith("Udp: "))
                continue;
            if (names.isEmpty()) {
                names = line.simplified().split(' ');
            } else {
                const QList<QByteArray> values = line.simplified().split(' ');
                const qsizetype at = names.indexOf(name);
                if (at > 0 && at < values.size())
                    sum += values[at].toULongLong();
            }
        }
    }
    QFile snmp6(QStringLiteral("/proc/net/snmp6"));
    if (snmp6.open(QIODevice::ReadOnly))
        for (const QByteArray& line : snmp6.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() == 2 && fields[0] == "Udp6" + name)
                sum += fields[1].toULongLong();
        }
    return sum;
}

// The real engine, failing sends to one port, and receives, with the error a test asks for,
// as a full queue or a short kernel does; and counting the attempts.
class FaultyEngine : public wrenlow::PosixEngine {
public:
    static constexpr int kForGood = -1;

    std::atomic<int> sendError{0};
    std::atomic<int> sendFailures{0}; // how many of the next sends fail, or kForGood
    std::atomic<std::uint16_t> sickPort{0};
    std::atomic<int> sickSends{0};
    std::atomic<int> receiveError{0};
    std::atomic<int> receiveFailures{0};
    std::atomic<int> receives{0};
    std::atomic<int> countersError{0};

    int send(int fd, const wrenlow::PeerAddress& to, const char* data, std::size_t size) override
    {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&to.storage);
        if (ntohs(v6->sin6_port) == sickPort.load()) {
            ++sickSends;
            if (take(sendFailures))
                return sendError.load();
        }
        return PosixEngine::send(fd, to, data, size);
    }

    int receive(int fd, wrenlow::ReceiveBatch& batch) override
    {
        ++receives;
        if (take(receiveFailures)) {
            batch.prepare(); // as a failed read of the real engine leaves it: as it was
            return receiveError.load();
        }
        return PosixEngine::receive(fd, batch);
    }

    int udpErrorCounts(wrenlow::UdpErrorCounts& counts) override
    {
        if (const int error = countersError.load(); error != 0)
            return error;
        return PosixEngine::udpErrorCounts(counts);
    }

private:
    static bool take(std::atomic<int>& failures)
    {
        if (failures.load() == 0)
            return false;
        if (failures.load() > 0)
            --failures;
        return true;
    }
};

// A stream of forged reports on a thread of its own, stopped and joined on every way out of
// a test, failures included.
struct ForgedStream {
    std::atomic<bool> stop{false};
    std::atomic<long> forged{0};
    std::atomic<bool> forging{true};
    std::thread thread;
    ~ForgedStream()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

// A socket bound to 1002 that records what it reports.
struct Station {
    DatagramSocket socket;
    std::vector<QString> received;
    std::vector<QString> errors;
    std::vector<std::int16_t> numbers;
    // How many datagrams had been received when each error came.
    std::vector<std::size_t> receivedBeforeError;

    explicit Station(std::shared_ptr<wrenlow::DatagramEngine> engine = wrenlow::makePosixEngine())
        : socket(std::move(engine))
    {
        wrenlow::SocketTiming timing;
        timing.sendGiveUp = kGiveUp;
        timing.closeWait = kCloseWait;
        timing.dropsReportEvery = kDropsReportEvery;
        socket.setTiming(timing);
        QObject::connect(&socket, &DatagramSocket::DataArrival, &socket, [this](std::int32_t) {
            QString text;
            socket.GetData(text);
            received.push_back(text);
        });
        QObject::connect(&socket, &DatagramSocket::Error, &socket,
                         [this](std::int16_t number, QString& description, std::int32_t, const QString&, const QString&,
                                std::int32_t, bool& cancel) {
                             errors.push_back(description);
                             numbers.push_back(number);
                             receivedBeforeError.push_back(received.size());
                             cancel = true;
                         });
        socket.Bind(QStringLiteral("1002"));
    }

    void send(const QString& host, std::int32_t port, const QString& text)
    {
        socket.setRemotePort(port);
        socket.setRemoteHost(host);
        socket.SendData(text);
    }
};

} // namespace

class TestHostileNetwork : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void forgedReports_data();
    void forgedReports();
    void tooBigReports_data();
    void tooBigReports();
    void quotedReports_data();
    void quotedReports();
    void aForgedStreamClaimsNoMessage_data();
    void aForgedStreamClaimsNoMessage();
    void reportsOfAnotherHostsKernel_data();
    void reportsOfAnotherHostsKernel();
    void claimsEndTenSecondsAfterEachDatagram_data();
    void claimsEndTenSecondsAfterEachDatagram();
    void sendsLeaveUnderAStreamOfReports_data();
    void sendsLeaveUnderAStreamOfReports();
    void sendWithoutRoom_data();
    void sendWithoutRoom();
    void receiveFailures_data();
    void receiveFailures();
    void neverWaitsBehindAHungLookup_data();
    void neverWaitsBehindAHungLookup();
    void closeSendsWhatWasListed_data();
    void closeSendsWhatWasListed();
    void lookupWaitIsBounded_data();
    void lookupWaitIsBounded();
    void kernelDropsAreTold();
    void dropsToldWhenTheSenderGoesQuiet();
    void dropsNameOnlyACauseTheCountersShow_data();
    void dropsNameOnlyACauseTheCountersShow();

private:
    std::unique_ptr<ResolverStub> m_resolver;
    std::unique_ptr<Host> m_host;
    // Take the datagrams sent beyond the other host, so that it sends no report of its own.
    std::optional<Peer> m_sink4;
    std::optional<Peer> m_sink6;
};

void TestHostileNetwork::initTestCase()
{
    // Lookups ask a server of our own that never answers, for longer than any test waits.
    QString why;
    QVERIFY2(ResolverStub::takeOverLookups(kLookupTimeoutSeconds, why), qPrintable(why));
    m_resolver = std::make_unique<ResolverStub>(ResolverStub::Mode::Silent);
    QVERIFY(m_resolver->ok());
    m_host = std::make_unique<Host>(kNear4, kFar4);
    QVERIFY2(m_host->ok(), qPrintable(m_host->error()));
    const QString nearLink = QStringLiteral("$(ip -o -4 addr show to %1 | cut -d' ' -f2)").arg(kNear4);
    const QString farLink = QStringLiteral("$(ip -o -4 addr show to %1 | cut -d' ' -f2)").arg(kFar4);
    QVERIFY(wrenlow::test::runHere(QStringLiteral("ip -6 addr add %1/64 dev %2 nodad").arg(kNear6, nearLink)));
    QVERIFY(m_host->run(QStringLiteral("ip -6 addr add %1/64 dev %2 nodad").arg(kFar6, farLink)));
    QVERIFY(m_host->run(
        QStringLiteral("ip addr add %1/32 dev lo && ip -6 addr add %2/128 dev lo nodad").arg(kBeyond4, kBeyond6)));
    // Its kernel's reports are real ones: none may be held back by its rate limit. Written to
    // the namespace's own settings directly: an ordinary user's PATH has no sysctl.
    QVERIFY(m_host->run(
        QStringLiteral("echo 0 > /proc/sys/net/ipv4/icmp_ratelimit && echo 0 > /proc/sys/net/ipv6/icmp/ratelimit")));
    QVERIFY(wrenlow::test::runHere(QStringLiteral("ip route add %1/32 via %2 && ip -6 route add %3/128 via %4")
                                       .arg(kBeyond4, kFar4, kBeyond6, kFar6)));
    Host::Scope inside(*m_host);
    m_sink4.emplace(kBeyondPort, kBeyond4);
    m_sink6.emplace(kBeyondPort, kBeyond6);
    QVERIFY(m_sink4->ok() && m_sink6->ok());
}

void TestHostileNetwork::cleanupTestCase()
{
    m_sink4.reset();
    m_sink6.reset();
    m_host.reset();
    m_resolver.reset();
}

void TestHostileNetwork::forgedReports_data()
{
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<bool>("sendFirst");
    QTest::addColumn<QString>("claimed");
    QTest::addColumn<int>("claimedPort");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("fromDestination");
    QTest::addColumn<int>("reports");
    QTest::addColumn<int>("noRoom"); // sends the kernel refuses for want of room before one leaves
    QTest::addColumn<QStringList>("lines");

    constexpr int kPortUnreachable4 = 3;
    constexpr int kHostUnreachable4 = 1;
    constexpr int kPortUnreachable6 = 4;
    constexpr int kAddressUnreachable6 = 3;
    const QString refused4 = QStringLiteral("Nobody receives at 203.0.113.77[53]: the datagram sent there was refused, "
                                            "reported by 10.71.0.2 (ICMP port unreachable)");
    const QString refused6 = QStringLiteral("Nobody receives at 2001:db8:71::77[53]: the datagram sent there was "
                                            "refused, reported by fd71::2 (ICMP port unreachable)");
    const int p = kBeyondPort;

    QTest::newRow("IPv4: about a destination never sent to")
        << false << false << kNeverSent4 << p << 3 << kPortUnreachable4 << false << 50 << 0 << QStringList{};
    QTest::newRow("IPv4: about another port of a destination sent to")
        << false << true << kBeyond4 << p + 1 << 3 << kPortUnreachable4 << false << 50 << 0 << QStringList{};
    QTest::newRow("IPv4: about the datagram sent, once")
        << false << true << kBeyond4 << p << 3 << kPortUnreachable4 << false << 1 << 0 << QStringList{refused4};
    QTest::newRow("IPv4: about the datagram sent, 50 times")
        << false << true << kBeyond4 << p << 3 << kPortUnreachable4 << false << 50 << 0 << QStringList{refused4};
    QTest::newRow("IPv4: host unreachable, reported by a router")
        << false << true << kBeyond4 << p << 3 << kHostUnreachable4 << false << 1 << 0
        << QStringList{QStringLiteral("203.0.113.77[53] cannot be reached: the datagram sent there was lost, "
                                      "reported by 10.71.0.2 (%1)")
                           .arg(words(EHOSTUNREACH))};
    QTest::newRow("IPv4: reported by the destination itself")
        << false << true << kBeyond4 << p << 3 << kPortUnreachable4 << true << 1 << 0
        << QStringList{QStringLiteral("Nobody receives at 203.0.113.77[53]: the datagram sent there was refused "
                                      "(ICMP port unreachable)")};

    QTest::newRow("IPv4: about a datagram sent after four refusals for want of room, 50 times")
        << false << true << kBeyond4 << p << 3 << kPortUnreachable4 << false << 50 << 4 << QStringList{refused4};

    QTest::newRow("IPv6: about a destination never sent to")
        << true << false << kNeverSent6 << p << 1 << kPortUnreachable6 << false << 50 << 0 << QStringList{};
    QTest::newRow("IPv6: about another port of a destination sent to")
        << true << true << kBeyond6 << p + 1 << 1 << kPortUnreachable6 << false << 50 << 0 << QStringList{};
    QTest::newRow("IPv6: about the datagram sent, once")
        << true << true << kBeyond6 << p << 1 << kPortUnreachable6 << false << 1 << 0 << QStringList{refused6};
    QTest::newRow("IPv6: about the datagram sent, 50 times")
        << true << true << kBeyond6 << p << 1 << kPortUnreachable6 << false << 50 << 0 << QStringList{refused6};
    QTest::newRow("IPv6: about a datagram sent after four refusals for want of room, 50 times")
        << true << true << kBeyond6 << p << 1 << kPortUnreachable6 << false << 50 << 4 << QStringList{refused6};
    QTest::newRow("IPv6: address unreachable, reported by a router")
        << true << true << kBeyond6 << p << 1 << kAddressUnreachable6 << false << 1 << 0
        << QStringList{QStringLiteral("2001:db8:71::77[53] cannot be reached: the datagram sent there was lost, "
                                      "reported by fd71::2 (%1)")
                           .arg(words(EHOSTUNREACH))};
    QTest::newRow("IPv6: reported by the destination itself")
        << true << true << kBeyond6 << p << 1 << kPortUnreachable6 << true << 1 << 0
        << QStringList{QStringLiteral("Nobody receives at 2001:db8:71::77[53]: the datagram sent there was "
                                      "refused (ICMP port unreachable)")};
}

void TestHostileNetwork::forgedReports()
{
    QFETCH(bool, ipv6);
    QFETCH(bool, sendFirst);
    QFETCH(QString, claimed);
    QFETCH(int, claimedPort);
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(bool, fromDestination);
    QFETCH(int, reports);
    QFETCH(int, noRoom);
    QFETCH(QStringList, lines);

    auto engine = std::make_shared<FaultyEngine>();
    engine->sickPort = kBeyondPort;
    engine->sendError = ENOBUFS;
    engine->sendFailures = noRoom;
    Station station(engine);
    Peer& sink = ipv6 ? *m_sink6 : *m_sink4;
    const QString beyond = ipv6 ? kBeyond6 : kBeyond4;
    const QByteArray text("one datagram");
    if (sendFirst) {
        station.send(beyond, kBeyondPort, QString::fromLatin1(text));
        const auto got = sink.receive();
        QVERIFY(got.has_value());
        QCOMPARE(got->bytes, text);
    }

    // A forger who knows what was sent, and quotes it: only the destination tells its reports
    // apart.
    Forger forger(*m_host, ipv6, fromDestination ? beyond : QString());
    QVERIFY2(forger.ok(), qPrintable(words(errno)));
    forger.build(type, code, ipv6 ? kNear6 : kNear4, claimed, static_cast<std::uint16_t>(claimedPort), text);
    for (int i = 0; i < reports; ++i)
        QVERIFY2(forger.send(), qPrintable(words(errno)));

    // Every report reached the socket: those not listed were counted as dropped.
    const auto listed = static_cast<std::uint64_t>(lines.size());
    QTRY_COMPARE_WITH_TIMEOUT(station.socket.ignoredReports() + station.errors.size(),
                              static_cast<std::uint64_t>(reports), kTimeoutMs);
    QTest::qWait(kSettleMs);
    QStringList seen(station.errors.begin(), station.errors.end());
    QCOMPARE(seen, lines);
    QCOMPARE(station.socket.ignoredReports(), static_cast<std::uint64_t>(reports) - listed);

    // Receiving goes on afterwards.
    Peer witness;
    QVERIFY(witness.sendTo(QStringLiteral("127.0.0.1"), 1002, "still here"));
    QTRY_COMPARE_WITH_TIMEOUT(station.received.size(), std::size_t(1), kTimeoutMs);
    QCOMPARE(station.received[0], QStringLiteral("still here"));
}

void TestHostileNetwork::tooBigReports_data()
{
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("quoted"); // as a Linux router quotes, else only the UDP header
    QTest::addColumn<bool>("listed");
    QTest::newRow("IPv4: fragmentation needed, about 12 bytes") << false << 12 << true << false;
    QTest::newRow("IPv4: fragmentation needed, about 1,400 bytes") << false << 1400 << true << true;
    QTest::newRow("IPv4: fragmentation needed, about 1,400 bytes, only the UDP header quoted")
        << false << 1400 << false << false;
    QTest::newRow("IPv6: packet too big, about 12 bytes") << true << 12 << true << false;
    QTest::newRow("IPv6: packet too big, about 1,400 bytes") << true << 1400 << true << true;
    QTest::newRow("IPv6: packet too big, about 1,400 bytes, only the UDP header quoted")
        << true << 1400 << false << false;
}

// "Too big for the path" can only be about a datagram bigger than the smallest path there is;
// a forger's report about a small one is counted and not listed.
void TestHostileNetwork::tooBigReports()
{
    QFETCH(bool, ipv6);
    QFETCH(int, bytes);
    QFETCH(bool, quoted);
    QFETCH(bool, listed);
    constexpr int kFragmentationNeeded4 = 4;
    constexpr int kReports = 20;
    Station station;
    Peer& sink = ipv6 ? *m_sink6 : *m_sink4;
    const QString beyond = ipv6 ? kBeyond6 : kBeyond4;
    const QString text(bytes, u'x');
    station.send(beyond, kBeyondPort, text);
    const auto got = sink.receive();
    QVERIFY(got.has_value());
    QCOMPARE(got->bytes.size(), bytes);

    Forger forger(*m_host, ipv6);
    QVERIFY2(forger.ok(), qPrintable(words(errno)));
    const QByteArray quote = quoted ? text.toLatin1().first(std::min(bytes, ipv6 ? 1184 : 520)) : QByteArray();
    forger.build(ipv6 ? 2 : 3, ipv6 ? 0 : kFragmentationNeeded4, ipv6 ? kNear6 : kNear4, beyond, kBeyondPort, quote,
                 ipv6 ? 1280 : 576, bytes);
    for (int i = 0; i < kReports; ++i)
        QVERIFY2(forger.send(), qPrintable(words(errno)));
    QTRY_COMPARE_WITH_TIMEOUT(station.socket.ignoredReports() + station.errors.size(), std::uint64_t(kReports),
                              kTimeoutMs);
    QTest::qWait(kSettleMs);
    const QStringList lines = listed ? QStringList{QStringLiteral("The datagram sent to %1[53] is too big for the path "
                                                                  "there, reported by %2 (%3)")
                                                       .arg(beyond, ipv6 ? kFar6 : kFar4, words(EMSGSIZE))}
                                     : QStringList{};
    QCOMPARE(QStringList(station.errors.begin(), station.errors.end()), lines);
    QCOMPARE(station.socket.ignoredReports(), std::uint64_t(kReports - lines.size()));
}

void TestHostileNetwork::quotedReports_data()
{
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("quote");
    QTest::addColumn<bool>("listed");

    const QByteArray text("one datagram");
    const QByteArray big = printable(2000);
    QByteArray wrongLast = big.first(520);
    wrongLast[519] = wrongLast[519] == 'x' ? 'y' : 'x';
    // Every IPv4 destination is reached through the dual-stack socket, IPv4-mapped: it is
    // quoted as IPv4 is, 520 bytes at most.
    for (const bool ipv6 : {false, true}) {
        const char* family = ipv6 ? "IPv6" : "IPv4";
        const int most = ipv6 ? 1184 : 520;
        const char* mostText = ipv6 ? "1,184" : "520";
        const char* lessText = ipv6 ? "1,183" : "519";
        QTest::addRow("%s: the datagram's own bytes", family) << ipv6 << text << text << true;
        QTest::addRow("%s: other bytes, as many", family) << ipv6 << text << QByteArray("one datagraM") << false;
        QTest::addRow("%s: a byte short", family) << ipv6 << text << text.chopped(1) << false;
        QTest::addRow("%s: only the UDP header", family) << ipv6 << text << QByteArray() << false;
        QTest::addRow("%s: 2,000 bytes, the first %s", family, mostText) << ipv6 << big << big.first(most) << true;
        QTest::addRow("%s: 2,000 bytes, the first %s", family, lessText) << ipv6 << big << big.first(most - 1) << false;
    }
    QTest::newRow("IPv4: 2,000 bytes, the first 520, the last wrong") << false << big << wrongLast << false;
}

// A forger off the path knows where the window sends, not what: a report must quote the
// datagram as a Linux host does, or it is counted and not listed, however often it comes.
void TestHostileNetwork::quotedReports()
{
    QFETCH(bool, ipv6);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, quote);
    QFETCH(bool, listed);
    constexpr int kReports = 20;
    Station station;
    Peer& sink = ipv6 ? *m_sink6 : *m_sink4;
    const QString beyond = ipv6 ? kBeyond6 : kBeyond4;
    station.send(beyond, kBeyondPort, QString::fromLatin1(text));
    const auto got = sink.receive();
    QVERIFY(got.has_value());
    QCOMPARE(got->bytes, text);

    Forger forger(*m_host, ipv6);
    QVERIFY2(forger.ok(), qPrintable(words(errno)));
    forger.build(ipv6 ? 1 : 3, ipv6 ? 4 : 3, ipv6 ? kNear6 : kNear4, beyond, kBeyondPort, quote, 0,
                 static_cast<int>(text.size()));
    for (int i = 0; i < kReports; ++i)
        QVERIFY2(forger.send(), qPrintable(words(errno)));
    QTRY_COMPARE_WITH_TIMEOUT(station.socket.ignoredReports() + station.errors.size(), std::uint64_t(kReports),
                              kTimeoutMs);
    QTest::qWait(kSettleMs);
    const QStringList lines = listed ? QStringList{QStringLiteral("Nobody receives at %1[53]: the datagram sent "
                                                                  "there was refused, reported by %2 (ICMP port "
                                                                  "unreachable)")
                                                       .arg(beyond, ipv6 ? kFar6 : kFar4)}
                                     : QStringList{};
    QCOMPARE(QStringList(station.errors.begin(), station.errors.end()), lines);
    QCOMPARE(station.socket.ignoredReports(), std::uint64_t(kReports - lines.size()));
}

void TestHostileNetwork::aForgedStreamClaimsNoMessage_data()
{
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QByteArray>("quote");
    QTest::addColumn<int>("perSecond");
    const QByteArray guessed("Test message");
    for (const bool ipv6 : {false, true}) {
        const char* family = ipv6 ? "IPv6" : "IPv4";
        QTest::addRow("%s: only the UDP header, 1,000 a second", family) << ipv6 << QByteArray() << 1000;
        QTest::addRow("%s: only the UDP header, 20,000 a second", family) << ipv6 << QByteArray() << 20000;
        QTest::addRow("%s: a guessed text, 20,000 a second", family) << ipv6 << guessed << 20000;
    }
}

// The window sends 40 messages to a peer that receives them all, while a forger streams
// reports that they were refused. Without the text they cannot claim one of them.
void TestHostileNetwork::aForgedStreamClaimsNoMessage()
{
    QFETCH(bool, ipv6);
    QFETCH(QByteArray, quote);
    QFETCH(int, perSecond);
    constexpr int kMessages = 40;
    // Bounds the stream whatever happens to the test; it stops as soon as the socket has read
    // more reports than there are messages, all sent after the last of them.
    constexpr long kMaxReports = 1'000'000;
    Station station;
    Peer& sink = ipv6 ? *m_sink6 : *m_sink4;
    const QString beyond = ipv6 ? kBeyond6 : kBeyond4;
    ForgedStream stream;
    stream.thread = std::thread([&] {
        Forger forger(*m_host, ipv6);
        forger.build(ipv6 ? 1 : 3, ipv6 ? 4 : 3, ipv6 ? kNear6 : kNear4, beyond, kBeyondPort, quote, 0,
                     static_cast<int>(quote.size()));
        const int perMs = std::max(1, perSecond / 1000);
        while (forger.ok() && !stream.stop.load() && stream.forged.load() < kMaxReports) {
            for (int i = 0; i < perMs; ++i)
                if (forger.send())
                    ++stream.forged;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stream.forging = false;
    });
    QTRY_VERIFY_WITH_TIMEOUT(stream.forged.load() > 0 || !stream.forging.load(), kTimeoutMs);
    QVERIFY2(stream.forging.load(), "the stream of reports did not start");

    for (int i = 0; i < kMessages; ++i) {
        // Each message goes out among fresh reports.
        const long mark = stream.forged.load();
        while (stream.forging.load() && stream.forged.load() < mark + 5)
            QCoreApplication::processEvents();
        station.send(beyond, kBeyondPort, QStringLiteral("message %1").arg(i));
        const auto got = sink.receive(kTimeoutMs);
        QVERIFY(got.has_value());
        QCOMPARE(got->bytes, QStringLiteral("message %1").arg(i).toUtf8());
    }
    const std::uint64_t before = station.socket.ignoredReports() + station.errors.size();
    QTRY_VERIFY2_WITH_TIMEOUT(station.socket.ignoredReports() + station.errors.size() > before + 2 * kMessages
                                  || !stream.forging.load(),
                              "too few reports reached the socket after the messages", kTimeoutMs);
    QVERIFY2(stream.forging.load(), "the stream of reports ended early");
    stream.stop = true;
    stream.thread.join();
    QTest::qWait(kSettleMs);
    QCOMPARE(QStringList(station.errors.begin(), station.errors.end()), QStringList{});
    QVERIFY(station.socket.ignoredReports() > std::uint64_t(2 * kMessages));
}

void TestHostileNetwork::reportsOfAnotherHostsKernel_data()
{
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("times");
    for (const bool ipv6 : {false, true}) {
        const char* family = ipv6 ? "IPv6" : "IPv4";
        QTest::addRow("%s: 12 bytes", family) << ipv6 << QByteArray("Test message") << 1;
        QTest::addRow("%s: 12 bytes, twice", family) << ipv6 << QByteArray("Test message") << 2;
        QTest::addRow("%s: 2,000 bytes, quoted in part", family) << ipv6 << printable(2000) << 1;
    }
}

// A real report, from the kernel of the host sent to, about a port nobody receives at: it
// quotes as much of the datagram as its family allows, and each datagram gets its line.
void TestHostileNetwork::reportsOfAnotherHostsKernel()
{
    QFETCH(bool, ipv6);
    QFETCH(QByteArray, text);
    QFETCH(int, times);
    Station station;
    const QString far = ipv6 ? kFar6 : kFar4;
    for (int i = 0; i < times; ++i) {
        station.send(far, kClosedPort, QString::fromLatin1(text));
        QTRY_COMPARE_WITH_TIMEOUT(station.errors.size(), std::size_t(i + 1), kTimeoutMs);
    }
    QTest::qWait(kSettleMs);
    const QString refused = QStringLiteral("Nobody receives at %1[%2]: the datagram sent there was refused (ICMP "
                                           "port unreachable)")
                                .arg(far)
                                .arg(kClosedPort);
    QCOMPARE(QStringList(station.errors.begin(), station.errors.end()), QStringList(times, refused));
    QCOMPARE(station.socket.ignoredReports(), std::uint64_t(0));
}

void TestHostileNetwork::claimsEndTenSecondsAfterEachDatagram_data()
{
    QTest::addColumn<bool>("ipv6");
    QTest::newRow("ICMP") << false;
    QTest::newRow("ICMPv6") << true;
}

// Three alike datagrams 5.5 s apart, all received, then a stream of forged reports that quote
// them 6 s after the last: only the last was sent within 10 s, so only one report can be about
// one of them. The socket's clock is moved on rather than waited for.
void TestHostileNetwork::claimsEndTenSecondsAfterEachDatagram()
{
    QFETCH(bool, ipv6);
    constexpr int kReports = 50;
    constexpr int kPortUnreachable4 = 3;
    constexpr int kPortUnreachable6 = 4;
    Station station;
    auto movedOn = std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(0);
    wrenlow::SocketTiming timing;
    timing.now = [movedOn] {
        return std::chrono::steady_clock::now() + std::chrono::steady_clock::duration(movedOn->load());
    };
    station.socket.setTiming(timing);
    const auto moveTo = [&](std::chrono::milliseconds since) {
        *movedOn = std::chrono::duration_cast<std::chrono::steady_clock::duration>(since).count();
    };
    Peer& sink = ipv6 ? *m_sink6 : *m_sink4;
    const QString beyond = ipv6 ? kBeyond6 : kBeyond4;
    const QByteArray text("datagram");
    for (int i = 0; i < 3; ++i) {
        moveTo(std::chrono::milliseconds(5500 * i));
        station.send(beyond, kBeyondPort, QString::fromLatin1(text));
        const auto got = sink.receive();
        QVERIFY(got.has_value());
        QCOMPARE(got->bytes, text);
    }
    moveTo(std::chrono::milliseconds(2 * 5500 + 6000));

    Forger forger(*m_host, ipv6);
    QVERIFY2(forger.ok(), qPrintable(words(errno)));
    forger.build(ipv6 ? 1 : 3, ipv6 ? kPortUnreachable6 : kPortUnreachable4, ipv6 ? kNear6 : kNear4, beyond,
                 kBeyondPort, text);
    for (int i = 0; i < kReports; ++i)
        QVERIFY2(forger.send(), qPrintable(words(errno)));
    QTRY_COMPARE_WITH_TIMEOUT(station.socket.ignoredReports() + station.errors.size(), std::uint64_t(kReports),
                              kTimeoutMs);
    QTest::qWait(kSettleMs);
    QCOMPARE(station.errors.size(), std::size_t(1));
    QCOMPARE(station.errors[0],
             QStringLiteral("Nobody receives at %1[53]: the datagram sent there was refused, "
                            "reported by %2 (ICMP port unreachable)")
                 .arg(beyond, ipv6 ? kFar6 : kFar4));
}

void TestHostileNetwork::sendsLeaveUnderAStreamOfReports_data()
{
    QTest::addColumn<bool>("ipv6");
    QTest::newRow("ICMP") << false;
    QTest::newRow("ICMPv6") << true;
}

// Each forged report leaves an error pending that fails the next send, until the error queue
// is empty again. Every Send must still leave, in order, and none may be listed as failed.
void TestHostileNetwork::sendsLeaveUnderAStreamOfReports()
{
    QFETCH(bool, ipv6);
    constexpr int kSends = 300;
    // Bounds the stream whatever happens to the test; it stops as soon as the sends are done.
    constexpr long kMaxReports = 5'000'000;

    Station station;
    Peer remote(1001);
    QVERIFY(remote.ok());
    ForgedStream stream;
    stream.thread = std::thread([&] {
        Forger forger(*m_host, ipv6);
        forger.build(ipv6 ? 1 : 3, ipv6 ? 4 : 3, ipv6 ? kNear6 : kNear4, ipv6 ? kNeverSent6 : kNeverSent4, kBeyondPort);
        // About 100,000 reports a second at most, in bursts of 100.
        for (long burst = 0; forger.ok() && !stream.stop.load() && stream.forged.load() < kMaxReports; ++burst) {
            for (int i = 0; i < 100; ++i)
                if (forger.send())
                    ++stream.forged;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stream.forging = false;
    });
    QTRY_VERIFY_WITH_TIMEOUT(stream.forged.load() > 10000 || !stream.forging.load(), kTimeoutMs);
    QVERIFY2(stream.forging.load(), "the stream of reports did not start");

    QStringList failures;
    for (int i = 0; i < kSends; ++i) {
        // Each Send goes out after a burst of fresh reports.
        const long mark = stream.forged.load();
        while (stream.forging.load() && stream.forged.load() < mark + 100)
            QCoreApplication::processEvents();
        QVERIFY2(stream.forging.load(), "the stream of reports ended before the sends");
        try {
            station.send(QStringLiteral("127.0.0.1"), 1001, QStringLiteral("send %1").arg(i));
        } catch (const Failure& f) {
            failures << f.description();
        }
        QCoreApplication::processEvents();
    }
    std::vector<QByteArray> got;
    for (qsizetype i = 0; i < kSends - failures.size(); ++i) {
        const auto datagram = remote.receive(kTimeoutMs);
        if (!datagram)
            break;
        got.push_back(datagram->bytes);
    }
    // On a loaded machine the socket may not have read a report yet when the sends are done;
    // the stream goes on until it has.
    QTRY_VERIFY2_WITH_TIMEOUT(station.socket.ignoredReports() > 0 || !stream.forging.load(),
                              "no forged report reached the socket", kTimeoutMs);
    stream.stop = true;
    stream.thread.join();

    QCOMPARE(failures, QStringList{});
    QVERIFY2(station.socket.ignoredReports() > 0, "no forged report reached the socket");
    QCOMPARE(got.size(), std::size_t(kSends));
    for (int i = 0; i < kSends; ++i)
        QCOMPARE(got[static_cast<std::size_t>(i)], QStringLiteral("send %1").arg(i).toUtf8());
    QTest::qWait(kSettleMs);
    QStringList seen(station.errors.begin(), station.errors.end());
    QCOMPARE(seen, QStringList{});
}

void TestHostileNetwork::sendWithoutRoom_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("programsWait");
    for (const auto& [name, error] :
         {std::pair{"ENOBUFS", ENOBUFS}, std::pair{"EAGAIN", EAGAIN}, std::pair{"ENOMEM", ENOMEM}}) {
        QTest::addRow("%s three times", name) << error << 3 << false;
        QTest::addRow("%s for good", name) << error << FaultyEngine::kForGood << false;
    }
    // The program's own wait, on a clock that is moved past it rather than sat through.
    QTest::newRow("ENOBUFS for good, the program's wait") << ENOBUFS << FaultyEngine::kForGood << true;
}

// The kernel has no room for datagrams to one destination: they are retried on a timer, never
// in a loop, and given up with a warning that names them; other destinations do not wait.
void TestHostileNetwork::sendWithoutRoom()
{
    QFETCH(int, error);
    QFETCH(int, failures);
    QFETCH(bool, programsWait);
    constexpr std::uint16_t kSick = 1003;
    auto engine = std::make_shared<FaultyEngine>();
    engine->sickPort = kSick;
    engine->sendError = error;
    engine->sendFailures = failures;
    Station station(engine);
    auto movedOn = std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(0);
    if (programsWait) {
        wrenlow::SocketTiming timing;
        timing.now = [movedOn] {
            return std::chrono::steady_clock::now() + std::chrono::steady_clock::duration(movedOn->load());
        };
        station.socket.setTiming(timing);
    }
    Peer sick(kSick);
    Peer healthy(1001);

    station.send(QStringLiteral("127.0.0.1"), kSick, QStringLiteral("Test message"));
    station.send(QStringLiteral("127.0.0.1"), 1001, QStringLiteral("to a healthy host"));
    const auto other = healthy.receive(kPromptMs);
    QVERIFY(other.has_value());
    QCOMPARE(other->bytes, QByteArray("to a healthy host"));
    QVERIFY2(station.errors.empty(), "the healthy datagram waited for the other one");

    if (failures != FaultyEngine::kForGood) {
        const auto got = sick.receive(kTimeoutMs);
        QVERIFY(got.has_value());
        QCOMPARE(got->bytes, QByteArray("Test message"));
        QCOMPARE(engine->sickSends.load(), failures + 1);
        QTest::qWait(kSettleMs);
        QCOMPARE(QStringList(station.errors.begin(), station.errors.end()), QStringList{});
        return;
    }
    if (programsWait) {
        QTest::qWait(kSettleMs);
        QVERIFY2(station.errors.empty(), "gave up before the program's wait");
        *movedOn = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(2)).count();
    }
    QTRY_COMPARE_WITH_TIMEOUT(station.errors.size(), std::size_t(1), kTimeoutMs);
    QCOMPARE(station.errors[0],
             QStringLiteral("Gave up sending \"Test message\" to 127.0.0.1[1003]: the system had "
                            "no room for it for %1 (%2)")
                 .arg(programsWait ? QStringLiteral("2 seconds") : QStringLiteral("0.2 seconds"), words(error)));
    const int attempts = engine->sickSends.load();
    QVERIFY2(attempts > 3 && attempts <= kMaxAttempts, qPrintable(QString::number(attempts)));
    QTest::qWait(kSettleMs);
    QCOMPARE(engine->sickSends.load(), attempts);
    QCOMPARE(station.errors.size(), std::size_t(1));
    QVERIFY(sick.staysQuiet(0));
}

void TestHostileNetwork::receiveFailures_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("listed");
    for (const auto& [name, error] : {std::pair{"ENOBUFS", ENOBUFS}, std::pair{"ENOMEM", ENOMEM}}) {
        QTest::addRow("%s five times", name) << error << 5 << true;
        QTest::addRow("%s for good", name) << error << FaultyEngine::kForGood << true;
    }
    QTest::newRow("EAGAIN while a datagram waits, five times") << EAGAIN << 5 << false;
    QTest::newRow("EAGAIN while a datagram waits, for good") << EAGAIN << FaultyEngine::kForGood << false;
}

// A failing receive is listed once for its run, retried on a timer, and receiving resumes
// when it works again.
void TestHostileNetwork::receiveFailures()
{
    QFETCH(int, error);
    QFETCH(int, failures);
    QFETCH(bool, listed);
    auto engine = std::make_shared<FaultyEngine>();
    engine->receiveError = error;
    engine->receiveFailures = failures;
    Station station(engine);
    Peer peer;
    QVERIFY(peer.sendTo(QStringLiteral("127.0.0.1"), 1002, "waiting"));
    const QStringList lines =
        listed ? QStringList{QStringLiteral("Receiving on port 1002 failed: %1").arg(words(error))} : QStringList{};
    if (failures == FaultyEngine::kForGood) {
        // A spinning loop would try thousands of times.
        QTest::qWait(kFailingMs);
        const int attempts = engine->receives.load();
        QVERIFY2(attempts > 3 && attempts <= kMaxAttempts, qPrintable(QString::number(attempts)));
        QCOMPARE(QStringList(station.errors.begin(), station.errors.end()), lines);
        QVERIFY(station.received.empty());
        engine->receiveFailures = 0;
    }
    QTRY_COMPARE_WITH_TIMEOUT(station.received.size(), std::size_t(1), kTimeoutMs);
    QCOMPARE(station.received[0], QStringLiteral("waiting"));
    QCOMPARE(QStringList(station.errors.begin(), station.errors.end()), lines);
    if (failures != FaultyEngine::kForGood)
        QVERIFY2(engine->receives.load() <= failures + 3, qPrintable(QString::number(engine->receives.load())));

    // The next failure after a good receive is told again.
    engine->receiveFailures = 1;
    QVERIFY(peer.sendTo(QStringLiteral("127.0.0.1"), 1002, "after"));
    QTRY_COMPARE_WITH_TIMEOUT(station.received.size(), std::size_t(2), kTimeoutMs);
    QCOMPARE(station.errors.size(), std::size_t(listed ? 2 : 0));
}

void TestHostileNetwork::neverWaitsBehindAHungLookup_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("lookedUpBefore");
    QTest::newRow("IPv4 address") << QStringLiteral("127.0.0.1") << false;
    QTest::newRow("IPv6 address") << QStringLiteral("::1") << false;
    QTest::newRow("name looked up before") << QStringLiteral("localhost") << true;
}

void TestHostileNetwork::neverWaitsBehindAHungLookup()
{
    QFETCH(QString, host);
    QFETCH(bool, lookedUpBefore);
    Station station;
    Peer remote4(1001);
    Peer remote6(1001, QStringLiteral("::1"));
    Peer& remote = host.contains(u':') ? remote6 : remote4;
    if (lookedUpBefore) {
        station.send(host, 1001, QStringLiteral("looked up"));
        const auto got = remote.receive(kTimeoutMs);
        QVERIFY(got.has_value());
        QCOMPARE(got->bytes, QByteArray("looked up"));
    }
    const int asked = m_resolver->questions();
    station.send(QStringLiteral("hangs.test"), 1001, QStringLiteral("waits for its name"));
    QTRY_VERIFY_WITH_TIMEOUT(m_resolver->questions() > asked, kTimeoutMs);
    station.send(host, 1001, QStringLiteral("does not wait"));
    const auto got = remote.receive(kPromptMs);
    QVERIFY2(got.has_value(), "the datagram waited for another name's lookup");
    QCOMPARE(got->bytes, QByteArray("does not wait"));
    QVERIFY(station.errors.empty());
}

void TestHostileNetwork::closeSendsWhatWasListed_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("noRoom");
    QTest::addColumn<bool>("leaves");
    QTest::newRow("name not looked up yet") << QStringLiteral("localhost") << 0 << true;
    QTest::newRow("no room yet, for a few tries") << QStringLiteral("127.0.0.1") << 3 << true;
    QTest::newRow("name whose lookup hangs") << QStringLiteral("hangs.test") << 0 << false;
}

// The window lists a sent line when SendData returns; closing right after must not drop
// that datagram while it still can leave.
void TestHostileNetwork::closeSendsWhatWasListed()
{
    QFETCH(QString, host);
    QFETCH(int, noRoom);
    QFETCH(bool, leaves);
    Peer remote(1001);
    auto engine = std::make_shared<FaultyEngine>();
    engine->sickPort = 1001;
    engine->sendError = ENOBUFS;
    engine->sendFailures = noRoom;
    {
        Station station(engine);
        station.send(host, 1001, QStringLiteral("listed as sent"));
        station.send(host, 1001, QStringLiteral("listed as sent too"));
        if (!leaves)
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QCoreApplication::applicationName()
                                            + QStringLiteral(": 2 datagrams to %1[1001] never left: the "
                                                             "name was still being looked up when the "
                                                             "socket closed")
                                                  .arg(host)));
    }
    if (!leaves) {
        QVERIFY(remote.staysQuiet(kSettleMs));
        return;
    }
    const auto first = remote.receive(kTimeoutMs);
    const auto second = remote.receive(kTimeoutMs);
    QVERIFY(first && second);
    QCOMPARE(first->bytes, QByteArray("listed as sent"));
    QCOMPARE(second->bytes, QByteArray("listed as sent too"));
}

void TestHostileNetwork::lookupWaitIsBounded_data()
{
    QTest::addColumn<int>("characters");
    QTest::addColumn<int>("accepted");
    QTest::addColumn<QString>("waiting");
    QTest::addColumn<QString>("count");
    // At most 1,024 datagrams and 4 MiB wait for lookups.
    QTest::newRow("65,000 characters each: the bytes run out")
        << 65000 << 64 << QStringLiteral("64 datagrams (4,160,000 bytes)") << QStringLiteral("64");
    QTest::newRow("12 characters each: the datagrams run out")
        << 12 << 1024 << QStringLiteral("1,024 datagrams (12,288 bytes)") << QStringLiteral("1,024");
}

// Sends to a name whose lookup never answers: past the bound they are refused with words that
// say how much waits, sends to known destinations still leave, and at close what never left is
// told on standard error, since the list is gone.
void TestHostileNetwork::lookupWaitIsBounded()
{
    QFETCH(int, characters);
    QFETCH(int, accepted);
    QFETCH(QString, waiting);
    QFETCH(QString, count);
    Peer remote(1001);
    const QString text(characters, u'x');
    {
        Station station;
        for (int i = 0; i < accepted; ++i)
            QCOMPARE(failureOf([&] { station.send(QStringLiteral("hangs.test"), 1001, text); }), QString());
        std::int32_t number = 0;
        QCOMPARE(failureOf([&] { station.send(QStringLiteral("hangs.test"), 1001, text); }, &number),
                 QStringLiteral("Cannot send to \"hangs.test\" now: %1 already wait for names to be looked up, as many "
                                "as may wait")
                     .arg(waiting));
        QCOMPARE(number, ENOBUFS);
        // Other names wait in the same bound; known destinations do not.
        QVERIFY(!failureOf([&] { station.send(QStringLiteral("other.test"), 1001, text); }).isEmpty());
        station.send(QStringLiteral("127.0.0.1"), 1001, QStringLiteral("known"));
        const auto got = remote.receive(kTimeoutMs);
        QVERIFY(got.has_value());
        QCOMPARE(got->bytes, QByteArray("known"));
        QVERIFY(station.errors.empty());
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QCoreApplication::applicationName()
                                        + QStringLiteral(": %1 datagrams to hangs.test[1001] never left: "
                                                         "the name was still being looked up when the "
                                                         "socket closed")
                                              .arg(count)));
    }
    QVERIFY(remote.staysQuiet(0));
}

// The socket's thread takes nothing while a flood fills the reader's batches and then the
// receive buffer, much as when the window is stopped. Every datagram is then either received or
// counted in a line, and the lines come at most once per
// pacing period, each with the count since the one before.
void TestHostileNetwork::kernelDropsAreTold()
{
    // Many more small datagrams than the 8 MiB receive buffer holds.
    constexpr int kFlood = 40000;
    constexpr int kRounds = 2;
    // Datagrams that come after reading resumes carry the kernel's count; a few hundred of
    // them span the period between two lines.
    constexpr int kTrickleMax = 2000;
    const QRegularExpression dropLine(QStringLiteral("^(\\d{1,3}(?:,\\d{3})*) datagrams? arrived while the receive "
                                                     "buffer was full and (?:were|was) dropped by the system$"));
    Station station;
    Peer sender;
    long sent = 0;
    const auto dropped = [&](QString& odd) {
        long sum = 0;
        for (const QString& line : station.errors) {
            const QRegularExpressionMatch m = dropLine.match(line);
            if (m.hasMatch())
                sum += m.captured(1).remove(u',').toLong();
            else
                odd = line;
        }
        return sum;
    };
    for (int round = 1; round <= kRounds; ++round) {
        for (int i = 0; i < kFlood; ++i)
            if (sender.sendTo(QStringLiteral("127.0.0.1"), 1002, "flood"))
                ++sent;
        QString odd;
        for (int i = 0; i < kTrickleMax && static_cast<long>(station.received.size()) + dropped(odd) < sent; ++i) {
            if (sender.sendTo(QStringLiteral("127.0.0.1"), 1002, "trickle"))
                ++sent;
            QTest::qWait(5);
        }
        QVERIFY2(odd.isEmpty(), qPrintable(odd));
        const long received = static_cast<long>(station.received.size());
        QVERIFY2(received < sent, "the kernel dropped nothing: the flood is too small for this buffer");
        QCOMPARE(received + dropped(odd), sent);
        QCOMPARE(station.errors.size(), static_cast<std::size_t>(round));
    }
}

// A flood the kernel partly drops, and then silence: no later datagram carries the kernel's
// count, yet one line tells it exactly, after every datagram that came before it.
void TestHostileNetwork::dropsToldWhenTheSenderGoesQuiet()
{
    constexpr int kFlood = 40000;
    const QRegularExpression dropLine(QStringLiteral("^(\\d{1,3}(?:,\\d{3})*) datagrams? arrived while the receive "
                                                     "buffer was full and (?:were|was) dropped by the system$"));
    Station station;
    Peer sender;
    long sent = 0;
    // The window's thread is busy sending: the reader fills its batches, then the kernel's buffer
    // fills and drops the rest.
    for (int i = 0; i < kFlood; ++i)
        if (sender.sendTo(QStringLiteral("127.0.0.1"), 1002, "flood"))
            ++sent;
    QTRY_VERIFY_WITH_TIMEOUT(!station.errors.empty(), kTimeoutMs);
    QTest::qWait(kSettleMs);
    const long received = static_cast<long>(station.received.size());
    QVERIFY2(received < sent, "the kernel dropped nothing: the flood is too small for this buffer");
    QCOMPARE(station.errors.size(), std::size_t(1));
    const QRegularExpressionMatch m = dropLine.match(station.errors[0]);
    QVERIFY2(m.hasMatch(), qPrintable(station.errors[0]));
    QCOMPARE(m.captured(1).remove(u',').toLong(), sent - received);
    QCOMPARE(station.receivedBeforeError[0], station.received.size());
}

void TestHostileNetwork::dropsNameOnlyACauseTheCountersShow_data()
{
    QTest::addColumn<int>("damaged");         // datagrams of 500 bytes with a wrong checksum
    QTest::addColumn<bool>("ipv6");           // which way those come
    QTest::addColumn<bool>("floodHere");      // while nothing reads, more than the buffer holds
    QTest::addColumn<bool>("floodElsewhere"); // into another socket of the namespace, never read
    QTest::addColumn<bool>("countersRead");
    QTest::addColumn<bool>("bufferFull"); // whether the lines may say so
    QTest::newRow("1,000 damaged datagrams") << 1000 << false << false << false << true << false;
    QTest::newRow("1,000 damaged datagrams over IPv6") << 1000 << true << false << false << true << false;
    // The other socket's drops cover this one's: only the checksums tell them apart.
    QTest::newRow("damaged here while another socket's buffer overflows")
        << 1000 << false << false << true << true << false;
    QTest::newRow("damaged over IPv6 while another socket's buffer overflows")
        << 1000 << true << false << true << true << false;
    QTest::newRow("a flood into the full buffer") << 0 << false << true << false << true << true;
    QTest::newRow("a flood here and another socket's buffer overflowing") << 0 << false << true << true << true << true;
    QTest::newRow("a flood into the full buffer, counters unreadable") << 0 << false << true << false << false << false;
    QTest::newRow("a full buffer and damaged datagrams") << 1000 << false << true << false << true << false;
}

// Damaged datagrams are dropped into the same count as those a full buffer meets, and the
// namespace's counters are shared by every socket: a line names the full buffer only when they
// rule out everything else. The count stays exact either way.
void TestHostileNetwork::dropsNameOnlyACauseTheCountersShow()
{
    QFETCH(int, damaged);
    QFETCH(bool, ipv6);
    QFETCH(bool, floodHere);
    QFETCH(bool, floodElsewhere);
    QFETCH(bool, countersRead);
    QFETCH(bool, bufferFull);
    constexpr int kFlood = 40000;
    constexpr int kElsewhere = 2000;
    const QRegularExpression full(QStringLiteral("^(\\d{1,3}(?:,\\d{3})*) datagrams? arrived while the receive "
                                                 "buffer was full and (?:were|was) dropped by the system$"));
    const QRegularExpression neutral(QStringLiteral("^(\\d{1,3}(?:,\\d{3})*) datagrams? (?:were|was) dropped by the "
                                                    "system before (?:they|it) could be read$"));

    auto engine = std::make_shared<FaultyEngine>();
    engine->countersError = countersRead ? 0 : EACCES;
    Station station(engine);
    const std::uint64_t checksumsBefore = udpCounter("InCsumErrors");
    const std::uint64_t fullBefore = udpCounter("RcvbufErrors");
    Peer sender;
    long sent = 0;
    // Lines of either wording count, so that a wrong one is shown instead of waited out.
    const auto dropped = [&](QString& odd) {
        long sum = 0;
        for (const QString& line : station.errors) {
            QRegularExpressionMatch m = full.match(line);
            if (!m.hasMatch())
                m = neutral.match(line);
            if (m.hasMatch())
                sum += m.captured(1).remove(u',').toLong();
            else
                odd = line;
        }
        return sum;
    };

    if (floodElsewhere) {
        Peer other;
        const int smallest = 1;
        QVERIFY(::setsockopt(other.fd(), SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest) == 0);
        for (int i = 0; i < kElsewhere; ++i)
            QVERIFY(sender.sendTo(QStringLiteral("127.0.0.1"), other.port(), "elsewhere"));
    }
    if (damaged > 0) {
        RawUdp raw(*m_host, ipv6 ? kFar6 : kFar4, ipv6 ? kNear6 : kNear4);
        QVERIFY2(raw.ok(), qPrintable(words(errno)));
        const QByteArray payload(500, 'd');
        for (int i = 0; i < damaged; ++i)
            QVERIFY2(raw.send(payload, true), qPrintable(words(errno)));
        QVERIFY2(raw.send("intact", false), qPrintable(words(errno)));
        ++sent;
    }
    // The window's thread is busy sending: the reader fills its batches, then the kernel's buffer
    // fills and drops the rest.
    if (floodHere)
        for (int i = 0; i < kFlood; ++i)
            if (sender.sendTo(QStringLiteral("127.0.0.1"), 1002, "flood"))
                ++sent;
    QVERIFY(sender.sendTo(QStringLiteral("127.0.0.1"), 1002, "last"));
    ++sent;

    QString odd;
    // The last datagram may meet the full buffer too: then it is counted with the others.
    QTRY_COMPARE_WITH_TIMEOUT(static_cast<long>(station.received.size()) + dropped(odd), sent + damaged, kTimeoutMs);
    QTest::qWait(kSettleMs);
    QVERIFY2(odd.isEmpty(), qPrintable(odd));
    for (const QString& line : station.errors)
        QVERIFY2((bufferFull ? full : neutral).match(line).hasMatch(), qPrintable(line));
    const long lost = dropped(odd);
    QCOMPARE(static_cast<long>(station.received.size()) + lost, sent + damaged);
    if (!floodHere)
        QCOMPARE(lost, static_cast<long>(damaged));
    else
        QVERIFY2(lost > damaged, "the kernel dropped nothing: the flood is too small for this buffer");
    for (const std::int16_t number : station.numbers)
        QCOMPARE(number, static_cast<std::int16_t>(wrenlow::failure::kDroppedBySystem));
    // What the kernel itself saw in this namespace.
    QCOMPARE(udpCounter("InCsumErrors") - checksumsBefore, static_cast<std::uint64_t>(damaged));
    if (!floodHere && !floodElsewhere)
        QCOMPARE(udpCounter("RcvbufErrors") - fullBefore, std::uint64_t{0});
}

WRENLOW_TEST_MAIN(TestHostileNetwork)
#include "tst_hostilenetwork.moc"
