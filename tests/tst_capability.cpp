// SPDX-License-Identifier: MIT
// The built program with the right to bind low ports, as an install grants it: it binds port
// 1002 with it and gives it up before anything else runs, so that once the window is up no
// thread of it holds the right, and code of the user's that the toolkit loads never held it.
// Each way the bind fails still gives the start-up line it always gave.
//
// As root, a copy of the program gets the file capability and starts as an ordinary user, so
// that the C library runs it in secure-execution mode, as on a real install; elsewhere it gets
// the right as an ambient capability. Either way in a network namespace of the test's own.
#include "Peer.h"
#include "PrivateNetwork.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

using wrenlow::test::Peer;

namespace {

// Generous: only a broken program takes this long to show its window, even under a sanitizer.
constexpr int kTimeoutMs = 30000;
constexpr uid_t kOrdinaryUser = 65534; // nobody
constexpr std::uint64_t kBindBit = std::uint64_t(1) << CAP_NET_BIND_SERVICE;

const QString kProgramToken = QStringLiteral("<program>");

enum class Grant {
    FileCapability, // on the program's file, as setcap cap_net_bind_service=+ep gives it
    Ambient,        // held before exec and kept across it
    None,
};

// What keeps a file capability from taking effect.
enum class Block {
    Nothing,
    NoSuid,     // the file system the program runs from is mounted nosuid
    NoNewPrivs, // the program is started with no_new_privs
};
// Not a bounding set without the capability, as in many containers: the kernel then refuses to
// start a program whose file capability is marked effective at all.

QString errnoWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString failedBecause(const char* what)
{
    return QString::fromUtf8(what) + QStringLiteral(": ") + errnoWords(errno);
}

bool copyFile(const QString& from, const QString& to, mode_t mode)
{
    return QFile::copy(from, to) && ::chmod(QFile::encodeName(to).constData(), mode) == 0;
}

// A tmpfs of the test's own, holding a copy of the program and of the witness plugin that the
// user who runs the copy can read, and a report folder and runtime folder of that user's.
class Stage {
public:
    Stage(bool noSuid, bool fileCapability, uid_t user)
    {
        char dir[] = "/tmp/wrenlow-capability-XXXXXX";
        if (::mkdtemp(dir) == nullptr) {
            m_error = failedBecause("mkdtemp");
            return;
        }
        m_dir = QString::fromLocal8Bit(dir);
        if (::mount("wrenlow-test", dir, "tmpfs", noSuid ? MS_NOSUID : 0, "size=256m,mode=755") != 0) {
            m_error = failedBecause("mounting a tmpfs");
            return;
        }
        m_mounted = true;
        const QByteArray styles = QFile::encodeName(m_dir + QStringLiteral("/plugins/styles"));
        const QByteArray report = QFile::encodeName(reportDir());
        const QByteArray runtime = QFile::encodeName(runtimeDir());
        if (::mkdir(QFile::encodeName(pluginPath()).constData(), 0755) != 0 || ::mkdir(styles.constData(), 0755) != 0
            || ::mkdir(report.constData(), 0700) != 0 || ::mkdir(runtime.constData(), 0700) != 0
            || ::chown(report.constData(), user, user) != 0 || ::chown(runtime.constData(), user, user) != 0) {
            m_error = failedBecause("making the stage's folders");
            return;
        }
        if (!copyFile(QStringLiteral(WRENLOW_PROGRAM), program(), 0755)
            || !copyFile(QStringLiteral(WRENLOW_WITNESS),
                         QString::fromLocal8Bit(styles) + QStringLiteral("/witness.so"), 0644)) {
            m_error = QStringLiteral("cannot copy the program and the plugin onto the stage");
            return;
        }
        if (fileCapability) {
            vfs_cap_data caps{};
            caps.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
            caps.data[0].permitted = std::uint32_t(kBindBit);
            if (::setxattr(QFile::encodeName(program()).constData(), "security.capability", &caps, XATTR_CAPS_SZ_2, 0)
                != 0) {
                m_error = failedBecause("giving the copy the file capability");
                return;
            }
        }
        m_ok = true;
    }

    ~Stage()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir).constData(), MNT_DETACH);
        if (!m_dir.isEmpty())
            ::rmdir(QFile::encodeName(m_dir).constData());
    }

    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    bool ok() const { return m_ok; }
    const QString& error() const { return m_error; }
    QString program() const { return m_dir + QStringLiteral("/wrenlow"); }
    QString pluginPath() const { return m_dir + QStringLiteral("/plugins"); }
    QString reportDir() const { return m_dir + QStringLiteral("/report"); }
    QString report() const { return reportDir() + QStringLiteral("/witness"); }
    QString runtimeDir() const { return m_dir + QStringLiteral("/runtime"); }

private:
    QString m_dir;
    QString m_error;
    bool m_mounted = false;
    bool m_ok = false;
};

// What the witness plugin last wrote from inside the program.
struct Report {
    bool found = false;
    QByteArray loaded;
    bool shown = false;
    QStringList lines;
};

