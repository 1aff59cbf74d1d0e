// SPDX-License-Identifier: MIT
// What the user sees when something fails, one row per fault: the lines the list gains, what
// the warning says, whether sending stays enabled, and whether receiving goes on afterwards.
// The real window on real sockets, in the test's own network (and, for names, mount) namespace.
#include "DatagramSizes.h"
#include "Instrumented.h"
#include "OutputList.h"
#include "Peer.h"
#include "PrivateNetwork.h"
#include "ReceivedTexts.h"
#include "ResolverStub.h"
#include "TestMain.h"
#include "Window.h"
#include "frmWrenlow.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using wrenlow::frmWrenlow;
using wrenlow::kMaxPayloadIPv4;
using wrenlow::kReceiveSlotBytes;
using wrenlow::test::Host;
using wrenlow::test::Peer;
using wrenlow::test::ResolverStub;
using wrenlow::test::Window;

namespace {

// Generous: only a broken window takes this long. Lines that arrive by event (an ICMP report,
// a failed ARP, a lookup that times out) come within a few seconds.
constexpr int kTimeoutMs = 20000;
// Long enough for a line that should not come to show that it came.
constexpr int kSettleMs = 300;
// The stub resolver's silence lasts this long before the C library gives up: longer than the
// receive check that runs during it takes, even under a sanitizer.
constexpr int kLookupTimeoutSeconds = 2;
// A neighbour that never answers is given up after this many ARP requests this far apart, not
// the kernel's three a second apart.
constexpr int kArpRequests = 1;
constexpr int kArpIntervalMs = 200;
constexpr int kPresses = 10000;
// The witness that checks receiving after each fault sends from this port.
constexpr std::uint16_t kWitnessPort = 40000;
constexpr std::uint16_t kDuringLookupPort = 40001;

const QString kDefaultText = QStringLiteral("Test message");
// As many of these as fit the 4 MiB that may wait for lookups.
const QString kBigText(65000, u'x');
constexpr int kWaitingBigTexts = 64;

enum class Fault {
    PortTaken,
    NoPermission,
    PortClosed,
    NoRoute,
    NoArpAnswer,
    NameUnknown,
    LookupHangs,
    LookupWaitFull,
    NetworkGone,
    RemotePortText,
    HostText,
    SendText,
    ManyPresses,
};

} // namespace

Q_DECLARE_METATYPE(Fault)

namespace {

// What the user can see after the fault, plus any row-specific check that failed, in words.
struct Observed {
    QStringList lines;
    QString warning;
    bool sendEnabled = false;
    bool receives = false;
    QString trouble;
};

QDataStream& operator<<(QDataStream& out, const Observed& o)
{
    return out << o.lines << o.warning << o.sendEnabled << o.receives << o.trouble;
}

QDataStream& operator>>(QDataStream& in, Observed& o)
{
    return in >> o.lines >> o.warning >> o.sendEnabled >> o.receives >> o.trouble;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs = kTimeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// The name of the interface in this namespace that holds `address`.
QString interfaceWith(const QString& address)
{
    in_addr wanted{};
    ::inet_pton(AF_INET, address.toLatin1().constData(), &wanted);
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return {};
    QString name;
    for (ifaddrs* i = all; i != nullptr && name.isEmpty(); i = i->ifa_next)
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET
            && reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == wanted.s_addr)
            name = QString::fromLatin1(i->ifa_name);
    ::freeifaddrs(all);
    return name;
}

// Sets how soon this namespace's end of a link gives up on a neighbour that does not answer.
bool shortenArp(const QString& link)
{
    const auto write = [&](const char* setting, int value) {
        QFile file(QStringLiteral("/proc/sys/net/ipv4/neigh/%1/%2").arg(link, QLatin1String(setting)));
        return !link.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(QByteArray::number(value)) > 0;
    };
    return write("mcast_solicit", kArpRequests) && write("retrans_time_ms", kArpIntervalMs);
}

// Collects datagrams on its own thread, so that a burst cannot overflow the socket while the
// window's thread is busy pressing Send.
class Collector {
public:
    explicit Collector(const Peer& peer) : m_fd(peer.fd()), m_thread([this] { run(); }) {}
    ~Collector()
    {
        m_stop = true;
        m_thread.join();
    }

