// SPDX-License-Identifier: MIT
// An error report that meets a full receive buffer: the kernel cannot queue it, yet leaves its
// error pending, so poll says POLLERR with nothing on the error queue. Receiving must go on at
// once, with every datagram the buffer held, and the socket's threads must fall idle after.
#include "DatagramSocket.h"
#include "Peer.h"
#include "PosixEngine.h"
#include "TestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

using wrenlow::DatagramSocket;
using wrenlow::test::Peer;

namespace {

constexpr int kTimeoutMs = 20000;
constexpr char kChildJob[] = "WRENLOW_PENDING_ERROR_CHILD";
// Nobody listens there, so a datagram to it from port 1002 draws a port-unreachable report.
constexpr std::uint16_t kClosedPort = 9;
// Longer than the reader waits before it makes its memory ready, and than that takes.
constexpr int kWarmingMs = 2000;
// An idle second costs the reader and the owner a handful of wake-ups at most; a loop of wake-
// ups between them costs thousands.
constexpr int kIdleWakeUps = 20;
// More than the reader's batches hold: 8 of 64.
constexpr int kReaderHolds = 3000;

// The real engine with the smallest receive buffer the kernel allows, so that a few datagrams
// fill it.
class SmallBufferEngine : public wrenlow::PosixEngine {
public:
    std::atomic<int> socketFd{-1};

    int open(int& fd, bool& dualStack) override
    {
        const int error = PosixEngine::open(fd, dualStack);
        if (error == 0) {
            const int smallest = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
            socketFd = fd;
        }
        return error;
    }
};

std::uint32_t meminfo(int fd, int which)
{
    std::uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0)
        return 0;
    return info[which];
}

// Sums voluntary context switches of this process's threads other than the calling one: each
// is a wait that ended.
long otherThreadsWakeUps()
{
    long sum = 0;
    const QString self = QString::number(::gettid());
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        if (task == self)
            continue;
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(task));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                sum += line.mid(static_cast<qsizetype>(std::strlen("voluntary_ctxt_switches:"))).trimmed().toLong();
    }
    return sum;
}

// A UDP datagram that claims to come from 127.0.0.1:1002, to a port nobody listens on: the
// kernel answers it with a real port-unreachable report, about a datagram the socket on 1002
// never sent.
bool drawReport()
{
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return false;
    std::uint8_t udp[8 + 4] = {0x03, 0xea, 0, kClosedPort, 0, 12, 0, 0, 'p', 'i', 'n', 'g'};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool sent = ::sendto(fd, udp, sizeof udp, 0, reinterpret_cast<sockaddr*>(&to), sizeof to)
        == static_cast<ssize_t>(sizeof udp);
    ::close(fd);
    return sent;
}

// The socket on 1002 and what it delivered.
struct Receiver {
    DatagramSocket socket;
    long received = 0;
    QStringList errors;

    explicit Receiver(std::shared_ptr<wrenlow::DatagramEngine> engine) : socket(std::move(engine))
    {
        QObject::connect(&socket, &DatagramSocket::DataArrival, &socket, [this](std::int32_t) {
            QString text;
            socket.GetData(text);
            ++received;
        });
        QObject::connect(&socket, &DatagramSocket::Error, &socket,
                         [this](std::int16_t, QString& description, std::int32_t, const QString&, const QString&,
                                std::int32_t, bool& cancel) {
                             errors << description;
                             cancel = true;
                         });
        socket.Bind(QStringLiteral("1002"));
    }

    // Wake-ups of the owner: each time the reader's word made the socket look.
    long ownerWakeUps = 0;

    void countOwnerWakeUps()
    {
        for (QSocketNotifier* n : socket.findChildren<QSocketNotifier*>())
            QObject::connect(n, &QSocketNotifier::activated, &socket, [this] { ++ownerWakeUps; });
    }
};

// The spawned copy: a socket on 1002 that says on standard output how many datagrams it has
// received, whenever that changes.
int receiveAsChild(const char*, int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Receiver receiver(wrenlow::makePosixEngine());
    if (receiver.socket.State() != 1) {
        std::printf("unbound\n");
        return 1;
    }
    std::printf("bound\n");
    std::fflush(stdout);
    long printed = -1;
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, &app, [&] {
        if (receiver.received == printed)
            return;
        printed = receiver.received;
        std::printf("received %ld\n", printed);
        std::fflush(stdout);
    });
    progress.start(20);
    return QCoreApplication::exec();
}

// Every thread of `pid` has stopped: a thread the signal has not reached yet may still be
// woken by the first datagram.
bool allStopped(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList ids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& id : ids) {
        QFile stat(tasks + u'/' + id + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const qsizetype after = line.lastIndexOf(')');
        const QByteArray state = after < 0 ? QByteArray() : line.mid(after + 2, 1);
        if (state != "t" && state != "T")
            return false;
    }
    return !ids.isEmpty();
}

// The drops the kernel counts for the socket bound to 1002, from the namespace's table.
long dropsOnPort1002()
{
    for (const char* table : {"/proc/net/udp6", "/proc/net/udp"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 12 && fields[1].endsWith(":03EA"))
                return fields.last().toLong();
        }
    }
    return -1;
}

} // namespace

class TestPendingError : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reportIntoAFullBufferKeepsReceiving();
    void stoppedWindowResumesAfterReports();
};

