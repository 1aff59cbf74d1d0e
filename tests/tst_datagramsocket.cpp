// SPDX-License-Identifier: MIT
// The socket component on real UDP sockets, in the test's own network namespace.
#include "DatagramSizes.h"
#include "DatagramSocket.h"
#include "FailureOf.h"
#include "Peer.h"
#include "PosixEngine.h"
#include "ReaderBatch.h"
#include "PrivateNetwork.h"
#include "ReceivedTexts.h"
#include "TestMain.h"
#include "Utf8Decoder.h"

#include <QApplication>
#include <QRegularExpression>
#include <QFile>
#include <QTimer>

#include <linux/capability.h>
#include <linux/securebits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

using wrenlow::DatagramSocket;
using wrenlow::kMaxPayloadIPv4;
using wrenlow::test::failureOf;
using wrenlow::test::Peer;

namespace {

// Forwards to the real engine but fails the calls a test names.
class FaultyEngine : public wrenlow::PosixEngine {
public:
    // Zero passes the call on to the real engine; any other value is handed back as the error, and
    // address is then left untouched.
    int localIPv4Error = 0;
    int localIPv4(QString& address) override
    {
        return localIPv4Error != 0 ? localIPv4Error : PosixEngine::localIPv4(address);
    }
};

// What the socket said of one datagram, taken down while its DataArrival handler runs. The sender
// has to be saved then, because RemoteHostIP() and RemotePort() speak of the latest datagram and
// change with the next. The announced size counts bytes, so it can differ from the text's length:
// a euro sign is three bytes but one character.
struct Received {
    QString text;
    QString host;
    std::int32_t port = 0;
    std::int32_t announced = 0;
};

// A socket bound to 1002 that records every datagram and error it reports.
struct Station {
    // The handlers below capture this Station's address, so it must stay where it was made. The
    // socket is a QObject, which already rules out copying.
    DatagramSocket socket;
    std::vector<Received> received;
    std::vector<QString> errors;
    // True while send() runs its setters and SendData(). A handler that finds it set was called
    // from within the call itself and not from the event loop.
    bool insideCall = false;
    // Latched: each handler ORs into it, so one event at the wrong moment stays visible until a
    // test checks it at its end.
    bool eventDuringCall = false;
    // Copied into the Error event's cancel argument. True keeps the socket from displaying the
    // error itself; showsErrorItselfUnlessCancelled() runs it both ways.
    bool cancelDisplay = true;

    Station()
    {
        QObject::connect(&socket, &DatagramSocket::DataArrival, &socket, [this](std::int32_t bytes) {
            eventDuringCall = eventDuringCall || insideCall;
            Received r;
            r.announced = bytes;
            // Reading here lets the socket announce the next datagram, since an announced one left
            // unread holds back those behind it. The sender is asked for after this read, so that
            // it belongs to the text just taken.
            socket.GetData(r.text);
            r.host = socket.RemoteHostIP();
            r.port = socket.RemotePort();
            received.push_back(r);
        });
        QObject::connect(&socket, &DatagramSocket::Error, &socket,
                         [this](std::int16_t, QString& description, std::int32_t, const QString&, const QString&,
                                std::int32_t, bool& cancel) {
                             eventDuringCall = eventDuringCall || insideCall;
                             errors.push_back(description);
                             cancel = cancelDisplay;
                         });
        // Port 1002 lies below 1024, so by default Linux asks for cap_net_bind_service. The tests
        // hold that right, and reportsMissingPermission() gives it up in a child to see the
        // refusal.
        socket.Bind(QStringLiteral("1002"));
    }

    // Sets the destination anew for each datagram, because receiving one replaces the remote port
    // with the sender's. Port and host must both be set before SendData(), which takes no
    // destination of its own.
    void send(const QString& host, std::int32_t port, const QString& text)
    {
        insideCall = true;
        socket.setRemotePort(port);
        socket.setRemoteHost(host);
        socket.SendData(text);
        insideCall = false;
    }
};

} // namespace

// QtTest runs these slots in the order they are declared, each once per row of its _data slot
// where it has one. They share the fixed ports 1001 and 1002, so a test must let go of its sockets
// before the next begins; keeping them as locals does that, also when a failed check returns
// early.
class TestDatagramSocket : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bindsEveryLocalAddress();
    void refusesBadPortTexts_data();
    void refusesBadPortTexts();
    void reportsPortInUse();
    void reportsMissingPermission();
    void tellsWhatKeepsTheCapability_data();
    void tellsWhatKeepsTheCapability();
    void remotePortRange_data();
    void remotePortRange();
    void remoteHostReadsBackAsSet();
    void sendsExactBytes_data();
    void sendsExactBytes();
    void reachesIPv6LiteralsBareAndBracketed_data();
    void reachesIPv6LiteralsBareAndBracketed();
    void takesBracketedZoneAsAnAddress();
    void refusesTooLongText();
    void refusesUnusableDestinations_data();
    void refusesUnusableDestinations();
    void receivesText_data();
    void receivesText();
    void replacesInvalidUtf8();
    void reportsIPv4SenderDotted();
    void eachDatagramNamesItsOwnSender();
    void reportsIPv6Sender();
    void icmpRefusalIsOneEventAndNextSendWorks();
    void earlierRefusalNeverFailsALaterSend();
    void unresolvableNameIsReportedByEvent();
    void literalsNeverWaitForNames();
    void burstArrivesWholeAndInOrder();
    void bigDatagramsArriveExactAndInOrder_data();
    void bigDatagramsArriveExactAndInOrder();
    void keptOnlyInTheKeeperHeldNow();
    void closesWhileDatagramsWaitUnread();
    void showsErrorItselfUnlessCancelled();
    void localAddressOnLoopbackOnly();
    void localAddressPrefersDefaultRoute();
    void localAddressFailureIsAFailure();
};

