// SPDX-License-Identifier: MIT
// A flood of hostile datagrams at the real window, in the test's own network namespace:
// random sizes and bytes from several senders, paced so the kernel need drop nothing. Every
// datagram the kernel delivered must be in the list, exactly and in order per sender; the
// list's memory must stay within its budget; the window must keep serving posted events.
//
// CI runs a short flood. bench/soak.sh runs the long ones by setting, for each row,
// WRENLOW_SOAK_DATAGRAMS (random sizes) or WRENLOW_SOAK_BIG_DATAGRAMS (the largest size).
#include "DatagramSizes.h"
#include "DatagramSocket.h"
#include "Instrumented.h"
#include "OutputList.h"
#include "Peer.h"
#include "ReferenceUtf8.h"
#include "TestMain.h"
#include "frmWrenlow.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

using wrenlow::DatagramSocket;
using wrenlow::frmWrenlow;
using wrenlow::OutputList;
using wrenlow::test::Peer;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLargest = wrenlow::kMaxPayloadIPv4;
constexpr int kSenders = 4; // three over IPv4, one over IPv6
// How often the probe thread posts an event to the window while the flood runs.
constexpr auto kProbeInterval = std::chrono::milliseconds(10);
// What the window may take to serve a posted event during the flood. The requirement is
// 100 ms; this bound only catches a window that stalls, and bench/soak.sh reports the figure.
constexpr qint64 kStallMs = 1000;
// Working memory beyond the list: the socket's batch of 64 slots of 64 KiB, the strings of
// the datagram being handled, the toolkit's own. The list's budget comes on top.
constexpr std::size_t kWorkingBytes = std::size_t{24} << 20;
constexpr std::size_t kIndexBytesPerLine = 8;
constexpr std::size_t kIndexBlockLines = std::size_t{1} << 16;

std::size_t countFrom(const char* variable, std::size_t fallback)
{
    bool ok = false;
    const qulonglong value = qEnvironmentVariable(variable).toULongLong(&ok);
    return ok ? static_cast<std::size_t>(value) : fallback;
}

// splitmix64: each datagram's bytes come from its own seed, so they can be made again for the
// check instead of kept.
std::uint64_t mix(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

struct Sent {
    std::uint64_t seed;
    std::uint32_t size;
    std::uint8_t sender;
};

void fill(QByteArray& bytes, const Sent& d, bool printable)
{
    bytes.resize(static_cast<qsizetype>(d.size));
    std::uint64_t state = d.seed;
    for (qsizetype i = 0; i < bytes.size(); i += 8) {
        std::uint64_t r = mix(state);
        for (qsizetype k = i; k < std::min(i + 8, bytes.size()); ++k, r >>= 8)
            bytes[k] = printable ? static_cast<char>(0x20 + (r & 0xFF) % 95) : static_cast<char>(r & 0xFF);
    }
}

// The kernel's counts of UDP datagrams it could not deliver in this namespace, IPv4 and IPv6.
struct KernelDrops {
    std::uint64_t inErrors = 0;
    std::uint64_t rcvbufErrors = 0;

    static KernelDrops now()
    {
        KernelDrops d;
        QFile snmp(QStringLiteral("/proc/net/snmp"));
        if (snmp.open(QIODevice::ReadOnly)) {
            QList<QByteArray> names;
            for (const QByteArray& row : snmp.readAll().split('\n')) {
                if (!row.startsWith("Udp: "))
                    continue;
                const QList<QByteArray> fields = row.simplified().split(' ');
                if (names.isEmpty()) {
                    names = fields;
                    continue;
                }
                for (qsizetype i = 1; i < fields.size() && i < names.size(); ++i) {
                    if (names[i] == "InErrors")
                        d.inErrors += fields[i].toULongLong();
                    else if (names[i] == "RcvbufErrors")
                        d.rcvbufErrors += fields[i].toULongLong();
                }
            }
        }
        QFile snmp6(QStringLiteral("/proc/net/snmp6"));
        if (snmp6.open(QIODevice::ReadOnly)) {
            for (const QByteArray& row : snmp6.readAll().split('\n')) {
                const QList<QByteArray> fields = row.simplified().split(' ');
                if (fields.size() != 2)
                    continue;
                if (fields[0] == "Udp6InErrors")
                    d.inErrors += fields[1].toULongLong();
                else if (fields[0] == "Udp6RcvbufErrors")
                    d.rcvbufErrors += fields[1].toULongLong();
            }
        }
        return d;
    }

    KernelDrops operator-(const KernelDrops& before) const
    {
        return {inErrors - before.inErrors, rcvbufErrors - before.rcvbufErrors};
    }
};

// kB figures of /proc/self/status, as bytes.
std::size_t statusBytes(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& row : status.readAll().split('\n'))
        if (row.startsWith(field + ':'))
            return static_cast<std::size_t>(row.mid(field.size() + 1).simplified().split(' ').value(0).toULongLong())
                * 1024;
    return 0;
}