// The smallest buffer, the reader's batches all waiting for the owner, and a refused send of
// the socket's own whose report finds no room: a real report from this namespace's kernel.
void TestPendingError::reportIntoAFullBufferKeepsReceiving()
{
    auto engine = std::make_shared<SmallBufferEngine>();
    Receiver receiver(engine);
    QCOMPARE(receiver.socket.State(), std::int16_t(1));
    const int fd = engine->socketFd;
    receiver.countOwnerWakeUps();
    Peer sender;
    QVERIFY(sender.ok());
    // The owner serves no events meanwhile: the reader fills every batch it may make, then
    // stops, and the kernel's buffer fills and drops the rest.
    long sent = 0;
    const auto flood = [&](int count) {
        for (int i = 0; i < count; ++i)
            if (sender.sendTo(QStringLiteral("127.0.0.1"), 1002, QByteArray("datagram ") + QByteArray::number(sent)))
                ++sent;
    };
    flood(kReaderHolds);
    // The reader has stopped, and the buffer is full, once two rounds a while apart are dropped
    // whole: a reader still at work, however slowly on a busy machine, would let some in.
    constexpr int kRound = 20;
    int wholeRounds = 0;
    for (int round = 0; round < 100 && wholeRounds < 2; ++round) {
        QTest::qSleep(100);
        const std::uint32_t before = meminfo(fd, SK_MEMINFO_DROPS);
        flood(kRound);
        wholeRounds = meminfo(fd, SK_MEMINFO_DROPS) - before == kRound ? wholeRounds + 1 : 0;
    }
    QVERIFY2(wholeRounds == 2, "the reader never stopped, or the receive buffer never filled");
    receiver.socket.setRemotePort(kClosedPort);
    receiver.socket.setRemoteHost(QStringLiteral("127.0.0.1"));
    receiver.socket.SendData(QStringLiteral("refused"));
    pollfd state{fd, POLLIN, 0};
    for (int i = 0; i < 1000 && (state.revents & POLLERR) == 0; ++i) {
        state.revents = 0;
        ::poll(&state, 1, 10);
    }
    QVERIFY2((state.revents & POLLERR) != 0, "the refused send left no error pending");
    // The reader is stopped, so this read races with nothing: the report must not be queued.
    char quote[64];
    QVERIFY2(::recv(fd, quote, sizeof quote, MSG_ERRQUEUE | MSG_DONTWAIT) < 0 && errno == EAGAIN,
             "the report found room in the buffer");
    const long dropped = meminfo(fd, SK_MEMINFO_DROPS);
    QTRY_COMPARE_WITH_TIMEOUT(receiver.received, sent - dropped, kTimeoutMs);
    QCOMPARE(meminfo(fd, SK_MEMINFO_DROPS), static_cast<std::uint32_t>(dropped));
    QCOMPARE(receiver.socket.ignoredReports(), std::uint64_t(1));
    // Later datagrams come as ever.
    QVERIFY(sender.sendTo(QStringLiteral("127.0.0.1"), 1002, "after"));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.received, sent - dropped + 1, kTimeoutMs);
    // And then the threads rest.
    QTest::qWait(kWarmingMs);
    const long readerBefore = otherThreadsWakeUps();
    const long ownerBefore = receiver.ownerWakeUps;
    QTest::qWait(1000);
    const long reader = otherThreadsWakeUps() - readerBefore;
    const long owner = receiver.ownerWakeUps - ownerBefore;
    QVERIFY2(reader <= kIdleWakeUps, qPrintable(QStringLiteral("the socket's threads woke %1 times in an idle second").arg(reader)));
    QVERIFY2(owner <= kIdleWakeUps, qPrintable(QStringLiteral("the owner woke %1 times in an idle second").arg(owner)));
}

// As a user meets it: the receiving program stopped while a flood fills its buffer, reports
// meanwhile, and then it goes on. Every datagram the buffer held is listed, and so is a later one.
void TestPendingError::stoppedWindowResumesAfterReports()
{
    constexpr int kFlood = 60000;
    constexpr int kReports = 3;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildJob), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY2(child.waitForStarted(kTimeoutMs), qPrintable(child.errorString()));
    const auto stop = qScopeGuard([&] {
        ::kill(static_cast<pid_t>(child.processId()), SIGCONT);
        child.kill();
        child.waitForFinished(kTimeoutMs);
    });
    long received = -1;
    bool bound = false;
    const auto readProgress = [&] {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line == "bound")
                bound = true;
            else if (line.startsWith("received "))
                received = line.mid(9).toLong();
        }
    };
    QTRY_VERIFY_WITH_TIMEOUT((readProgress(), bound), kTimeoutMs);
    // Idle long enough to have made its memory ready: the reader then waits for the socket alone.
    QTest::qWait(kWarmingMs);
    Peer sender;
    QVERIFY(sender.ok());
    QCOMPARE(::kill(static_cast<pid_t>(child.processId()), SIGSTOP), 0);
    QTRY_VERIFY_WITH_TIMEOUT(allStopped(child.processId()), kTimeoutMs);
    long sent = 0;
    for (int i = 0; i < kFlood; ++i)
        if (sender.sendTo(QStringLiteral("127.0.0.1"), 1002, "flood!"))
            ++sent;
    const long dropped = dropsOnPort1002();
    QVERIFY2(dropped > 0, "the flood did not fill the receive buffer");
    for (int i = 0; i < kReports; ++i)
        QVERIFY(drawReport());
    QCOMPARE(::kill(static_cast<pid_t>(child.processId()), SIGCONT), 0);
    QTRY_COMPARE_WITH_TIMEOUT((readProgress(), received), sent - dropped, kTimeoutMs);
    QVERIFY(sender.sendTo(QStringLiteral("127.0.0.1"), 1002, "later!"));
    QTRY_COMPARE_WITH_TIMEOUT((readProgress(), received), sent - dropped + 1, kTimeoutMs);
}

WRENLOW_TEST_MAIN_WITH_CHILD(TestPendingError, kChildJob, receiveAsChild)
#include "tst_pendingerror.moc"
