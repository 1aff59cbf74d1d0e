// SPDX-License-Identifier: MIT
// Which host texts the socket sends to, on real UDP sockets in the test's own network namespace.
#include "Failure.h"
#include "LocalStation.h"
#include "Peer.h"
#include "PrivateNetwork.h"
#include "TestMain.h"

#include <QTest>

#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

using wrenlow::Failure;
using wrenlow::test::Host;
using wrenlow::test::LocalStation;
using wrenlow::test::Peer;

class TestHostForms : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void refusesNumbersThatReadAsAnotherAddress_data();
    void refusesNumbersThatReadAsAnotherAddress();
    void refusesWhatIsNoHost_data();
    void refusesWhatIsNoHost();
    void sendsToAddressesAndNamesWithDigits_data();
    void sendsToAddressesAndNamesWithDigits();
    void reportsKeepTheZone_data();
    void reportsKeepTheZone();
    void receivedLinesKeepTheZone_data();
    void receivedLinesKeepTheZone();
};

void TestHostForms::initTestCase()
{
    // Names that look like numbers in part; each is a real name here.
    QString why;
    QVERIFY2(wrenlow::test::addHostNames("127.0.0.1 host1.test 1e100.test 0x7f.test 127.0.0.1.test 10.77.0.test "
                                         "0xdead.beef.test 2130706433.test\n",
                                         why),
             qPrintable(why));
}

// Each of these the C library reads as an address by the old rules, or hands to DNS as a name
// made of numbers. Most read as 127.0.0.1, where the station listens: a send that slipped
// through would arrive.
void TestHostForms::refusesNumbersThatReadAsAnotherAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("octal part") << QStringLiteral("0177.0.0.1");
    QTest::newRow("octal, far away") << QStringLiteral("0300.0.2.20");
    QTest::newRow("one leading zero") << QStringLiteral("127.0.0.01");
    QTest::newRow("zero-padded") << QStringLiteral("127.000.000.001");
    QTest::newRow("zero-padded, read as octal") << QStringLiteral("192.000.002.020");
    QTest::newRow("three parts") << QStringLiteral("127.0.1");
    QTest::newRow("three parts, far away") << QStringLiteral("10.77.0");
    QTest::newRow("two parts") << QStringLiteral("127.1");
    QTest::newRow("one number") << QStringLiteral("2130706433");
    QTest::newRow("one number, the largest") << QStringLiteral("4294967295");
    QTest::newRow("one number past 32 bits") << QStringLiteral("99999999999999999999");
    QTest::newRow("zero alone") << QStringLiteral("0");
    QTest::newRow("hex parts") << QStringLiteral("0x7f.1");
    QTest::newRow("hex in four parts") << QStringLiteral("0X7F.0.0.0x1");
    QTest::newRow("hex number") << QStringLiteral("0x7f000001");
    QTest::newRow("five parts") << QStringLiteral("127.0.0.1.5");
    QTest::newRow("part past 255") << QStringLiteral("127.0.0.256");
    QTest::newRow("dot at the end") << QStringLiteral("127.0.0.1.");
    QTest::newRow("dot at the start") << QStringLiteral(".127.0.0.1");
    QTest::newRow("empty part") << QStringLiteral("127..0.1");
}

void TestHostForms::refusesNumbersThatReadAsAnotherAddress()
{
    QFETCH(QString, host);
    Peer station(1001);
    QVERIFY(station.ok());
    LocalStation local;
    const std::optional<Failure> refused = local.send(host, QStringLiteral("x"));
    QVERIFY2(refused.has_value(), "the send should have been refused");
    QCOMPARE(refused->description(),
             QStringLiteral("Cannot send to \"%1\": it is not an IPv4 address written as four numbers from 0 to 255 "
                            "without leading zeros")
                 .arg(host));
    QCOMPARE(refused->number(), EINVAL);
    QVERIFY(station.staysQuiet());
    QVERIFY(local.errors.empty());
}