// One Bind() must serve both address families: a single socket object, on one port, hears an IPv4
// and an IPv6 sender. State() goes from 0 to 1 with it.
void TestDatagramSocket::bindsEveryLocalAddress()
{
    DatagramSocket socket;
    QCOMPARE(socket.State(), std::int16_t(0));
    socket.Bind(QStringLiteral("1002"));
    QCOMPARE(socket.State(), std::int16_t(1));
    Peer v4;
    Peer v6(0, QStringLiteral("::1"));
    // The socket announces no datagram while an announced one waits unread, so each is read
    // as it comes, whether the two arrive in one batch or two.
    QStringList received;
    QObject::connect(&socket, &DatagramSocket::DataArrival, &socket, [&] {
        QString text;
        socket.GetData(text);
        received << text;
    });
    QVERIFY(v4.sendTo(QStringLiteral("127.0.0.1"), 1002, "four"));
    QVERIFY(v6.sendTo(QStringLiteral("::1"), 1002, "six"));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 5000);
    // Which of the two senders is heard first is not what is tested. Sorting puts "four" before
    // "six" whichever came first.
    received.sort();
    QCOMPARE(received, (QStringList{QStringLiteral("four"), QStringLiteral("six")}));
}

void TestDatagramSocket::refusesBadPortTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("letters") << QStringLiteral("abc");
    QTest::newRow("zero") << QStringLiteral("0");
    // 65535 is the highest port. Cut to 16 bits, 65536 would become 0 and be taken for another
    // port.
    QTest::newRow("too big") << QStringLiteral("65536");
    // Twenty digits, more than 64 bits can hold, so a parser that wraps or stops at the overflow
    // shows itself here.
    QTest::newRow("far too big") << QStringLiteral("99999999999999999999");
    QTest::newRow("negative") << QStringLiteral("-1");
    // Number parsers such as strtol skip a leading blank, so accepting this text would be an easy
    // slip.
    QTest::newRow("leading blank") << QStringLiteral(" 1002");
    QTest::newRow("trailing letters") << QStringLiteral("1002x");
    // These are digits to Unicode, and QChar::digitValue() would read them as 1002. A port is to
    // be written in ASCII digits.
    QTest::newRow("arabic-indic digits") << QStringLiteral("\u0661\u0660\u0660\u0662");
}

// Each refusal has to quote the text as given, between quotation marks, so the empty text appears
// as a bare pair of them. It must also carry a nonzero number and leave the socket unbound.
void TestDatagramSocket::refusesBadPortTexts()
{
    QFETCH(QString, text);
    DatagramSocket socket;
    std::int32_t number = 0;
    const QString why = failureOf([&] { socket.Bind(text); }, &number);
    QVERIFY2(why.contains(u'"' + text + u'"'), qPrintable(why));
    QVERIFY(number != 0);
    QCOMPARE(socket.State(), std::int16_t(0));
}

// The other program holds the port for IPv4 alone, with IPv6 still free. Bind() must fail as a
// whole even so and leave State() at 0, not end up listening on one family.
void TestDatagramSocket::reportsPortInUse()
{
    Peer squatter(1002, QStringLiteral("0.0.0.0"));
    QVERIFY(squatter.ok());
    DatagramSocket socket;
    std::int32_t number = 0;
    const QString why = failureOf([&] { socket.Bind(QStringLiteral("1002")); }, &number);
    QVERIFY2(why.contains(QStringLiteral("1002")) && why.contains(QStringLiteral("another program")), qPrintable(why));
    QCOMPARE(number, EADDRINUSE);
    QCOMPARE(socket.State(), std::int16_t(0));
}