    std::vector<QByteArray> taken()
    {
        std::lock_guard lock(m_mutex);
        return m_got;
    }
    std::size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_got.size();
    }

private:
    void run()
    {
        QByteArray buffer(qsizetype(kReceiveSlotBytes), Qt::Uninitialized);
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::recv(m_fd, buffer.data(), static_cast<size_t>(buffer.size()), MSG_DONTWAIT);
            if (n >= 0) {
                std::lock_guard lock(m_mutex);
                m_got.push_back(buffer.left(n));
            }
        }
    }

    int m_fd;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<QByteArray> m_got;
    std::thread m_thread;
};

// The system's own words, in the language the test runs in, as the user would read them.
QString errorWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString lookupWords(int code)
{
    return QString::fromLocal8Bit(::gai_strerror(code));
}

QString pressLine(int i)
{
    return QStringLiteral("127.0.0.1[1001]<<message %1").arg(i);
}

// Everything a fault needs around the window: what exists before it starts, and what the user
// does once it has started.
class Scene {
public:
    Scene(Fault fault, QString input, QString& trouble) : m_fault(fault), m_input(std::move(input)), m_trouble(trouble)
    {
        switch (m_fault) {
        case Fault::PortTaken:
            m_squatter.emplace(1002, QStringLiteral("0.0.0.0"));
            expect(m_squatter->ok(), QStringLiteral("the squatter could not take port 1002"));
            break;
        case Fault::NoArpAnswer:
        case Fault::NetworkGone:
            m_host = std::make_unique<Host>(QStringLiteral("198.51.100.1"), QStringLiteral("198.51.100.2"));
            expect(m_host->ok(), m_host->error());
            if (m_fault == Fault::NoArpAnswer)
                expect(shortenArp(interfaceWith(QStringLiteral("198.51.100.1"))),
                       QStringLiteral("could not shorten the ARP timing"));
            break;
        case Fault::NameUnknown:
            m_resolver = std::make_unique<ResolverStub>(ResolverStub::Mode::NoSuchName);
            expect(m_resolver->ok(), QStringLiteral("the stub resolver could not bind 127.0.0.53:53"));
            break;
        case Fault::LookupHangs:
        case Fault::LookupWaitFull:
            m_resolver = std::make_unique<ResolverStub>(ResolverStub::Mode::Silent);
            expect(m_resolver->ok(), QStringLiteral("the stub resolver could not bind 127.0.0.53:53"));
            break;
        default:
            break;
        }
    }

    void act(Window& w)
    {
        const QString port1001 = QStringLiteral("1001");
        switch (m_fault) {
        case Fault::PortTaken:
        case Fault::NoPermission:
            break;
        case Fault::PortClosed:
            w.press(QStringLiteral("127.0.0.1"), port1001, kDefaultText);
            break;
        case Fault::NoRoute:
            w.press(QStringLiteral("192.0.2.20"), port1001, kDefaultText);
            break;
        case Fault::NoArpAnswer:
            w.press(QStringLiteral("198.51.100.99"), port1001, kDefaultText);
            break;
        case Fault::NameUnknown:
            w.press(QStringLiteral("no-such-host.test"), port1001, kDefaultText);
            break;
        case Fault::LookupHangs:
            lookupHangs(w);
            break;
        case Fault::LookupWaitFull:
            for (int i = 0; i <= kWaitingBigTexts; ++i)
                w.press(QStringLiteral("hangs.test"), port1001, kBigText);
            break;
        case Fault::NetworkGone:
            networkGone(w);
            break;
        case Fault::RemotePortText:
            w.press(QStringLiteral("127.0.0.1"), m_input, kDefaultText);
            break;
        case Fault::HostText:
            w.press(m_input, port1001, kDefaultText);
            break;
        case Fault::SendText:
            w.press(QStringLiteral("127.0.0.1"), port1001, m_input);
            break;
        case Fault::ManyPresses:
            manyPresses(w);
            break;
        }
    }

    void finish()
    {
        if (m_fault == Fault::NameUnknown)
            expect(m_resolver->questions() > 0, QStringLiteral("the lookup never reached the stub resolver"));
    }

private:
    void expect(bool holds, const QString& why)
    {
        if (!holds && m_trouble.isEmpty())
            m_trouble = why;
    }

