// SPDX-License-Identifier: MIT
#include "PrivateNetwork.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wrenlow::test {

namespace {

// Builds test networks out of Linux namespaces: one the process moves into, and further ones
// joined to it as other hosts. Entry runs in a fixed order: unshare, id maps if there is a user
// namespace, private mounts, name files, loopback. A Host forks a child to hold its namespace,
// opens that namespace through the child's pid, and sets up both ends of the link with shell
// commands. Steps stop at the first failure, which is reported as false with a reason, or through
// the Host's error().
QString errnoText(const char* what)
{
    return QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromUtf8(std::strerror(errno));
}

// Opens without O_CREAT, as it serves files that exist already under /proc. The text goes out in a
// single write, which the id map files require; a short write counts as failure.
bool writeFile(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(fd);
    return ok;
}

bool loopbackUp(QString& why)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = errnoText("socket");
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    // The ioctl below replaces the whole set of flags, so the bit is added to those just read. A
    // new network namespace starts with loopback down.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!ok)
        why = errnoText("bringing loopback up");
    ::close(fd);
    return ok;
}

// Name lookups inside the tests must not depend on the machine's files, nor reach its DNS
// servers: "localhost" is ours, and every other name asks a resolver on our own loopback,
// where nothing listens, so it fails at once.
constexpr char kHosts[] = "127.0.0.1 localhost\n::1 localhost ip6-localhost\n";
constexpr char kResolver[] = "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n";

// The files live on a tmpfs of this mount namespace: nothing is left on the machine's disk,
// and they stay linked, so a test may mount over them again.
bool overlayFile(const QByteArray& home, const char* name, const char* text, QString& why)
{
    const QByteArray target = QByteArray("/etc/") + name;
    struct stat existing {};
    if (::stat(target.constData(), &existing) != 0)
        return true; // nothing to hide; the C library's defaults apply
    const QByteArray path = home + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = errnoText("making a private name file");
        return false;
    }
    const auto length = static_cast<ssize_t>(std::strlen(text));
    const bool written = ::write(fd, text, static_cast<size_t>(length)) == length;
    ::close(fd);
    if (!written || ::mount(path.constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0) {
        why = errnoText(target.constData());
        return false;
    }
    return true;
}

// Mounts a small tmpfs on a fresh directory and lays the name files over /etc from there. The
// clean-up at the end runs on failure too.
bool privateNameFiles(QString& why)
{
    char home[] = "/tmp/wrenlow-test-XXXXXX";
    if (::mkdtemp(home) == nullptr) {
        why = errnoText("mkdtemp");
        return false;
    }
    bool ok = ::mount("wrenlow-test", home, "tmpfs", 0, "size=64k") == 0;
    if (!ok)
        why = errnoText("mounting a private tmpfs");
    ok = ok && overlayFile(home, "hosts", kHosts, why) && overlayFile(home, "resolv.conf", kResolver, why);
    // The bind mounts keep the tmpfs alive; its own mount point can go.
    ::umount2(home, MNT_DETACH);
    ::rmdir(home);
    return ok;
}

// Turns the wait status into the exit code: a command that exits 2 gives 2. A shell that was
// killed or could not be started gives -1, so callers comparing with 0 see a failure.
int shell(const QString& command)
{
    const int status = std::system(command.toUtf8().constData());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

bool enterPrivateNetwork(QString& why)
{
    // Both ids are read before unshare, because inside the new user namespace they are unmapped
    // until the maps are written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) {
        why = errnoText("unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS)");
        return false;
    }
    // Map ourselves to root inside, which grants the network capabilities there and only there.
    writeFile("/proc/self/setgroups", "deny");
    // For uid 1000 the line is "0 1000 1": id 0 inside stands for 1000 outside, for a range of one
    // id. Without privileges the kernel accepts the gid map only after setgroups has been denied,
    // hence the write before this.
    if (!writeFile("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1")
        || !writeFile("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1")) {
        why = errnoText("writing the user namespace's id maps");
        return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = errnoText("making the mount namespace private");
        return false;
    }
    return privateNameFiles(why) && loopbackUp(why);
}