void TestDatagramSocket::reportsMissingPermission()
{
    // A child without capabilities is an ordinary user as far as low ports go.
    int result[2];
    // The child sends its findings through this pipe, because a QtTest check made in the forked
    // copy would not reach the parent's results.
    QVERIFY(::pipe(result) == 0);
    // Forked because capabilities given up cannot be had back: dropped in this process, they would
    // be missing from every later test that binds port 1002.
    const pid_t child = ::fork();
    if (child == 0) {
        // A pid of 0 means the calling thread.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of the call splits the capability sets into two 32-bit halves, hence two
        // elements. All zero clears the effective, permitted and inheritable sets alike.
        __user_cap_data_struct none[2] = {};
        if (::syscall(SYS_capset, &header, none) != 0)
            ::_exit(3);
        // Made after the capset call, since Linux keeps capabilities per thread: threads started
        // from here on inherit the empty sets.
        DatagramSocket socket;
        const QString why = failureOf([&] { socket.Bind(QStringLiteral("1002")); });
        const QByteArray bytes = why.toUtf8();
        // Had Bind() succeeded, the text would be empty and nothing written, and the parent's
        // checks for the words would fail.
        [[maybe_unused]] const ssize_t w = ::write(result[1], bytes.constData(), static_cast<size_t>(bytes.size()));
        ::_exit(0);
    }
    ::close(result[1]);
    QByteArray said;
    char buffer[512];
    // Read ends at end of file, which comes once no write end is open. That is why the parent
    // closes its own copy first; otherwise this loop would wait forever.
    for (ssize_t n; (n = ::read(result[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, n);
    ::close(result[0]);
    // Waiting comes after the pipe is drained, so a child with much to say cannot block on a full
    // pipe while the parent waits for it. Exit status 3 tells of a failed capset, 0 of a finished
    // attempt.
    int status = 0;
    ::waitpid(child, &status, 0);
    QCOMPARE(WEXITSTATUS(status), 0);
    const QString why = QString::fromUtf8(said);
    QVERIFY2(why.contains(QStringLiteral("permission denied")), qPrintable(why));
    QVERIFY2(why.contains(QStringLiteral("cap_net_bind_service")), qPrintable(why));
    QVERIFY2(why.contains(QStringLiteral("net.ipv4.ip_unprivileged_port_start")), qPrintable(why));
}

// The probe copied onto a fresh tmpfs, given cap_net_bind_service as setcap would, and run as a
// user whose root powers do not survive exec: what it says of binding port 1002.
QString bindFromOwnMount(bool noSuid, bool fileCapability, bool noNewPrivs)
{
    int output[2];
    if (::pipe(output) != 0)
        return QStringLiteral("no pipe");
    // All the setup happens in a child, because the mount namespace, the locked securebits,
    // no_new_privs and the dropped capabilities would otherwise stay with the test process.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(output[0]);
        // Sends the reason for a failed setup through the same pipe as the probe's own words, so
        // that the caller's check prints it. It ends the child with _exit, which runs none of the
        // exit handlers copied from the parent.
        auto fail = [&](const char* what) {
            const QByteArray why = QByteArray("setup failed: ") + what + ": " + std::strerror(errno);
            [[maybe_unused]] const ssize_t w = ::write(output[1], why.constData(), static_cast<size_t>(why.size()));
            ::_exit(1);
        };
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/wrenlow-mount-XXXXXX";
        // A new namespace starts with copies of the old mounts, which may still be shared with the
        // originals. Making them private comes before any mounting, so that the tmpfs below does
        // not spread back to the system.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail("a private mount namespace");
        // MS_NOSUID makes the kernel disregard file capabilities at exec as well as set-user-ID
        // bits, which is the case the "nosuid mount" row needs.
        if (::mkdtemp(dir) == nullptr || ::mount("wrenlow-test", dir, "tmpfs", noSuid ? MS_NOSUID : 0, "size=64m") != 0)
            fail("mounting a tmpfs");
        // Not const, because its buffer is also handed to execv as the first argument, which takes
        // a char*.
        QByteArray copy = QByteArray(dir) + "/bind_probe";
        if (!QFile::copy(QStringLiteral(WRENLOW_BIND_PROBE), QString::fromLocal8Bit(copy))
            || ::chmod(copy.constData(), 0755) != 0)
            fail("copying the probe");
        if (fileCapability) {
            // Built by hand to match what setcap stores for "+ep": the capability is set in the
            // permitted half, and the effective flag raises it at exec. CAP_NET_BIND_SERVICE is
            // number 10, below 32, so its bit, 1 << 10, belongs in data[0]. Writing the attribute
            // itself needs a capability, so it is done before they are dropped.
            vfs_cap_data caps{};
            caps.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
            caps.data[0].permitted = 1U << CAP_NET_BIND_SERVICE;
            if (::setxattr(copy.constData(), "security.capability", &caps, XATTR_CAPS_SZ_2, 0) != 0)
                fail("setting the file capability");
        }
        // Root in this namespace would get every capability back at exec.
        if (::prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED, 0, 0, 0) != 0)
            fail("giving up root's capabilities at exec");
        // With this flag, exec grants nothing from the file, so the probe runs without the right
        // although its file carries it. The flag cannot be cleared again and survives exec.
        if (noNewPrivs && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
            fail("no_new_privs");
        // An ordinary user: nothing held before exec, so only the file can grant the right.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[2] = {};
        // The last step before exec: mounting, setting the attribute and changing the securebits
        // all need capabilities that are gone after this.
        if (::syscall(SYS_capset, &header, none) != 0)
            fail("dropping capabilities");
        ::dup2(output[1], STDOUT_FILENO);
        // The probe's standard output now is the pipe, so whatever it prints reaches the parent's
        // read loop.
        char* const args[] = {copy.data(), nullptr};
        ::execv(copy.constData(), args);
        // execv returns only when it fails.
        fail("exec");
    }
    ::close(output[1]);
    QByteArray said;
    char buffer[1024];
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, n);
    ::close(output[0]);
    // Collects the child so that it does not stay as a zombie. The status is not judged: the
    // result is whatever was said on the pipe.
    int status = 0;
    ::waitpid(child, &status, 0);
    return QString::fromUtf8(said);
}

void TestDatagramSocket::tellsWhatKeepsTheCapability_data()
{
    QTest::addColumn<bool>("noSuid");
    QTest::addColumn<bool>("fileCapability");
    QTest::addColumn<bool>("noNewPrivs");
    QTest::addColumn<QString>("says");
    // The first row shows that the setup works at all: with nothing in the way, the file's
    // capability alone lets the probe bind.
    QTest::newRow("capability in effect") << false << true << false << QStringLiteral("bound");
    QTest::newRow("file without the capability")
        << false << false << false << QStringLiteral("sudo setcap cap_net_bind_service=+ep");
    // In this row and the next the file does carry the capability, and something else keeps it
    // from taking effect. The message has to name that cause.
    QTest::newRow("nosuid mount") << true << true << false << QStringLiteral("mounted nosuid");
    QTest::newRow("no_new_privs") << false << true << true << QStringLiteral("no_new_privs");
}

void TestDatagramSocket::tellsWhatKeepsTheCapability()
{
    QFETCH(bool, noSuid);
    QFETCH(bool, fileCapability);
    QFETCH(bool, noNewPrivs);
    QFETCH(QString, says);
    const QString said = bindFromOwnMount(noSuid, fileCapability, noNewPrivs);
    QVERIFY2(said.contains(says), qPrintable(said));
    // Where the file already has the capability, telling the user to run setcap would send them to
    // repeat a step that cannot help, so the word must not appear.
    if (fileCapability && says != QStringLiteral("bound"))
        QVERIFY2(!said.contains(QStringLiteral("setcap")), qPrintable(said));
}

void TestDatagramSocket::remotePortRange_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("accepted");
    // The setter takes 0, although nothing can be sent there. The refusal comes from SendData(),
    // as the "port 0" row of refusesUnusableDestinations() shows.
    QTest::newRow("zero") << 0 << true;
    QTest::newRow("highest") << 65535 << true;
    QTest::newRow("negative") << -1 << false;
    QTest::newRow("one too big") << 65536 << false;
    QTest::newRow("int32 max") << 2147483647 << false;
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int expression.
    QTest::newRow("int32 min") << (-2147483647 - 1) << false;
}

void TestDatagramSocket::remotePortRange()
{
    QFETCH(int, port);
    QFETCH(bool, accepted);
    DatagramSocket socket;
    // A known value to fall back on: a refused port must leave 1001 in place, neither clearing it
    // nor storing a cut-down number.
    socket.setRemotePort(1001);
    const QString why = failureOf([&] { socket.setRemotePort(port); });
    QCOMPARE(why.isEmpty(), accepted);
    QCOMPARE(socket.RemotePort(), accepted ? port : 1001);
}

void TestDatagramSocket::remoteHostReadsBackAsSet()
{
    DatagramSocket socket;
    // Blanks at both ends, a line break, a control that reverses the direction of text, and great
    // length. The setter must neither trim, check nor shorten; whether the host can be used is
    // decided when something is sent.
    const QString odd = QStringLiteral(" host\nwith\u202ebreaks\t") + QString(100000, u'x');
    socket.setRemoteHost(odd);
    QCOMPARE(socket.RemoteHost(), odd);
}