    // The window must stay alive while the lookup waits for an answer that never comes.
    void lookupHangs(Window& w)
    {
        w.press(QStringLiteral("hangs.test"), QStringLiteral("1001"), kDefaultText);
        expect(waitFor([&] { return m_resolver->questions() > 0; }), QStringLiteral("the lookup never started"));

        QElapsedTimer posted;
        qint64 servedAfterMs = -1;
        posted.start();
        QMetaObject::invokeMethod(
            w.form.get(), [&] { servedAfterMs = posted.elapsed(); }, Qt::QueuedConnection);
        expect(waitFor([&] { return servedAfterMs >= 0; }), QStringLiteral("a posted event was never served"));
        expect(wrenlow::test::instrumented() || servedAfterMs < 1000,
               QStringLiteral("a posted event waited %1 ms during the lookup").arg(servedAfterMs));

        Peer during(kDuringLookupPort);
        expect(during.sendTo(QStringLiteral("127.0.0.1"), 1002, "during the lookup"), QStringLiteral("no peer"));
        expect(waitFor([&] { return w.lstOutput->count() >= 2; }),
               QStringLiteral("nothing was received during the lookup"));
        expect(w.lstOutput->count() == 2, QStringLiteral("the lookup ended before the receive check"));
    }

    void networkGone(Window& w)
    {
        std::optional<Peer> remote;
        {
            Host::Scope inside(*m_host);
            remote.emplace(1001, QStringLiteral("198.51.100.2"));
        }
        w.press(QStringLiteral("198.51.100.2"), QStringLiteral("1001"), kDefaultText);
        const auto got = remote->receive(kTimeoutMs);
        expect(got && got->bytes == kDefaultText.toUtf8(), QStringLiteral("the host never got the first datagram"));
        const QString link = interfaceWith(QStringLiteral("198.51.100.1"));
        expect(!link.isEmpty() && wrenlow::test::runHere(QStringLiteral("ip link del dev ") + link),
               QStringLiteral("could not delete the interface"));
        w.press(QStringLiteral("198.51.100.2"), QStringLiteral("1001"), kDefaultText);
    }

    // Presses follow each other without serving events in between, as fast as a script could.
    void manyPresses(Window& w)
    {
        Peer remote(1001);
        Collector collected(remote);
        for (int i = 0; i < kPresses; ++i)
            w.press(QStringLiteral("127.0.0.1"), QStringLiteral("1001"), QStringLiteral("message %1").arg(i));
        expect(waitFor([&] { return collected.count() >= std::size_t(kPresses); }),
               QStringLiteral("the peer got %1 of %2 datagrams").arg(collected.count()).arg(kPresses));
        const std::vector<QByteArray> got = collected.taken();
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (got[i] != QStringLiteral("message %1").arg(i).toUtf8()) {
                expect(false,
                       QStringLiteral("datagram %1 at the peer is \"%2\"").arg(i).arg(QString::fromUtf8(got[i])));
                break;
            }
        }
        expect(got.size() == std::size_t(kPresses),
               QStringLiteral("the peer got %1 datagrams, not %2").arg(got.size()).arg(kPresses));
    }

    Fault m_fault;
    QString m_input;
    QString& m_trouble;
    std::optional<Peer> m_squatter;
    std::unique_ptr<Host> m_host;
    std::unique_ptr<ResolverStub> m_resolver;
};

// Whether a datagram from a peer still becomes its received line, the last in the list. A
// window expected not to receive gets as long as a line that should not come needs to show.
bool receives(Window& w, bool expected)
{
    Peer witness(kWitnessPort);
    const qsizetype before = w.lstOutput->count();
    if (!witness.sendTo(QStringLiteral("127.0.0.1"), 1002, "still receiving"))
        return false;
    const QString line = QStringLiteral("127.0.0.1[%1]>>still receiving").arg(kWitnessPort);
    if (!waitFor([&] { return w.lstOutput->count() > before; }, expected ? kTimeoutMs : kSettleMs))
        return false;
    return w.lstOutput->count() == before + 1 && w.lstOutput->line(before) == line;
}