// Texts that hold a port, a URL or a zone that names nothing besides the host: a lookup could
// only end in "the name does not resolve". Each is refused at once, saying what to type instead.
void TestHostForms::refusesWhatIsNoHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("number");
    const auto inHost = [](const QString& host, const QString& instead) {
        return QStringLiteral("Cannot send to \"%1\": the port goes in Remote port, not in the host; %2").arg(host, instead);
    };
    const auto url = [](const QString& host, const QString& instead) {
        return QStringLiteral("Cannot send to \"%1\": this is a URL, not a host; %2").arg(host, instead);
    };
    const auto brackets = [](const QString& host, const QString& instead) {
        return QStringLiteral("Cannot send to \"%1\": brackets hold only IPv6 addresses; %2").arg(host, instead);
    };
    const auto type = [](const QString& host, const QString& remotePort = QString()) {
        return QStringLiteral("type \"%1\" in Remote host").arg(host)
            + (remotePort.isEmpty() ? QString() : QStringLiteral(" and \"%1\" in Remote port").arg(remotePort));
    };
    // The private namespace has loopback alone.
    const auto noInterface = [](const QString& host, const QString& zone) {
        return QStringLiteral("Cannot send to \"%1\": this machine has no interface \"%2\"; after the %, type one "
                              "it has: lo")
            .arg(host, zone);
    };
    const int invalid = EINVAL;
    QTest::newRow("IPv4 address and port") << QStringLiteral("127.0.0.1:1003")
                                           << inHost(QStringLiteral("127.0.0.1:1003"), type(QStringLiteral("127.0.0.1"), QStringLiteral("1003")))
                                           << invalid;
    QTest::newRow("name and port") << QStringLiteral("host1.test:1003")
                                   << inHost(QStringLiteral("host1.test:1003"), type(QStringLiteral("host1.test"), QStringLiteral("1003")))
                                   << invalid;
    QTest::newRow("IPv6 address in brackets and port")
        << QStringLiteral("[::1]:1003") << inHost(QStringLiteral("[::1]:1003"), type(QStringLiteral("::1"), QStringLiteral("1003")))
        << invalid;
    QTest::newRow("IPv4 address in brackets and port")
        << QStringLiteral("[127.0.0.1]:1003")
        << inHost(QStringLiteral("[127.0.0.1]:1003"), type(QStringLiteral("127.0.0.1"), QStringLiteral("1003"))) << invalid;
    QTest::newRow("IPv4 address in brackets")
        << QStringLiteral("[127.0.0.1]") << brackets(QStringLiteral("[127.0.0.1]"), type(QStringLiteral("127.0.0.1")))
        << invalid;
    QTest::newRow("name in brackets") << QStringLiteral("[host1.test]")
                                      << brackets(QStringLiteral("[host1.test]"), type(QStringLiteral("host1.test")))
                                      << invalid;
    QTest::newRow("URL") << QStringLiteral("http://127.0.0.1/")
                         << url(QStringLiteral("http://127.0.0.1/"), type(QStringLiteral("127.0.0.1"))) << invalid;
    QTest::newRow("URL with a port, a path and a query")
        << QStringLiteral("http://127.0.0.1:1003/a/b?c=d")
        << url(QStringLiteral("http://127.0.0.1:1003/a/b?c=d"), type(QStringLiteral("127.0.0.1"), QStringLiteral("1003")))
        << invalid;
    QTest::newRow("URL of an IPv6 address and port")
        << QStringLiteral("udp://[::1]:1003")
        << url(QStringLiteral("udp://[::1]:1003"), type(QStringLiteral("::1"), QStringLiteral("1003"))) << invalid;
    QTest::newRow("URL with a user") << QStringLiteral("ftp://me@host1.test")
                                     << url(QStringLiteral("ftp://me@host1.test"), type(QStringLiteral("host1.test")))
                                     << invalid;
    QTest::newRow("URL with no host") << QStringLiteral("file:///tmp/x")
                                      << url(QStringLiteral("file:///tmp/x"), QStringLiteral("type the host alone in Remote host"))
                                      << invalid;
    QTest::newRow("zone that names no interface")
        << QStringLiteral("fe80::1%nosuchif") << noInterface(QStringLiteral("fe80::1%nosuchif"), QStringLiteral("nosuchif"))
        << int(ENODEV);
    QTest::newRow("zone that names no interface, in brackets")
        << QStringLiteral("[fe80::1%nosuchif]")
        << noInterface(QStringLiteral("[fe80::1%nosuchif]"), QStringLiteral("nosuchif")) << int(ENODEV);
    // The C library takes any number as a zone, and the kernel's words would speak of no route.
    // Interface 1 is loopback; none has the number 999.
    QTest::newRow("zone by a number that names no interface")
        << QStringLiteral("fe80::1%999") << noInterface(QStringLiteral("fe80::1%999"), QStringLiteral("999"))
        << int(ENODEV);
    QTest::newRow("zone by a number past 32 bits")
        << QStringLiteral("fe80::1%99999999999") << noInterface(QStringLiteral("fe80::1%99999999999"), QStringLiteral("99999999999"))
        << int(ENODEV);
    QTest::newRow("zone longer than any interface name")
        << QStringLiteral("fe80::1%abcdefghijklmnopq")
        << noInterface(QStringLiteral("fe80::1%abcdefghijklmnopq"), QStringLiteral("abcdefghijklmnopq")) << int(ENODEV);
}