void TestDatagramSocket::sendsExactBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("default message") << QStringLiteral("Test message");
    // An empty text still makes a datagram: UDP allows a payload of zero bytes, and the peer must
    // receive exactly that and not nothing.
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks kept") << QStringLiteral("  padded  ");
    QTest::newRow("accented") << QStringLiteral("d\u00e9j\u00e0 vu");
    QTest::newRow("emoji") << QStringLiteral("\U0001F426 wren");
    // The length is passed because the text holds a NUL, at which a plain C string would end after
    // "a".
    QTest::newRow("embedded NUL") << QString::fromUtf8("a\0b", 3);
    QTest::newRow("CR LF") << QStringLiteral("line1\r\nline2");
    // 65,507 bytes: the 65,535 an IPv4 packet may hold, less 20 for its header and 8 for UDP's.
    // One more is refused in refusesTooLongText().
    QTest::newRow("largest IPv4 datagram") << QString(kMaxPayloadIPv4, u'z');
}

void TestDatagramSocket::sendsExactBytes()
{
    QFETCH(QString, text);
    Peer station(1001);
    Station local;
    local.send(QStringLiteral("127.0.0.1"), 1001, text);
    const auto got = station.receive();
    QVERIFY(got.has_value());
    QCOMPARE(got->bytes, text.toUtf8());
    // Datagrams go out from the bound port, so that the other side can answer to the port this
    // socket listens on.
    QCOMPARE(got->fromPort, std::uint16_t(1002));
    QCOMPARE(got->fromAddress, QStringLiteral("127.0.0.1"));
    // One SendData() makes one datagram: nothing may follow, such as a second copy sent over the
    // other address family.
    QVERIFY(station.staysQuiet(100));
}

// People write IPv6 addresses in brackets, as URLs show them; the host reads back as typed.
void TestDatagramSocket::reachesIPv6LiteralsBareAndBracketed_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("bare") << QStringLiteral("::1");
    QTest::newRow("bracketed") << QStringLiteral("[::1]");
}

void TestDatagramSocket::reachesIPv6LiteralsBareAndBracketed()
{
    QFETCH(QString, host);
    Peer station(1001, QStringLiteral("::1"));
    QVERIFY(station.ok());
    Station local;
    const QString why = failureOf([&] { local.send(host, 1001, QStringLiteral("six")); });
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QCOMPARE(local.socket.RemoteHost(), host);
    // Runs the event loop for a moment, since a failure found after SendData() returned would come
    // as an Error event and not through why.
    QTest::qWait(50);
    // The message is guarded because its expression may be evaluated even when the check passes,
    // and front() on an empty vector is undefined.
    QVERIFY2(local.errors.empty(), qPrintable(local.errors.empty() ? QString() : local.errors.front()));
    const auto got = station.receive();
    QVERIFY(got.has_value());
    QCOMPARE(got->bytes, QByteArray("six"));
    QCOMPARE(got->fromPort, std::uint16_t(1002));
}

// A zone makes sense only on a link-local address, which this namespace's loopback cannot
// reach: the bracketed form is taken as that address and tried at once, never looked up.
void TestDatagramSocket::takesBracketedZoneAsAnAddress()
{
    Station local;
    const QString why = failureOf([&] { local.send(QStringLiteral("[fe80::1%lo]"), 1001, QStringLiteral("x")); });
    // The words show the address without its brackets, while RemoteHost() below keeps them. The
    // %lo in the pattern is left alone by arg(), which replaces a percent sign only where a number
    // follows, so %1 takes the system's words.
    QCOMPARE(why,
             QStringLiteral("Cannot send to fe80::1%lo[1001]: no network route leads there (%1)")
                 .arg(QString::fromLocal8Bit(std::strerror(ENETUNREACH))));
    QCOMPARE(local.socket.RemoteHost(), QStringLiteral("[fe80::1%lo]"));
}

void TestDatagramSocket::refusesTooLongText()
{
    Peer station(1001);
    Station local;
    const QString why =
        failureOf([&] { local.send(QStringLiteral("127.0.0.1"), 1001, QString(kMaxPayloadIPv4 + 1, u'z')); });
    // One byte past the limit: 65,507 + 1 = 65,508. The number shown is the size asked for, not
    // how far it exceeds the limit.
    QCOMPARE(why, QStringLiteral("Cannot send 65,508 bytes in one datagram: at most 65,507 bytes fit"));
    // Multi-byte characters count as their UTF-8 bytes.
    const QString wide = failureOf([&] { local.send(QStringLiteral("127.0.0.1"), 1001, QString(40000, u'\u00e9')); });
    // 40,000 characters of two bytes each make 80,000 bytes. Counted in characters the text would
    // seem to fit, since 40,000 is below 65,507.
    QCOMPARE(wide, QStringLiteral("Cannot send 80,000 bytes in one datagram: at most 65,507 bytes fit"));
    QVERIFY(station.staysQuiet());
}

void TestDatagramSocket::refusesUnusableDestinations_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("words");
    QTest::addColumn<int>("number");
    const QString notAHost = QStringLiteral("Cannot send to \"%1\": it is neither a host name nor an IP address");
    QTest::newRow("port 0") << QStringLiteral(
        "127.0.0.1") << 0 << QStringLiteral("Remote port: nothing can be sent to port 0; choose a port from 1 to 65535")
                            << EINVAL;
    QTest::newRow("no host") << QString() << 1001 << QStringLiteral("Cannot send: no remote host is set") << EINVAL;
    // The 15 covers the nine letters of "localhost", the NUL and ".evil". Handed on as a C string,
    // the name would end at the NUL and the datagram would go to localhost instead of being
    // refused.
    QTest::newRow("NUL inside a name") << QString::fromUtf8("localhost\0.evil", 15) << 1001
                                       << notAHost.arg(QStringLiteral("localhost<U+0000>.evil")) << EINVAL;
    QTest::newRow("line break in a name")
        << QStringLiteral("local\nhost") << 1001 << notAHost.arg(QStringLiteral("local<U+000A>host")) << EINVAL;
    // The words quote the start of the name only.
    QTest::newRow("100,000 characters") << QString(100000, u'a') << 1001 << notAHost.arg(QString(60, u'a') + u'\u2026')
                                        << EINVAL;

    QTest::newRow("no route") << QStringLiteral("192.0.2.20") << 1001
                              << QStringLiteral("Cannot send to 192.0.2.20[1001]: no network route leads there (")
            + QString::fromLocal8Bit(std::strerror(ENETUNREACH)) + u')'
                              << ENETUNREACH;
}