Observed observe(Fault fault, const QString& input, qsizetype lineCount, bool receiving)
{
    Observed seen;
    Scene scene(fault, input, seen.trouble);
    Window w;
    if (!w.show() && seen.trouble.isEmpty())
        seen.trouble = QStringLiteral("the window never became active");
    scene.act(w);
    waitFor([&] { return w.lstOutput->count() >= lineCount; });
    QTest::qWait(kSettleMs);
    scene.finish();
    seen.lines = w.lines();
    seen.warning = w.warningText();
    seen.sendEnabled = w.txtSend->isEnabled() && w.cmdSend->isEnabled();
    seen.receives = receives(w, receiving);
    return seen;
}

// What the spawned copy is to observe: the fault, the lines to wait for and whether it should
// receive; and the input, as UTF-8.
constexpr const char* kChildJob = "WRENLOW_FAULTS_CHILD";
constexpr const char* kChildInput = "WRENLOW_FAULTS_CHILD_INPUT";
// Where the copy writes what it saw.
constexpr int kChildReport = 3;

// As an ordinary user: a copy of this program, spawned into this namespace, that gives up every
// capability before it starts, so it may not bind a port below 1024 here either. Spawned, not
// forked: a forked copy of a process whose toolkit has started threads may wait on them forever.
Observed observeWithoutCapabilities(Fault fault, const QString& input, qsizetype lineCount, bool receiving)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return {{}, {}, false, false, QStringLiteral("no pipe")};
    const QByteArray program = QCoreApplication::applicationFilePath().toLocal8Bit();
    const QByteArray job = QByteArray(kChildJob) + '=' + QByteArray::number(static_cast<int>(fault)) + ':'
        + QByteArray::number(lineCount) + ':' + (receiving ? '1' : '0');
    const QByteArray text = QByteArray(kChildInput) + '=' + input.toUtf8();
    std::vector<QByteArray> environment{job, text};
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!QByteArray(*entry).startsWith("WRENLOW_FAULTS_"))
            environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (QByteArray& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(program.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], kChildReport);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, program.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(channel[1]);
    if (spawned != 0) {
        ::close(channel[0]);
        return {
            {}, {}, false, false, QStringLiteral("no child: %1").arg(QString::fromLocal8Bit(std::strerror(spawned)))};
    }
    QByteArray bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    Observed seen;
    QDataStream in(bytes);
    in >> seen;
    if (bytes.isEmpty())
        seen.trouble = QStringLiteral("the child said nothing");
    return seen;
}

// The spawned copy's main: in the parent's namespace, without capabilities, headless.
int observeAsChild(const char* job, int argc, char** argv)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    const bool dropped = ::syscall(SYS_capset, &header, none) == 0;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QList<QByteArray> parts = QByteArray(job).split(':');
    Observed seen;
    if (!dropped)
        seen.trouble = QStringLiteral("capset failed");
    else if (parts.size() != 3)
        seen.trouble = QStringLiteral("a job the child cannot read");
    else
        seen = observe(static_cast<Fault>(parts[0].toInt()), QString::fromUtf8(qgetenv(kChildInput)),
                       parts[1].toLongLong(), parts[2] == "1");
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << seen;
    for (qsizetype at = 0; at < bytes.size();) {
        const ssize_t n = ::write(kChildReport, bytes.constData() + at, static_cast<size_t>(bytes.size() - at));
        if (n <= 0)
            break;
        at += n;
    }
    return 0;
}

QString permissionAdvice()
{
    return QStringLiteral("Cannot receive on port 1002: permission denied. Ports below 1024 need the "
                          "cap_net_bind_service capability (sudo setcap cap_net_bind_service=+ep %1) or a "
                          "lower net.ipv4.ip_unprivileged_port_start")
        .arg(QCoreApplication::applicationFilePath());
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void fault_data();
    void fault();
    void receivedTextIsExact_data();
    void receivedTextIsExact();
};

void TestFaults::initTestCase()
{
    QString why;
    QVERIFY2(ResolverStub::takeOverLookups(kLookupTimeoutSeconds, why), qPrintable(why));
}