bool enterPrivateNetworkAsRoot(QString& why)
{
    // With no user namespace to grant capabilities, the caller must already hold CAP_SYS_ADMIN.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        why = errnoText("unshare(CLONE_NEWNET | CLONE_NEWNS)");
        return false;
    }
    // Where the machine's root mount is shared, mounts made here would otherwise spread back and
    // cover the machine's own /etc files.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = errnoText("making the mount namespace private");
        return false;
    }
    return privateNameFiles(why) && loopbackUp(why);
}

bool runHere(const QString& command)
{
    return shell(command) == 0;
}

bool coverFile(const char* target, const QByteArray& text, QString& why)
{
    char path[] = "/tmp/wrenlow-etc-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        why = errnoText("mkstemp");
        return false;
    }
    const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(fd);
    // The mount must come before the unlink, as it looks the file up by path; afterwards the mount
    // itself keeps the file's contents alive.
    const bool mounted = written && ::mount(path, target, nullptr, MS_BIND, nullptr) == 0;
    if (!mounted)
        why = errnoText(written ? target : "writing a temporary file");
    ::unlink(path);
    return mounted;
}

// The new mount hides the previous file completely, so the "localhost" lines are written again. A
// second call replaces the names of the first instead of adding to them.
bool addHostNames(const QByteArray& lines, QString& why)
{
    return coverFile("/etc/hosts", QByteArray(kHosts) + lines, why);
}

Host::Host(const QString& localAddress, const QString& remoteAddress)
{
    // Numbers the interface pairs, wl0a with wl0b, then wl1a with wl1b, so that several hosts can
    // exist side by side.
    static int serial = 0;
    const QString near = QStringLiteral("wl%1a").arg(serial);
    const QString far = QStringLiteral("wl%1b").arg(serial);
    ++serial;
    m_localInterface = near;
    m_remoteInterface = far;

    // The child reports through this pipe once it has tried to unshare. Without that wait the
    // parent could open /proc/<pid>/ns/net too early and get its own namespace.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        m_error = errnoText("pipe");
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // The child only holds the new namespace open so that `ip` can name it by pid.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        char ok = ::unshare(CLONE_NEWNET) == 0 ? 1 : 0;
        if (::write(ready[1], &ok, 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    // The parent's copy of the write end is closed by now, so if the child dies early the read
    // returns 0 instead of blocking.
    const bool started = child > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
    if (!started) {
        m_error = QStringLiteral("could not start the host's namespace");
        return;
    }
    m_holder = child;
    m_netns = ::open(QByteArray("/proc/" + QByteArray::number(child) + "/ns/net").constData(), O_RDONLY | O_CLOEXEC);
    if (m_netns < 0) {
        m_error = errnoText("opening the host's namespace");
        return;
    }
    const QString pid = QString::number(child);
    // The first command creates both ends and puts the far one straight into the child's
    // namespace. Each end then gets its address on its own side, the far one through run().
    m_ok = runHere(QStringLiteral("ip link add %1 type veth peer name %2 netns %3").arg(near, far, pid))
        && runHere(QStringLiteral("ip addr add %1/24 dev %2 && ip link set %2 up").arg(localAddress, near))
        && run(QStringLiteral("ip link set lo up && ip addr add %1/24 dev %2 && ip link set %2 up")
                   .arg(remoteAddress, far));
    if (!m_ok)
        m_error = QStringLiteral("could not join the host with a veth pair (is iproute2 installed?)");
}

Host::~Host()
{
    if (m_netns >= 0)
        ::close(m_netns);
    // The child pauses for ever, so it has to be killed; waitpid then reaps it so that no zombie
    // remains.
    if (m_holder > 0) {
        ::kill(m_holder, SIGKILL);
        ::waitpid(m_holder, nullptr, 0);
    }
}

Host::Scope::Scope(const Host& host)
{
    // Network namespaces belong to threads, so the way back is taken from thread-self, and before
    // the switch.
    m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (host.m_netns >= 0)
        ::setns(host.m_netns, CLONE_NEWNET);
}

Host::Scope::~Scope()
{
    if (m_home >= 0) {
        ::setns(m_home, CLONE_NEWNET);
        ::close(m_home);
    }
}

bool Host::run(const QString& command) const
{
    // The shell started below inherits this thread's namespace, so the command acts on the other
    // host; the thread returns home when this goes out of scope.
    Scope inside(*this);
    return shell(command) == 0;
}

} // namespace wrenlow::test