void TestDatagramSocket::refusesUnusableDestinations()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, words);
    QFETCH(int, number);
    // Listens on port 1001, where most rows aim: a name wrongly cut down to localhost would
    // deliver its datagram here.
    Peer station(1001);
    Station local;
    std::int32_t got = 0;
    const QString why = failureOf([&] { local.send(host, port, QStringLiteral("x")); }, &got);
    QCOMPARE(why, words);
    QCOMPARE(got, std::int32_t(number));
    QVERIFY(station.staysQuiet());
    // A failure told to the caller must not be reported a second time through the Error event.
    QVERIFY(local.errors.empty());
}

void TestDatagramSocket::receivesText_data()
{
    wrenlow::test::addReceivedTextRows();
}

// What DataArrival announces is the datagram's size in bytes, whatever its text reads as.
void TestDatagramSocket::receivesText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    Station a;
    Peer b;
    QVERIFY(b.sendTo(QStringLiteral("127.0.0.1"), 1002, bytes));
    QTRY_COMPARE_WITH_TIMEOUT(a.received.size(), size_t(1), 5000);
    QCOMPARE(a.received[0].text, text);
    QCOMPARE(a.received[0].announced, std::int32_t(bytes.size()));
}

void TestDatagramSocket::replacesInvalidUtf8()
{
    Station a;
    Peer b;
    // The length counts all six bytes, the last of them the start of a character that never comes.
    QVERIFY(b.sendTo(QStringLiteral("127.0.0.1"), 1002, QByteArray("ok\xff\xfe!\xc3", 6)));
    QVERIFY(b.sendTo(QStringLiteral("127.0.0.1"), 1002, "after"));
    QTRY_COMPARE_WITH_TIMEOUT(a.received.size(), size_t(2), 5000);
    // Each invalid byte gives its own replacement character, and the valid "!" between them
    // survives.
    QCOMPARE(a.received[0].text, QStringLiteral("ok\uFFFD\uFFFD!\uFFFD"));
    // The unfinished character at the end of the first datagram must not reach into the next: a
    // decoder that kept its state would spoil the start of "after".
    QCOMPARE(a.received[1].text, QStringLiteral("after"));
}

void TestDatagramSocket::reportsIPv4SenderDotted()
{
    Station a;
    Peer b;
    // Set to something other than the peer's port, so that the last check shows receiving has
    // replaced it.
    a.socket.setRemotePort(1001);
    QVERIFY(b.sendTo(QStringLiteral("127.0.0.1"), 1002, "hi"));
    QTRY_COMPARE_WITH_TIMEOUT(a.received.size(), size_t(1), 5000);
    // Plain dotted form is required because a socket serving both families can see an IPv4 sender
    // as ::ffff:127.0.0.1.
    QCOMPARE(a.received[0].host, QStringLiteral("127.0.0.1"));
    QCOMPARE(a.received[0].port, std::int32_t(b.port()));
    QCOMPARE(a.socket.RemotePort(), std::int32_t(b.port()));
}

void TestDatagramSocket::eachDatagramNamesItsOwnSender()
{
    Station a;
    // Two ports of one host, a second host and an IPv6 host, taking turns: the sender of every
    // datagram is its own, whichever sent the one before.
    Peer first;
    Peer second;
    Peer otherHost(0, QStringLiteral("127.0.0.2"));
    Peer v6(0, QStringLiteral("::1"));
    QVERIFY(first.ok() && second.ok() && otherHost.ok() && v6.ok());
    // The order includes the same sender twice running, a change of port alone, a change of host,
    // and returns to senders seen earlier. A sender remembered from the datagram before, or
    // compared by host without its port, would give a wrong answer somewhere here.
    const Peer* order[] = {&first, &second, &first, &otherHost, &otherHost, &v6, &first, &v6, &second, &otherHost};
    for (std::size_t i = 0; i < std::size(order); ++i) {
        const Peer* p = order[i];
        // A peer can reach only an address of its own family, so the IPv6 one sends to ::1. The
        // payload is the datagram's place in the order, checked again below.
        QVERIFY(p->sendTo(p == &v6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1"), 1002,
                          QByteArray::number(qulonglong(i))));
        // One at a time, so that the order of arrival is the order sent.
        QTRY_COMPARE_WITH_TIMEOUT(a.received.size(), i + 1, 5000);
    }
    for (std::size_t i = 0; i < std::size(order); ++i) {
        const Peer* p = order[i];
        const QString host = p == &v6 ? QStringLiteral("::1")
            : p == &otherHost         ? QStringLiteral("127.0.0.2")
                                      : QStringLiteral("127.0.0.1");
        QCOMPARE(a.received[i].text, QString::number(i));
        QCOMPARE(a.received[i].host, host);
        QCOMPARE(a.received[i].port, std::int32_t(p->port()));
    }
}

void TestDatagramSocket::reportsIPv6Sender()
{
    Station a;
    Peer b(0, QStringLiteral("::1"));
    QVERIFY(b.sendTo(QStringLiteral("::1"), 1002, "hi"));
    QTRY_COMPARE_WITH_TIMEOUT(a.received.size(), size_t(1), 5000);
    QCOMPARE(a.received[0].host, QStringLiteral("::1"));
    QCOMPARE(a.received[0].port, std::int32_t(b.port()));
}

void TestDatagramSocket::icmpRefusalIsOneEventAndNextSendWorks()
{
    std::uint16_t closedPort = 0;
    {
        // Lives just long enough to yield a port number: once the block ends the port is free
        // again and nobody listens there.
        Peer probe;
        closedPort = probe.port();
    }
    Station a;
    a.send(QStringLiteral("127.0.0.1"), closedPort, QStringLiteral("nobody there"));
    // The refusal travels back as an ICMP message after SendData() has returned, so it can only
    // come as an event, and the event loop must run for it to be seen.
    QTRY_COMPARE_WITH_TIMEOUT(a.errors.size(), size_t(1), 5000);
    const QString where = QStringLiteral("127.0.0.1[%1]").arg(closedPort);
    QVERIFY2(a.errors[0].contains(where), qPrintable(a.errors[0]));

    // The earlier datagram's error must not fail or swallow the next one.
    Peer station(1001);
    a.send(QStringLiteral("127.0.0.1"), 1001, QStringLiteral("second"));
    const auto got = station.receive();
    QVERIFY(got.has_value());
    QCOMPARE(got->bytes, QByteArray("second"));
    QVERIFY(station.staysQuiet(200));
    // Still the single refusal: the second send neither repeated its event nor added one of its
    // own.
    QCOMPARE(a.errors.size(), size_t(1));
    QVERIFY(!a.eventDuringCall);

    // Receiving goes on after the error.
    QVERIFY(station.sendTo(QStringLiteral("127.0.0.1"), 1002, "still here"));
    QTRY_COMPARE_WITH_TIMEOUT(a.received.size(), size_t(1), 5000);
}