void TestHostForms::refusesWhatIsNoHost()
{
    QFETCH(QString, host);
    QFETCH(QString, description);
    QFETCH(int, number);
    Peer station(1001);
    Peer portInTheHost(1003);
    QVERIFY(station.ok() && portInTheHost.ok());
    LocalStation local;
    const std::optional<Failure> refused = local.send(host, QStringLiteral("x"));
    QVERIFY2(refused.has_value(), "the send should have been refused");
    QCOMPARE(refused->description(), description);
    QCOMPARE(refused->number(), number);
    // Nothing went out, and no lookup came back to say the name does not resolve.
    QVERIFY(station.staysQuiet());
    QVERIFY(portInTheHost.staysQuiet(50));
    QVERIFY2(local.errors.empty(), qPrintable(local.errors.empty() ? QString() : local.errors[0].description));
}

void TestHostForms::sendsToAddressesAndNamesWithDigits_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("four decimal numbers") << QStringLiteral("127.0.0.1");
    QTest::newRow("name with a digit") << QStringLiteral("host1.test");
    QTest::newRow("name that starts with digits") << QStringLiteral("1e100.test");
    QTest::newRow("name that starts like hex") << QStringLiteral("0x7f.test");
    QTest::newRow("name whose labels are hex") << QStringLiteral("0xdead.beef.test");
    QTest::newRow("name that starts with an address") << QStringLiteral("127.0.0.1.test");
    QTest::newRow("name that starts with three parts") << QStringLiteral("10.77.0.test");
    QTest::newRow("name that starts with one number") << QStringLiteral("2130706433.test");
}

void TestHostForms::sendsToAddressesAndNamesWithDigits()
{
    QFETCH(QString, host);
    Peer station(1001);
    QVERIFY(station.ok());
    LocalStation local;
    const std::optional<Failure> refused = local.send(host, QStringLiteral("arrives"));
    QVERIFY2(!refused.has_value(), qPrintable(refused ? refused->description() : QString()));
    const auto datagram = station.receive();
    QVERIFY2(datagram.has_value(),
             qPrintable(local.errors.empty() ? QStringLiteral("nothing arrived") : local.errors[0].description));
    QCOMPARE(datagram->bytes, QByteArray("arrives"));
    QCOMPARE(datagram->fromPort, std::uint16_t(1002));
    QVERIFY(local.errors.empty());
}

// A link-local address names a host only with its zone: the words about a datagram sent there
// keep it, whether the host was typed bare or in brackets.
void TestHostForms::reportsKeepTheZone_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("bracketed");
    QTest::addColumn<bool>("zoneNumber");  // the zone typed as the interface's number
    QTest::addColumn<QString>("report");   // %1: the destination's words, %2: this side's interface
    QTest::addColumn<bool>("nobodyThere"); // give up on the neighbour after one short solicitation
    const QString refused = QStringLiteral("Nobody receives at %1: the datagram sent there was refused (ICMP port "
                                           "unreachable)");
    // The reporter is link-local too: its zone says which of this machine's links it is on.
    const QString lost = QStringLiteral("%1 cannot be reached: the datagram sent there was lost, reported by "
                                        "fe80::1%%2 (")
        + QString::fromLocal8Bit(std::strerror(EHOSTUNREACH)) + u')';
    QTest::newRow("nobody on the port") << QStringLiteral("fe80::2") << false << false << refused << false;
    QTest::newRow("nobody on the port, bracketed") << QStringLiteral("fe80::2") << true << false << refused << false;
    QTest::newRow("nobody at the address") << QStringLiteral("fe80::99") << false << false << lost << true;
    // A number names the interface as well; the words give its name, which says more.
    QTest::newRow("zone by number") << QStringLiteral("fe80::2") << false << true << refused << false;
}