Report readReport(const QString& path)
{
    Report report;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return report;
    report.found = true;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("loaded "))
            report.loaded = line.mid(7);
        else if (line == "shown")
            report.shown = true;
        else if (line.startsWith("line "))
            report.lines << QUrl::fromPercentEncoding(line.mid(5));
    }
    return report;
}

// The value of the field `name` ("CapEff: <hex>") in a status file's text; -1 when it has none.
qint64 capabilityField(const QByteArray& status, const char* name)
{
    const QRegularExpression field(QString::fromLatin1(name) + QStringLiteral(":\\s*([0-9a-fA-F]+)"));
    const QRegularExpressionMatch match = field.match(QString::fromLatin1(status));
    bool ok = false;
    const qulonglong value = match.hasMatch() ? match.captured(1).toULongLong(&ok, 16) : 0;
    return ok ? qint64(value) : -1;
}

// Every thread of the process that holds the right to bind low ports, in words; empty when none
// does. `threads` counts those looked at.
QString threadsHoldingBind(qint64 pid, int& threads)
{
    QString holding;
    threads = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList ids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& id : ids) {
        QFile file(tasks + u'/' + id + QStringLiteral("/status"));
        if (!file.open(QIODevice::ReadOnly))
            continue; // a thread that just ended
        const QByteArray status = file.readAll();
        const qint64 effective = capabilityField(status, "CapEff");
        const qint64 permitted = capabilityField(status, "CapPrm");
        ++threads;
        if (effective < 0 || permitted < 0 || (effective & qint64(kBindBit)) != 0
            || (permitted & qint64(kBindBit)) != 0)
            holding += QStringLiteral("thread %1: CapEff %2 CapPrm %3; ")
                           .arg(id, QString::number(effective, 16), QString::number(permitted, 16));
    }
    return holding;
}

// AT_SECURE of the process, from its auxiliary vector; -1 when unreadable.
long secureExecution(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/auxv").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray vector = file.readAll();
    for (qsizetype at = 0; at + qsizetype(2 * sizeof(unsigned long)) <= vector.size();
         at += qsizetype(2 * sizeof(unsigned long))) {
        unsigned long entry[2];
        std::memcpy(entry, vector.constData() + at, sizeof entry);
        if (entry[0] == AT_SECURE)
            return long(entry[1]);
        if (entry[0] == AT_NULL)
            break;
    }
    return -1;
}

} // namespace

Q_DECLARE_METATYPE(Grant)
Q_DECLARE_METATYPE(Block)

class TestCapability : public QObject {
    Q_OBJECT

public:
    explicit TestCapability(bool root) : m_root(root) {}

private Q_SLOTS:
    void holdsTheRightOnlyForTheBind_data();
    void holdsTheRightOnlyForTheBind();

private:
    // The arguments of setpriv that start `program` with `grant` here: as root, as an ordinary
    // user; elsewhere as this namespace's root, whose powers do not survive exec.
    QStringList startAs(Grant grant, Block block, const QString& setpriv, const QString& program) const;
    // The right as this machine can give it: the file capability where the test is root.
    Grant grantHere() const { return m_root ? Grant::FileCapability : Grant::Ambient; }

    bool m_root;
};

QStringList TestCapability::startAs(Grant grant, Block block, const QString& setpriv, const QString& program) const
{
    QStringList args;
    if (m_root)
        args << QStringLiteral("--reuid=%1").arg(kOrdinaryUser) << QStringLiteral("--regid=%1").arg(kOrdinaryUser)
             << QStringLiteral("--clear-groups");
    else
        args << QStringLiteral("--securebits=+noroot,+noroot_locked");
    if (grant == Grant::Ambient)
        args << QStringLiteral("--inh-caps=-all,+net_bind_service")
             << QStringLiteral("--ambient-caps=-all,+net_bind_service");
    else
        args << QStringLiteral("--inh-caps=-all");
    args << QStringLiteral("--");
    // setpriv keeps root's permitted set across the change of user, and no_new_privs lets a file
    // grant what the process already holds: a second exec, as that user, leaves it nothing.
    if (block == Block::NoNewPrivs)
        args << setpriv << QStringLiteral("--no-new-privs") << QStringLiteral("--");
    return args << program;
}

void TestCapability::holdsTheRightOnlyForTheBind_data()
{
    QTest::addColumn<Grant>("grant");
    QTest::addColumn<Block>("block");
    QTest::addColumn<bool>("portTaken");
    // The start-up line, with <program> for the copy's path; empty: it binds and receives.
    QTest::addColumn<QString>("line");

    const QString denied = QStringLiteral("Cannot receive on port 1002: permission denied. ");
    const QString blocked = denied + QStringLiteral("The program has the cap_net_bind_service capability, but ");

    QTest::newRow("file capability, started as an ordinary user")
        << Grant::FileCapability << Block::Nothing << false << QString();
    QTest::newRow("ambient capability") << Grant::Ambient << Block::Nothing << false << QString();
    QTest::newRow("port taken by another program")
        << grantHere() << Block::Nothing << true
        << QStringLiteral("Cannot receive on port 1002: another program already uses it (%1)")
               .arg(errnoWords(EADDRINUSE));
    QTest::newRow("permission denied without the capability") << Grant::None << Block::Nothing << false
                                                              << denied
            + QStringLiteral("Ports below 1024 need the cap_net_bind_service capability (sudo setcap "
                             "cap_net_bind_service=+ep <program>) or a lower net.ipv4.ip_unprivileged_port_start");
    QTest::newRow("capability on a nosuid mount") << Grant::FileCapability << Block::NoSuid << false
                                                  << blocked
            + QStringLiteral("the file system it runs from is mounted nosuid, which keeps it from taking effect");
    QTest::newRow("capability under no_new_privs")
        << Grant::FileCapability << Block::NoNewPrivs << false
        << blocked + QStringLiteral("it was started with no_new_privs, which keeps the capability from taking effect");
}