void TestDatagramSocket::earlierRefusalNeverFailsALaterSend()
{
    // No event loop runs between the sends, so the refusal of each first datagram is still
    // pending in the kernel when the second one goes out.
    std::uint16_t closedPort = 0;
    {
        Peer probe;
        closedPort = probe.port();
    }
    Peer station(1001);
    Station a;
    // Linux may hand a UDP socket's pending error to whichever call comes next, here the send to
    // port 1001, which is not at fault. That send must go out all the same. Three rounds show that
    // it holds beyond the first time.
    for (int i = 0; i < 3; ++i) {
        a.send(QStringLiteral("127.0.0.1"), closedPort, QStringLiteral("refused"));
        a.send(QStringLiteral("127.0.0.1"), 1001, QStringLiteral("delivered %1").arg(i));
    }
    for (int i = 0; i < 3; ++i) {
        const auto got = station.receive();
        QVERIFY(got.has_value());
        QCOMPARE(got->bytes, QStringLiteral("delivered %1").arg(i).toUtf8());
    }
    // Three refused datagrams, three events: none may be lost on the way or merged with another.
    QTRY_COMPARE_WITH_TIMEOUT(a.errors.size(), size_t(3), 5000);
    QVERIFY(station.staysQuiet(200));
    QCOMPARE(a.errors.size(), size_t(3));
    QVERIFY(!a.eventDuringCall);
}

void TestDatagramSocket::unresolvableNameIsReportedByEvent()
{
    Station a;
    // The .invalid domain is reserved never to exist, so the lookup fails on any network.
    // SendData() cannot know that yet, and the failure must come as an event.
    a.send(QStringLiteral("no-such-host.invalid"), 1001, QStringLiteral("lost"));
    // Allows for a resolver that goes through its own timeouts before it gives up.
    QTRY_COMPARE_WITH_TIMEOUT(a.errors.size(), size_t(1), 30000);
    QVERIFY2(a.errors[0].contains(QStringLiteral("\"no-such-host.invalid\"")), qPrintable(a.errors[0]));
    QVERIFY(!a.eventDuringCall);
}

// A literal address never waits for a lookup; datagrams to one name keep their order, and a
// name looked up once goes out at once, like a literal.
void TestDatagramSocket::literalsNeverWaitForNames()
{
    Peer station(1001);
    Station a;
    a.send(QStringLiteral("localhost"), 1001, QStringLiteral("first, by name"));
    a.send(QStringLiteral("localhost"), 1001, QStringLiteral("second, by name"));
    a.send(QStringLiteral("127.0.0.1"), 1001, QStringLiteral("third, by address"));
    std::vector<QByteArray> got;
    for (int i = 0; i < 3; ++i) {
        const auto datagram = station.receive();
        QVERIFY(datagram.has_value());
        QCOMPARE(datagram->fromPort, std::uint16_t(1002));
        got.push_back(datagram->bytes);
    }
    // The literal overtakes both datagrams sent before it, while the two waiting on the same name
    // leave in the order they were sent.
    const std::vector<QByteArray> expected{"third, by address", "first, by name", "second, by name"};
    QCOMPARE(got, expected);

    // The name is known by now, so this datagram must not fall behind the literal sent after it,
    // as the first two did.
    a.send(QStringLiteral("localhost"), 1001, QStringLiteral("fourth, by name"));
    a.send(QStringLiteral("127.0.0.1"), 1001, QStringLiteral("fifth, by address"));
    const auto fourth = station.receive();
    const auto fifth = station.receive();
    QVERIFY(fourth && fifth);
    QCOMPARE(fourth->bytes, QByteArray("fourth, by name"));
    QCOMPARE(fifth->bytes, QByteArray("fifth, by address"));
    QVERIFY(a.errors.empty());
}

void TestDatagramSocket::burstArrivesWholeAndInOrder()
{
    Station a;
    Peer b;
    // Sent without a pause, so datagrams pile up faster than they are handled one by one. Their
    // payloads run from 0 to 9999, which lets the loop at the end find a lost, doubled or
    // misplaced one by its position.
    constexpr int kBurst = 10000;
    for (int i = 0; i < kBurst; ++i)
        QVERIFY(b.sendTo(QStringLiteral("127.0.0.1"), 1002, QByteArray::number(i)));
    QTRY_COMPARE_WITH_TIMEOUT(a.received.size(), size_t(kBurst), 30000);
    for (int i = 0; i < kBurst; ++i)
        QCOMPARE(a.received[static_cast<size_t>(i)].text, QString::number(i));
}

namespace {

// Big datagrams of every kind of byte: runs of ASCII, control characters, well-formed and
// broken UTF-8, and arbitrary bytes, as a hostile sender sends them; numbered at the start.
QByteArray hostileDatagram(int index, std::uint32_t& seed, int size)
{
    QByteArray bytes = QByteArray::number(index) + ':';
    // A linear congruential generator; the 32-bit wrap is its modulus. It works on the caller's
    // seed, so successive datagrams continue one sequence, and the fixed start of 7 makes a
    // failing run repeatable. The shifts below take high bits, because the low bits of such a
    // generator repeat soon.
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    static const char* const pieces[] = {"plain text ",  "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x82", "\xC3",
                                         "\xED\xA0\x80", "\xEF\xBB\xBF", "\r\n\t\x1B[2J",    "\xFF\xFE"};
    while (bytes.size() < size) {
        if (next() % 3 == 0)
            bytes += static_cast<char>(next() >> 24);
        else
            bytes += pieces[(next() >> 16) % std::size(pieces)];
    }
    // The last piece may run past the size, and cutting it can split a character, which adds
    // broken endings of its own. The number at the start survives: the smallest size used is 16,
    // and "119:" takes four bytes.
    bytes.truncate(size);
    return bytes;
}

} // namespace