// Starts the peak resident size afresh, so that each row measures its own flood.
void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The receive buffer of this process's socket bound to `port`.
int receiveBufferOf(std::uint16_t port)
{
    DIR* fds = ::opendir("/proc/self/fd");
    int found = 0;
    for (dirent* e = fds != nullptr ? ::readdir(fds) : nullptr; e != nullptr && found == 0; e = ::readdir(fds)) {
        const int fd = std::atoi(e->d_name);
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (fd <= 2 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
            continue;
        const std::uint16_t bound = local.ss_family == AF_INET6
            ? ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port)
            : local.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port)
                                         : 0;
        int type = 0;
        socklen_t typeLength = sizeof type;
        ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength);
        socklen_t bufferLength = sizeof found;
        if (bound == port && type == SOCK_DGRAM)
            ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &found, &bufferLength);
    }
    if (fds != nullptr)
        ::closedir(fds);
    return found;
}

// What a datagram may cost the receive buffer at most: the kernel accounts whole buffers,
// which for a datagram of n bytes on loopback stay below 2n plus a page.
std::uint64_t bufferCost(std::size_t size)
{
    return 2 * static_cast<std::uint64_t>(size) + 4096;
}

// Made on the probe thread, served on the window's thread.
struct PostedProbe {
    Clock::time_point posted;
    qint64* worstDelayMs;
    std::size_t* served;

    void operator()() const
    {
        const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - posted);
        *worstDelayMs = std::max<qint64>(*worstDelayMs, delay.count());
        ++*served;
    }
};

QString prefixOf(const Peer& sender, bool six)
{
    return (six ? QStringLiteral("::1") : QStringLiteral("127.0.0.1")) + u'[' + QString::number(sender.port())
        + QStringLiteral("]>>");
}

} // namespace

class TestSoak : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void flood_data();
    void flood();
};

void TestSoak::flood_data()
{
    QTest::addColumn<std::size_t>("datagrams");
    QTest::addColumn<bool>("largest");
    QTest::newRow("random sizes and bytes") << countFrom("WRENLOW_SOAK_DATAGRAMS", 5000) << false;
    QTest::newRow("largest datagrams") << countFrom("WRENLOW_SOAK_BIG_DATAGRAMS", 1000) << true;
}