void TestHostForms::reportsKeepTheZone()
{
    QFETCH(QString, address);
    QFETCH(bool, bracketed);
    QFETCH(bool, zoneNumber);
    QFETCH(QString, report);
    QFETCH(bool, nobodyThere);
    // This side fe80::1, the other host fe80::2, both usable at once; the other host reports
    // every refusal. Only where nobody answers is neighbour discovery cut to one short try:
    // a busy machine may let the other host's answer come later than that.
    Host other(QStringLiteral("10.9.0.1"), QStringLiteral("10.9.0.2"));
    QVERIFY2(other.ok(), qPrintable(other.error()));
    const QString near = other.localInterface();
    QVERIFY(wrenlow::test::runHere(QStringLiteral("ip addr add fe80::1/64 dev %1 nodad").arg(near)));
    if (nobodyThere)
        QVERIFY(
            wrenlow::test::runHere(QStringLiteral("echo 1 > /proc/sys/net/ipv6/neigh/%1/mcast_solicit && echo 100 > "
                                                  "/proc/sys/net/ipv6/neigh/%1/retrans_time_ms")
                                       .arg(near)));
    QVERIFY(
        other.run(QStringLiteral("ip addr add fe80::2/64 dev %1 nodad && echo 0 > /proc/sys/net/ipv6/icmp/ratelimit")
                      .arg(other.remoteInterface())));

    LocalStation local;
    local.socket.setRemotePort(1002);
    const QString zone = zoneNumber ? QString::number(::if_nametoindex(near.toLocal8Bit().constData())) : near;
    const QString typed = address + u'%' + zone;
    const std::optional<Failure> refused = local.send(bracketed ? u'[' + typed + u']' : typed, QStringLiteral("x"));
    QVERIFY2(!refused, qPrintable(refused ? refused->description() : QString()));
    QTRY_VERIFY_WITH_TIMEOUT(!local.errors.empty(), 10000);
    QCOMPARE(local.errors[0].description,
             QString(report).replace(QStringLiteral("%2"), near).arg(address + u'%' + near + QStringLiteral("[1002]")));
}

// Two links, the same link-local address at the far end of each: only the zone tells the senders
// apart. A received line shows it, and the host as the line shows it, typed back, reaches the
// sender and no one else.
void TestHostForms::receivedLinesKeepTheZone_data()
{
    QTest::addColumn<int>("sender");     // which link the datagram comes over
    QTest::addColumn<bool>("bracketed"); // the reply's host typed in brackets
    QTest::newRow("sender on the first link") << 0 << false;
    QTest::newRow("sender on the second link") << 1 << false;
    QTest::newRow("sender on the second link, typed back in brackets") << 1 << true;
}

void TestHostForms::receivedLinesKeepTheZone()
{
    QFETCH(int, sender);
    QFETCH(bool, bracketed);
    Host first(QStringLiteral("10.9.0.1"), QStringLiteral("10.9.0.2"));
    Host second(QStringLiteral("10.9.1.1"), QStringLiteral("10.9.1.2"));
    const Host* hosts[] = {&first, &second};
    std::unique_ptr<Peer> stations[2];
    for (int i = 0; i < 2; ++i) {
        const Host& host = *hosts[i];
        QVERIFY2(host.ok(), qPrintable(host.error()));
        QVERIFY(wrenlow::test::runHere(
            QStringLiteral("ip addr add fe80::1/64 dev %1 nodad").arg(host.localInterface())));
        QVERIFY(host.run(QStringLiteral("ip addr add fe80::2/64 dev %1 nodad").arg(host.remoteInterface())));
        const Host::Scope inside(host);
        stations[i] = std::make_unique<Peer>(1001, QStringLiteral("fe80::2%") + host.remoteInterface());
        QVERIFY(stations[i]->ok());
    }

    LocalStation local;
    QVERIFY(stations[sender]->sendTo(QStringLiteral("fe80::1"), 1002, "hello"));
    QTRY_VERIFY_WITH_TIMEOUT(!local.received.empty(), 10000);
    const QString shown = QStringLiteral("fe80::2%") + hosts[sender]->localInterface();
    QCOMPARE(local.received[0], shown + QStringLiteral("[1001]hello"));

    const std::optional<Failure> refused = local.send(bracketed ? u'[' + shown + u']' : shown, QStringLiteral("back"));
    QVERIFY2(!refused, qPrintable(refused ? refused->description() : QString()));
    const auto reply = stations[sender]->receive();
    QVERIFY2(reply.has_value(),
             qPrintable(local.errors.empty() ? QStringLiteral("nothing arrived") : local.errors[0].description));
    QCOMPARE(reply->bytes, QByteArray("back"));
    QCOMPARE(reply->fromPort, std::uint16_t(1002));
    QVERIFY(stations[1 - sender]->staysQuiet());
    QVERIFY(local.errors.empty());
}

WRENLOW_TEST_MAIN(TestHostForms)
#include "tst_hostforms.moc"