void TestDatagramSocket::bigDatagramsArriveExactAndInOrder_data()
{
    QTest::addColumn<bool>("readLater");
    QTest::addColumn<bool>("acrossWarming");
    QTest::addColumn<bool>("kept");
    // At once: the socket's thread and the decoders decode the same batches. Later: every batch
    // the reader may hold fills while none is read. Across warming: datagrams keep coming while
    // the reader, idle between them, makes its batches and warms their slots. Kept: whoever
    // decodes a big datagram also copies it to a keeper.
    QTest::newRow("read at once") << false << false << false;
    QTest::newRow("read later") << true << false << false;
    QTest::newRow("read at once, across warming") << false << true << false;
    QTest::newRow("read later, across warming") << true << true << false;
    QTest::newRow("read at once, kept") << false << false << true;
    QTest::newRow("read later, kept") << true << false << true;
    QTest::newRow("read at once, across warming, kept") << false << true << true;
}

// Each text is the datagram's bytes as the decoder reads them, and the bytes themselves stay
// available as they came, in the order they were sent, whoever decoded them.
void TestDatagramSocket::bigDatagramsArriveExactAndInOrder()
{
    QFETCH(bool, readLater);
    QFETCH(bool, acrossWarming);
    QFETCH(bool, kept);
    DatagramSocket socket;
    std::shared_ptr<wrenlow::DatagramKeeper> keeper;
    if (kept) {
        // Shared with the socket, so that the test can still read from it at the end.
        keeper = std::make_shared<wrenlow::DatagramKeeper>();
        // Far more than is ever sent: 120 datagrams of at most 65,507 bytes stay below 8 MB, so
        // running out of allowance is never the reason one is not kept.
        keeper->allowUpTo(std::uint64_t{1} << 40);
        // Given before Bind(), so that there is a keeper by the time the first datagram can
        // arrive.
        socket.keepBigDatagramsIn(keeper);
    }
    socket.Bind(QStringLiteral("1002"));
    struct Got {
        QString text;
        QByteArray bytes;
        std::uint64_t keptAt;
    };
    std::vector<Got> got;
    int announced = 0;
    // Takes one datagram with all the socket says of it. lastDatagram() and lastKeptAt() speak of
    // the one GetData() read last, so they must be asked before the next read. The bytes are
    // copied here for the comparison at the end.
    const auto readOne = [&] {
        Got g;
        socket.GetData(g.text);
        g.bytes = socket.lastDatagram().toByteArray();
        g.keptAt = socket.lastKeptAt();
        got.push_back(std::move(g));
    };
    QTimer later;
    // For late reading the timer is started only when idle. Restarting it at each arrival would
    // put the reading off for as long as datagrams keep coming.
    QObject::connect(&socket, &DatagramSocket::DataArrival, &socket, [&](std::int32_t) {
        ++announced;
        if (!readLater)
            readOne();
        else if (!later.isActive())
            later.start(50);
    });
    later.setSingleShot(true);
    QObject::connect(&later, &QTimer::timeout, &socket, [&] {
        // The count is looked at afresh on each pass, since reading can bring further
        // announcements. GetData() is never called beyond what was announced, and a timeout that
        // finds everything read does nothing.
        while (got.size() < static_cast<std::size_t>(announced))
            readOne();
    });
    Peer peer;
    std::vector<QByteArray> sent;
    std::uint32_t seed = 7;
    constexpr int kDatagrams = 120;
    // From before the reader starts warming until well after, a few at a time.
    const int perPause = acrossWarming ? 4 : 16;
    // Across warming, 120 datagrams at 4 to a pause give 30 pauses of 15 ms, about 450 ms of
    // arrivals after the first wait. Otherwise there are 7 pauses of 5 ms.
    const int pauseMs = acrossWarming ? 15 : 5;
    if (acrossWarming)
        QTest::qWait(150);
    for (int i = 0; i < kDatagrams; ++i) {
        // Every tenth datagram is the largest possible. The others jump about between 16 and
        // 60,015 bytes: number 1 has 16 + 7919 = 7935, number 8 has 16 + 3352 = 3368 after the
        // remainder.
        const int size = i % 10 == 0 ? static_cast<int>(kMaxPayloadIPv4) : 16 + (i * 7919) % 60000;
        sent.push_back(hostileDatagram(i, seed, size));
        QVERIFY(peer.sendTo(QStringLiteral("127.0.0.1"), 1002, sent.back()));
        // Paced a little, so that the kernel's buffer never overflows.
        if (i % perPause == perPause - 1)
            QTest::qWait(pauseMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), sent.size(), 30000);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        QCOMPARE(got[i].bytes, sent[i]);
        // Decoding the whole datagram in one go is the yardstick: the text must come out the same
        // whichever thread decoded it.
        QCOMPARE(got[i].text, wrenlow::Utf8Decoder::decode(sent[i]));
        const bool big = static_cast<std::size_t>(sent[i].size()) >= wrenlow::ReaderBatch::kKeepFrom;
        // Works both ways: with a keeper, every datagram of at least kKeepFrom bytes must have a
        // place and smaller ones none; without a keeper, none may claim one.
        QCOMPARE(got[i].keptAt != wrenlow::kNotKept, kept && big);
        if (got[i].keptAt != wrenlow::kNotKept) {
            QByteArray copy(sent[i].size(), Qt::Uninitialized);
            // Zero means that the read succeeded. The copy proves that the place names this very
            // datagram and not a neighbour's bytes.
            QCOMPARE(keeper->read(got[i].keptAt, static_cast<std::size_t>(copy.size()), copy.data()), 0);
            QCOMPARE(copy, sent[i]);
        }
    }
}

// A datagram read while one keeper was given lies in that one: once another is given, the
// socket no longer says where, since the place would be read in the wrong file.
void TestDatagramSocket::keptOnlyInTheKeeperHeldNow()
{
    DatagramSocket socket;
    auto first = std::make_shared<wrenlow::DatagramKeeper>();
    auto second = std::make_shared<wrenlow::DatagramKeeper>();
    for (const auto& keeper : {first, second})
        keeper->allowUpTo(std::uint64_t{1} << 30);
    socket.keepBigDatagramsIn(first);
    socket.Bind(QStringLiteral("1002"));
    std::vector<std::uint64_t> kept;
    QObject::connect(&socket, &DatagramSocket::DataArrival, &socket, [&](std::int32_t) {
        // Swaps the keeper between the first datagram's announcement and its reading. By then it
        // was taken in under the first keeper, which is the case the test is about.
        if (kept.empty())
            socket.keepBigDatagramsIn(second);
        QString text;
        socket.GetData(text);
        kept.push_back(socket.lastKeptAt());
    });
    Peer peer;
    // Large enough to be kept, as the second datagram of the same size shows below. With a smaller
    // one, the first having no place would prove nothing.
    const QByteArray before(20000, 'a');
    const QByteArray after(20000, 'b');
    QVERIFY(peer.sendTo(QStringLiteral("127.0.0.1"), 1002, before));
    // The second datagram is sent only after the first handler has run, so it is certain to arrive
    // with the second keeper in place.
    QTRY_COMPARE_WITH_TIMEOUT(kept.size(), std::size_t{1}, 5000);
    QVERIFY(peer.sendTo(QStringLiteral("127.0.0.1"), 1002, after));
    QTRY_COMPARE_WITH_TIMEOUT(kept.size(), std::size_t{2}, 5000);
    QCOMPARE(kept[0], wrenlow::kNotKept);
    QVERIFY(kept[1] != wrenlow::kNotKept);
    QByteArray copy(after.size(), Qt::Uninitialized);
    QCOMPARE(second->read(kept[1], static_cast<std::size_t>(copy.size()), copy.data()), 0);
    QCOMPARE(copy, after);
}