void TestSoak::flood()
{
    QFETCH(std::size_t, datagrams);
    QFETCH(bool, largest);

    std::vector<std::unique_ptr<Peer>> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.push_back(
            std::make_unique<Peer>(0, s + 1 == kSenders ? QStringLiteral("::1") : QStringLiteral("127.0.0.1")));
    for (const auto& s : senders)
        QVERIFY(s->ok());

    resetPeakResident();
    frmWrenlow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* list = window.findChild<OutputList*>(QStringLiteral("lstOutput"));
    QVERIFY(list != nullptr);
    QCOMPARE(list->count(), qsizetype(0));
    const std::size_t residentBefore = statusBytes("VmRSS");
    const int receiveBuffer = receiveBufferOf(1002);
    QVERIFY2(receiveBuffer > 0, "the window's socket was not found");
    // Half the buffer, so that the kernel's own bookkeeping can never push it over.
    const std::uint64_t inFlightLimit = static_cast<std::uint64_t>(receiveBuffer) / 2;

    // Counted after the window's own handler has read the datagram.
    std::atomic<std::uint64_t> consumedCost{0};
    std::atomic<std::size_t> consumed{0};
    QObject::connect(&window.Socket1(), &DatagramSocket::DataArrival, &window, [&](std::int32_t bytes) {
        consumedCost += bufferCost(static_cast<std::size_t>(bytes));
        ++consumed;
    });

    // The probe thread posts an event stamped with its posting time; the window's thread notes
    // how late it served it.
    std::atomic<bool> flooding{true};
    std::atomic<bool> probeDone{false};
    qint64 worstDelayMs = 0;
    std::size_t probes = 0;
    std::thread probe([&] {
        while (flooding) {
            // Blocking: one probe waits at a time, and a stalled window shows as one long wait.
            QMetaObject::invokeMethod(&window, PostedProbe{Clock::now(), &worstDelayMs, &probes},
                                      Qt::BlockingQueuedConnection);
            std::this_thread::sleep_for(kProbeInterval);
        }
        probeDone = true;
    });

    std::vector<Sent> sent(datagrams);
    std::atomic<std::size_t> sentCount{0};
    std::atomic<bool> sendFailed{false};
    const KernelDrops dropsBefore = KernelDrops::now();
    QElapsedTimer clock;
    clock.start();
    std::thread sender([&] {
        std::uint64_t state = 0x5EED0000 + datagrams + (largest ? 1 : 0);
        std::uint64_t cost = 0;
        QByteArray bytes;
        bytes.reserve(static_cast<qsizetype>(kLargest));
        for (std::size_t i = 0; i < datagrams && !sendFailed; ++i) {
            Sent& d = sent[i];
            d.seed = mix(state);
            d.size = static_cast<std::uint32_t>(largest ? kLargest : mix(state) % (kLargest + 1));
            d.sender = static_cast<std::uint8_t>(mix(state) % kSenders);
            fill(bytes, d, largest);
            // Wait while this datagram would take the buffer past the limit, unless it is empty.
            for (std::uint64_t inFlight = cost - consumedCost.load();
                 inFlight > 0 && inFlight + bufferCost(d.size) > inFlightLimit && !sendFailed;
                 inFlight = cost - consumedCost.load())
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            cost += bufferCost(d.size);
            const Peer& from = *senders[d.sender];
            const QString to = d.sender + 1 == kSenders ? QStringLiteral("::1") : QStringLiteral("127.0.0.1");
            // A full send buffer clears within a moment; one that stays full is a failure.
            for (int tries = 0; !sendFailed && !from.sendTo(to, 1002, bytes); ++tries) {
                sendFailed = tries == 1000;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            sentCount = i + 1;
        }
    });

    // The window's thread runs its own event loop, as the program does, until every datagram
    // the kernel kept is in, or nothing has come for a long while.
    QEventLoop loop;
    QTimer watch;
    std::size_t lastConsumed = 0;
    QElapsedTimer quiet;
    quiet.start();
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        const std::size_t now = consumed.load();
        if (now != lastConsumed) {
            lastConsumed = now;
            quiet.restart();
        }
        const KernelDrops lost = KernelDrops::now() - dropsBefore;
        const bool allSent = sentCount.load() == datagrams || sendFailed;
        if ((allSent && now + lost.inErrors >= sentCount.load()) || quiet.elapsed() > 30000)
            loop.quit();
    });
    watch.start(50);
    loop.exec();
    const double seconds = static_cast<double>(clock.elapsed()) / 1000;
    flooding = false;
    sender.join();
    // The probe may be waiting for its last event: serve it until the probe has finished.
    while (!probeDone)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    probe.join();
    const KernelDrops lost = KernelDrops::now() - dropsBefore;
    QVERIFY2(!sendFailed, "a sender could not send");

    // Every line must come from a sender, and each sender's lines must be its datagrams in the
    // order sent, skipping only those the kernel dropped.
    QStringList prefixes;
    for (int s = 0; s < kSenders; ++s)
        prefixes << prefixOf(*senders[static_cast<std::size_t>(s)], s + 1 == kSenders);
    std::vector<std::vector<std::size_t>> bySender(kSenders);
    for (std::size_t i = 0; i < datagrams; ++i)
        bySender[sent[i].sender].push_back(i);
    std::vector<std::size_t> next(kSenders, 0);
    std::size_t missing = 0;
    std::uint64_t payloadBytes = 0;
    QByteArray bytes;
    for (qsizetype row = 0; row < list->count(); ++row) {
        const QString line = list->line(row);
        int s = 0;
        while (s < kSenders && !line.startsWith(prefixes[s]))
            ++s;
        QVERIFY2(s < kSenders, qPrintable(QStringLiteral("line %1 is from no sender: %2").arg(row).arg(line.left(80))));
        const QStringView text = QStringView(line).mid(prefixes[s].size());
        auto& order = bySender[static_cast<std::size_t>(s)];
        bool matched = false;
        while (!matched && next[s] < order.size()) {
            fill(bytes, sent[order[next[s]++]], largest);
            matched = text == wrenlow::test::referenceDecoded(bytes);
            missing += matched ? 0 : 1;
            payloadBytes += matched ? static_cast<std::uint64_t>(bytes.size()) : 0;
        }
        QVERIFY2(matched,
                 qPrintable(QStringLiteral("line %1 is no datagram its sender sent, or out of order").arg(row)));
    }
    for (int s = 0; s < kSenders; ++s)
        missing += bySender[s].size() - next[s];

    const std::size_t listed = static_cast<std::size_t>(list->count());
    const std::size_t memory = list->memoryBytes();
    const std::size_t indexBytes =
        (listed + kIndexBlockLines - 1) / kIndexBlockLines * kIndexBlockLines * kIndexBytesPerLine;
    const std::size_t budget = wrenlow::LineStore::kDefaultRamBudget;
    const std::size_t peak = statusBytes("VmHWM");
    const std::size_t growth = peak > residentBefore ? peak - residentBefore : 0;
    qInfo("soak: datagrams=%zu payload_mib=%.1f seconds=%.1f delivered=%zu kernel_lost=%llu rcvbuf_errors=%llu "
          "receive_buffer_kib=%d worst_event_delay_ms=%lld probes=%zu list_memory_mib=%.1f rss_before_mib=%.1f "
          "rss_peak_mib=%.1f rss_growth_mib=%.1f",
          datagrams, static_cast<double>(payloadBytes) / (1 << 20), seconds, listed,
          static_cast<unsigned long long>(lost.inErrors), static_cast<unsigned long long>(lost.rcvbufErrors),
          receiveBuffer / 1024, static_cast<long long>(worstDelayMs), probes, static_cast<double>(memory) / (1 << 20),
          static_cast<double>(residentBefore) / (1 << 20), static_cast<double>(peak) / (1 << 20),
          static_cast<double>(growth) / (1 << 20));

    QCOMPARE(static_cast<std::uint64_t>(missing), static_cast<std::uint64_t>(lost.inErrors));
    QCOMPARE(lost.inErrors, std::uint64_t(0));
    QCOMPARE(listed, consumed.load());
    QVERIFY2(memory <= budget + indexBytes + kWorkingBytes,
             qPrintable(QStringLiteral("the list holds %1 bytes").arg(memory)));
    if (!wrenlow::test::instrumented()) {
        QVERIFY2(growth <= budget + indexBytes + kWorkingBytes,
                 qPrintable(QStringLiteral("the process grew by %1 MiB").arg(growth >> 20)));
        QVERIFY2(worstDelayMs < kStallMs, qPrintable(QStringLiteral("a posted event waited %1 ms").arg(worstDelayMs)));
    }
}

WRENLOW_TEST_MAIN(TestSoak)
#include "tst_soak.moc"