void TestFaults::fault_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("sendEnabled");
    QTest::addColumn<bool>("receives");

    const QString sent = QStringLiteral("127.0.0.1[1001]<<Test message");
    const QString none;

    // Start-up faults: the last failure is the first line, sending is off for good, and since
    // nothing is bound nothing is received.
    QTest::newRow("port 1002 taken before start")
        << Fault::PortTaken << none
        << QStringList{QStringLiteral("Cannot receive on port 1002: another program already uses it (%1)")
                           .arg(errorWords(EADDRINUSE))}
        << none << false << false;
    QTest::newRow("no permission to bind port 1002")
        << Fault::NoPermission << none << QStringList{permissionAdvice()} << none << false << false;

    // Faults the network reports later, by event: the sent line stays, its error line follows.
    QTest::newRow("remote port closed: ICMP port unreachable")
        << Fault::PortClosed << none
        << QStringList{sent,
                       QStringLiteral("Nobody receives at 127.0.0.1[1001]: the datagram sent there was "
                                      "refused (ICMP port unreachable)")}
        << none << true << true;
    QTest::newRow("host with a route but no ARP answer")
        << Fault::NoArpAnswer << none
        << QStringList{QStringLiteral("198.51.100.99[1001]<<Test message"),
                       // The failed ARP is reported by this machine's own end of the link.
                       QStringLiteral("198.51.100.99[1001] cannot be reached: the datagram sent there was lost, "
                                      "reported by 198.51.100.1 (%1)")
                           .arg(errorWords(EHOSTUNREACH))}
        << none << true << true;
    QTest::newRow("name that does not resolve")
        << Fault::NameUnknown << none
        << QStringList{QStringLiteral("no-such-host.test[1001]<<Test message"),
                       QStringLiteral("Cannot send to \"no-such-host.test\": the name does not resolve (%1)")
                           .arg(lookupWords(EAI_NONAME))}
        << none << true << true;
    QTest::newRow("name lookup that hangs")
        << Fault::LookupHangs << none
        << QStringList{QStringLiteral("hangs.test[1001]<<Test message"),
                       QStringLiteral("127.0.0.1[%1]>>during the lookup").arg(kDuringLookupPort),
                       QStringLiteral("Cannot send to \"hangs.test\": the name could not be looked up just now (%1)")
                           .arg(lookupWords(EAI_AGAIN))}
        << none << true << true;

    // Past what may wait for a lookup that hangs, a Send is refused as others are; those that
    // wait fail once the lookup gives up.
    QStringList waitFull;
    for (int i = 0; i < kWaitingBigTexts; ++i)
        waitFull << QStringLiteral("hangs.test[1001]<<") + kBigText;
    for (int i = 0; i < kWaitingBigTexts; ++i)
        waitFull << QStringLiteral("Cannot send to \"hangs.test\": the name could not be looked up just now (%1)")
                        .arg(lookupWords(EAI_AGAIN));
    QTest::newRow("Send past what may wait for a lookup that hangs")
        << Fault::LookupWaitFull << none << waitFull
        << QStringLiteral("Cannot send to \"hangs.test\" now: 64 datagrams (4,160,000 bytes) already wait for names "
                          "to be looked up, as many as may wait")
        << true << true;

    // Faults of the send call itself: nothing is listed, the warning says why.
    QTest::newRow("no route to the host")
        << Fault::NoRoute << none << QStringList{}
        << QStringLiteral("Cannot send to 192.0.2.20[1001]: no network route leads there (%1)")
               .arg(errorWords(ENETUNREACH))
        << true << true;
    QTest::newRow("network gone while bound")
        << Fault::NetworkGone << none << QStringList{QStringLiteral("198.51.100.2[1001]<<Test message")}
        << QStringLiteral("Cannot send to 198.51.100.2[1001]: no network route leads there (%1)")
               .arg(errorWords(ENETUNREACH))
        << true << true;
    QTest::newRow("remote port with letters")
        << Fault::RemotePortText << QStringLiteral("12a") << QStringList{}
        << QStringLiteral("Remote port: \"12a\" is not a whole number") << true << true;
    QTest::newRow("remote port empty") << Fault::RemotePortText << QString() << QStringList{}
                                       << QStringLiteral("Remote port is empty") << true << true;
    QTest::newRow("remote port 0") << Fault::RemotePortText << QStringLiteral("0") << QStringList{}
                                   << QStringLiteral(
                                          "Remote port: nothing can be sent to port 0; choose a port from 1 to 65535")
                                   << true << true;
    QTest::newRow("remote port -1") << Fault::RemotePortText << QStringLiteral("-1") << QStringList{}
                                    << QStringLiteral("Remote port: -1 is outside the range of ports, 1 to 65535")
                                    << true << true;
    QTest::newRow("remote port 65536") << Fault::RemotePortText << QStringLiteral("65536") << QStringList{}
                                       << QStringLiteral("Remote port: 65536 is outside the range of ports, 1 to 65535")
                                       << true << true;
    QTest::newRow("remote port 2147483648")
        << Fault::RemotePortText << QStringLiteral("2147483648") << QStringList{}
        << QStringLiteral("Remote port: \"2147483648\" does not fit in 32 bits") << true << true;
    QTest::newRow("host of 100,000 characters")
        << Fault::HostText << QString(100000, u'a') << QStringList{}
        << QStringLiteral("Cannot send to \"%1…\": it is neither a host name nor an IP address").arg(QString(60, u'a'))
        << true << true;
    QTest::newRow("host with a space at its end")
        << Fault::HostText << QStringLiteral("192.0.2.20 ") << QStringList{}
        << QStringLiteral("Cannot send to \"192.0.2.20 \": it has a space at its end") << true << true;
    QTest::newRow("host with a space at its start")
        << Fault::HostText << QStringLiteral(" 192.0.2.20") << QStringList{}
        << QStringLiteral("Cannot send to \" 192.0.2.20\": it has a space at its start") << true << true;
    QTest::newRow("host in the old octal form")
        << Fault::HostText << QStringLiteral("0300.0.2.20") << QStringList{}
        << QStringLiteral("Cannot send to \"0300.0.2.20\": it is not an IPv4 address written as four numbers from 0 "
                          "to 255 without leading zeros")
        << true << true;
    QTest::newRow("text of 65,508 bytes")
        << Fault::SendText << QString(kMaxPayloadIPv4 + 1, u'z') << QStringList{}
        << QStringLiteral("Cannot send 65,508 bytes in one datagram: at most 65,507 bytes fit") << true << true;
    QTest::newRow("text of 1,000,000 characters")
        << Fault::SendText << QString(1000000, u'x') << QStringList{}
        << QStringLiteral("Cannot send 1,000,000 bytes in one datagram: at most 65,507 bytes fit") << true << true;

    QStringList presses;
    for (int i = 0; i < kPresses; ++i)
        presses << pressLine(i);
    QTest::newRow("Send pressed 10,000 times") << Fault::ManyPresses << none << presses << none << true << true;
}

