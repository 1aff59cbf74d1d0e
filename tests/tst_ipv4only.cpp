// SPDX-License-Identifier: MIT
// The socket on a machine without IPv6, where the kernel refuses every IPv6 socket as one booted
// with ipv6.disable=1 does: real UDP over IPv4 in the test's own network namespace.
#include "Failure.h"
#include "LocalStation.h"
#include "Peer.h"
#include "PrivateNetwork.h"
#include "TestMain.h"

#include <QTest>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>

using wrenlow::Failure;
using wrenlow::test::LocalStation;
using wrenlow::test::Peer;

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArch = 0;
#endif

// From here on, socket(AF_INET6, ...) fails with EAFNOSUPPORT in every thread of the process
// and in whatever it starts.
bool refuseIPv6Sockets(QString& why)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) != 0) {
        why = QStringLiteral("cannot install the filter: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

class TestIPv4Only : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sendsAndReceivesOverIPv4_data();
    void sendsAndReceivesOverIPv4();
    void namesOnlyIPv6ReachesAreRefused_data();
    void namesOnlyIPv6ReachesAreRefused();
    void refusesIPv6Literals();
};

void TestIPv4Only::initTestCase()
{
    if (kArch == 0)
        QSKIP("no seccomp architecture constant for this processor");
    QString why;
    QVERIFY2(wrenlow::test::addHostNames("::1 only6.test\n::1 both.test\n127.0.0.1 both.test\n", why), qPrintable(why));
    QVERIFY2(refuseIPv6Sockets(why), qPrintable(why));
    const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    const int error = errno;
    QCOMPARE(fd, -1);
    QCOMPARE(error, EAFNOSUPPORT);
}

// The socket falls back to IPv4 alone and still converses; a name with addresses of both
// families goes by its IPv4 one.
void TestIPv4Only::sendsAndReceivesOverIPv4_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("address") << QStringLiteral("127.0.0.1");
    QTest::newRow("name with both families, IPv6 first") << QStringLiteral("both.test");
    QTest::newRow("localhost") << QStringLiteral("localhost");
}

void TestIPv4Only::sendsAndReceivesOverIPv4()
{
    QFETCH(QString, host);
    Peer station(1001);
    QVERIFY(station.ok());
    LocalStation local;
    const std::optional<Failure> refused = local.send(host, QStringLiteral("over IPv4"));
    QVERIFY2(!refused, qPrintable(refused ? refused->description() : QString()));
    const auto datagram = station.receive();
    QVERIFY2(datagram.has_value(),
             qPrintable(local.errors.empty() ? QStringLiteral("nothing arrived") : local.errors.front().description));
    QCOMPARE(datagram->bytes, QByteArray("over IPv4"));
    QCOMPARE(datagram->fromAddress, QStringLiteral("127.0.0.1"));
    QCOMPARE(datagram->fromPort, std::uint16_t(1002));

    QVERIFY(station.sendTo(QStringLiteral("127.0.0.1"), 1002, "answer"));
    QTRY_COMPARE_WITH_TIMEOUT(local.received.size(), std::size_t(1), 10000);
    QCOMPARE(local.received[0], QStringLiteral("127.0.0.1[1001]answer"));
    QVERIFY(local.errors.empty());
}

// A name whose every address is IPv6 cannot be reached from an IPv4 socket: the Error event
// says so, with the number of a lookup that found no address of a usable family.
void TestIPv4Only::namesOnlyIPv6ReachesAreRefused_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("name of ::1 alone") << QStringLiteral("only6.test");
    QTest::newRow("the machine's own IPv6 name") << QStringLiteral("ip6-localhost");
}

void TestIPv4Only::namesOnlyIPv6ReachesAreRefused()
{
    QFETCH(QString, host);
    LocalStation local;
    const std::optional<Failure> refused = local.send(host, QStringLiteral("nowhere"));
    QVERIFY2(!refused, qPrintable(refused ? refused->description() : QString()));
    QTRY_COMPARE_WITH_TIMEOUT(local.errors.size(), std::size_t(1), 10000);
    QCOMPARE(local.errors[0].description,
             QStringLiteral("Cannot send to \"%1\": it has no address this machine can reach").arg(host));
    // EAI_ADDRFAMILY's number: 20,000 and the code made positive.
    QCOMPARE(local.errors[0].scode, 20009);
    QCOMPARE(local.errors[0].number, std::int16_t(20009));
    // Sent again, the name is looked up again, and told again: nothing was kept of it.
    QVERIFY(!local.send(host, QStringLiteral("again")));
    QTRY_COMPARE_WITH_TIMEOUT(local.errors.size(), std::size_t(2), 10000);
    QCOMPARE(local.errors[1].description, local.errors[0].description);
}

void TestIPv4Only::refusesIPv6Literals()
{
    Peer station(1001);
    LocalStation local;
    const std::optional<Failure> refused = local.send(QStringLiteral("::1"), QStringLiteral("x"));
    QVERIFY(refused.has_value());
    QCOMPARE(refused->description(), QStringLiteral("Cannot send to ::1[1001]: %1").arg(systemWords(EAFNOSUPPORT)));
    QCOMPARE(refused->number(), EAFNOSUPPORT);
    QVERIFY(station.staysQuiet());
    QVERIFY(local.errors.empty());
}

WRENLOW_TEST_MAIN(TestIPv4Only)
#include "tst_ipv4only.moc"