// Closing while batches wait unread and the reader has no room left returns promptly.
void TestDatagramSocket::closesWhileDatagramsWaitUnread()
{
    // Held by pointer so that the test can destroy it at a chosen moment, while datagrams still
    // wait.
    auto socket = std::make_unique<DatagramSocket>();
    socket->Bind(QStringLiteral("1002"));
    int announced = 0;
    QObject::connect(socket.get(), &DatagramSocket::DataArrival, socket.get(), [&](std::int32_t) { ++announced; });
    Peer peer;
    const QByteArray big(60000, 'x');
    // 6,000,000 bytes in all, meant to be more than the reader has room for while nothing is read.
    for (int i = 0; i < 100; ++i)
        QVERIFY(peer.sendTo(QStringLiteral("127.0.0.1"), 1002, big));
    QTRY_VERIFY_WITH_TIMEOUT(announced > 0, 5000);
    // Nothing is read, so no more is announced than the first batch.
    QTest::qWait(200);
    const int first = announced;
    QTest::qWait(100);
    QCOMPARE(announced, first);
    // Had all 100 been announced, none would be held back and closing would not meet the case the
    // test is for.
    QVERIFY(first < 100);
    // Destroying the socket has to wake a reader that waits for room; if it did not, the test
    // would hang here.
    socket.reset();
}

void TestDatagramSocket::showsErrorItselfUnlessCancelled()
{
    std::uint16_t closedPort = 0;
    {
        Peer probe;
        closedPort = probe.port();
    }
    for (bool cancel : {true, false}) {
        Station a;
        a.socket.setObjectName(QStringLiteral("SocketA"));
        QString source;
        // A second handler beside the Station's own. It notes the source and leaves cancel alone,
        // so the Station's choice stands.
        QObject::connect(&a.socket, &DatagramSocket::Error, &a.socket,
                         [&](std::int16_t, QString&, std::int32_t, const QString& from, const QString&, std::int32_t,
                             bool&) { source = from; });
        std::vector<QString> shown;
        a.socket.setErrorDisplay([&](const QString& description) { shown.push_back(description); });
        a.cancelDisplay = cancel;
        a.send(QStringLiteral("127.0.0.1"), closedPort, QStringLiteral("x"));
        QTRY_COMPARE_WITH_TIMEOUT(a.errors.size(), size_t(1), 5000);
        // The display comes after the handlers have had their say, so the loop runs on a little:
        // long enough for it to appear, or to show that it stays away when cancelled.
        QTest::qWait(50);
        QCOMPARE(source, QStringLiteral("SocketA"));
        QCOMPARE(shown.size(), cancel ? size_t(0) : size_t(1));
        for (const QString& description : shown)
            QCOMPARE(description, a.errors[0]);
    }

    // With no display, the error goes to standard error after the program's name.
    Station quiet;
    quiet.cancelDisplay = false;
    const QString start = QCoreApplication::applicationName() + QStringLiteral(": Nobody receives at 127.0.0.1[")
        + QString::number(closedPort) + QStringLiteral("]: ");
    // Registered before the send, because QtTest matches messages as they come and fails the test
    // if an expected one never does. The address contains dots and brackets, which mean something
    // in a pattern, hence the escape.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u'^' + QRegularExpression::escape(start)));
    quiet.send(QStringLiteral("127.0.0.1"), closedPort, QStringLiteral("x"));
    QTRY_COMPARE_WITH_TIMEOUT(quiet.errors.size(), size_t(1), 5000);
    QTest::qWait(50);
}

void TestDatagramSocket::localAddressOnLoopbackOnly()
{
    DatagramSocket socket;
    QCOMPARE(socket.LocalIP(), QStringLiteral("127.0.0.1"));
}

void TestDatagramSocket::localAddressPrefersDefaultRoute()
{
    wrenlow::test::Host first(QStringLiteral("10.61.0.1"), QStringLiteral("10.61.0.2"));
    QVERIFY2(first.ok(), qPrintable(first.error()));
    DatagramSocket socket;
    // No default route exists yet, so the one address besides loopback is the answer.
    QCOMPARE(socket.LocalIP(), QStringLiteral("10.61.0.1"));

    wrenlow::test::Host second(QStringLiteral("10.62.0.1"), QStringLiteral("10.62.0.2"));
    QVERIFY2(second.ok(), qPrintable(second.error()));
    QVERIFY(wrenlow::test::runHere(QStringLiteral("ip route add default via 10.62.0.2")));
    // The same socket object is asked again and must look afresh: the default route now leads
    // through the second network, which wins although the first was there before it.
    QCOMPARE(socket.LocalIP(), QStringLiteral("10.62.0.1"));
    // Taken out again so that it does not steer the tests that follow.
    QVERIFY(wrenlow::test::runHere(QStringLiteral("ip route del default")));
}

void TestDatagramSocket::localAddressFailureIsAFailure()
{
    // The test keeps its own pointer to set the error; the socket shares the engine.
    auto engine = std::make_shared<FaultyEngine>();
    engine->localIPv4Error = EIO;
    DatagramSocket socket(engine);
    std::int32_t number = 0;
    const QString why = failureOf([&] { (void)socket.LocalIP(); }, &number);
    QCOMPARE(number, EIO);
    QVERIFY2(why.contains(QStringLiteral("local IP address")), qPrintable(why));
}

WRENLOW_TEST_MAIN(TestDatagramSocket)
#include "tst_datagramsocket.moc"