void TestCapability::holdsTheRightOnlyForTheBind()
{
    QFETCH(Grant, grant);
    QFETCH(Block, block);
    QFETCH(bool, portTaken);
    QFETCH(QString, line);

    if (grant == Grant::FileCapability && !m_root)
        QSKIP("A file capability takes root to grant and an ordinary user to start with: this test is not root");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        QSKIP("setpriv (util-linux) is not installed");

    const Stage stage(block == Block::NoSuid, grant == Grant::FileCapability, m_root ? kOrdinaryUser : ::getuid());
    QVERIFY2(stage.ok(), qPrintable(stage.error()));
    line.replace(kProgramToken, stage.program());

    std::optional<Peer> squatter;
    if (portTaken) {
        squatter.emplace(1002, QStringLiteral("0.0.0.0"));
        QVERIFY(squatter->ok());
    }

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), stage.pluginPath());
    environment.insert(QStringLiteral("QT_STYLE_OVERRIDE"), QStringLiteral("WrenlowWitness"));
    environment.insert(QStringLiteral("WRENLOW_WITNESS_REPORT"), stage.report());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), stage.runtimeDir());
    environment.insert(QStringLiteral("HOME"), stage.runtimeDir());
    program.setProcessEnvironment(environment);
    program.start(setpriv, startAs(grant, block, setpriv, stage.program()));
    QVERIFY2(program.waitForStarted(kTimeoutMs), qPrintable(program.errorString()));
    const auto stop = qScopeGuard([&] {
        program.kill();
        program.waitForFinished(kTimeoutMs);
    });
    const qint64 pid = program.processId();
    QString said;
    auto output = [&] { return said += QString::fromLocal8Bit(program.readAllStandardError()); };

    Report report;
    const bool shown = QTest::qWaitFor(
        [&] {
            report = readReport(stage.report());
            return report.shown || program.state() == QProcess::NotRunning;
        },
        kTimeoutMs);
    QVERIFY2(shown && report.shown, qPrintable(QStringLiteral("the window never came up: ") + output()));

    // The positive control: code of the user's was loaded into the program.
    QVERIFY2(!report.loaded.isEmpty(), "the witness plugin recorded nothing when it was loaded");
    const qint64 pluginEffective = capabilityField(report.loaded, "CapEff");
    QVERIFY2(pluginEffective >= 0, report.loaded.constData());
    QVERIFY2((pluginEffective & qint64(kBindBit)) == 0,
             qPrintable(QStringLiteral("the plugin ran with the right to bind low ports: ")
                        + QString::fromLatin1(report.loaded)));
    if (grant == Grant::FileCapability && block == Block::Nothing)
        QCOMPARE(secureExecution(pid), 1L);

    int threads = 0;
    const QString holding = threadsHoldingBind(pid, threads);
    QVERIFY2(threads > 0, "no thread of the program could be read");
    QVERIFY2(holding.isEmpty(), qPrintable(QStringLiteral("of %1 threads, ").arg(threads) + holding));

    if (line.isEmpty()) {
        // Bound with the right, which no thread holds now: it receives all the same.
        Peer station;
        QVERIFY(station.ok());
        QVERIFY(station.sendTo(QStringLiteral("127.0.0.1"), 1002, "after the capability"));
        const QString received = QStringLiteral("127.0.0.1[%1]>>after the capability").arg(station.port());
        QVERIFY(QTest::qWaitFor([&] { return !readReport(stage.report()).lines.isEmpty(); }, kTimeoutMs));
        QCOMPARE(readReport(stage.report()).lines, QStringList{received});
    } else {
        // Listed once, and whole on standard error.
        QCOMPARE(report.lines, QStringList{line});
    }

    program.terminate();
    QVERIFY(program.waitForFinished(kTimeoutMs));
    if (!line.isEmpty())
        QVERIFY2(output().split(u'\n').contains(line), qPrintable(output()));
}

int main(int argc, char** argv)
{
    const bool root = ::geteuid() == 0;
    QString why;
    if (!(root ? wrenlow::test::enterPrivateNetworkAsRoot(why) : wrenlow::test::enterPrivateNetwork(why))) {
        std::fprintf(stderr, "cannot make a private network namespace: %s\n", qPrintable(why));
        return 2;
    }
    QCoreApplication app(argc, argv);
    TestCapability test(root);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_capability.moc"