void TestFaults::fault()
{
    QFETCH(Fault, fault);
    QFETCH(QString, input);
    QFETCH(QStringList, lines);
    QFETCH(QString, warning);
    QFETCH(bool, sendEnabled);
    QFETCH(bool, receives);

    const Observed seen = fault == Fault::NoPermission
        ? observeWithoutCapabilities(fault, input, lines.size(), receives)
        : observe(fault, input, lines.size(), receives);
    QVERIFY2(seen.trouble.isEmpty(), qPrintable(seen.trouble));
    QCOMPARE(seen.lines, lines);
    QCOMPARE(seen.warning, warning);
    QCOMPARE(seen.sendEnabled, sendEnabled);
    QCOMPARE(seen.receives, receives);
}

// Every datagram is listed as exactly the text it reads as, whatever it holds.
void TestFaults::receivedTextIsExact_data()
{
    wrenlow::test::addReceivedTextRows();
}

void TestFaults::receivedTextIsExact()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    Window w;
    QVERIFY(w.show());
    Peer peer;
    QVERIFY(peer.sendTo(QStringLiteral("127.0.0.1"), 1002, bytes));
    QVERIFY(waitFor([&] { return w.lstOutput->count() == 1; }));
    const QString prefix = QStringLiteral("127.0.0.1[%1]>>").arg(peer.port());
    QCOMPARE(w.lstOutput->line(0), prefix + text);
}

WRENLOW_TEST_MAIN_WITH_CHILD(TestFaults, kChildJob, observeAsChild)
#include "tst_faults.moc"
