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
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wrenlow::test {

namespace {

QString errnoText(const char* what)
{
    return QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromUtf8(std::strerror(errno));
}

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
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!ok)
        why = errnoText("bringing loopback up");
    ::close(fd);
    return ok;
}

int shell(const QString& command)
{
    const int status = std::system(command.toUtf8().constData());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

bool enterPrivateNetwork(QString& why)
{
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        why = errnoText("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
        return false;
    }
    // Map ourselves to root inside, which grants the network capabilities there and only there.
    writeFile("/proc/self/setgroups", "deny");
    if (!writeFile("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1")
        || !writeFile("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1")) {
        why = errnoText("writing the user namespace's id maps");
        return false;
    }
    return loopbackUp(why);
}

bool runHere(const QString& command)
{
    return shell(command) == 0;
}

Host::Host(const QString& localAddress, const QString& remoteAddress)
{
    static int serial = 0;
    const QString near = QStringLiteral("wl%1a").arg(serial);
    const QString far = QStringLiteral("wl%1b").arg(serial);
    ++serial;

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
    const bool started = child > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
    if (!started) {
        m_error = QStringLiteral("could not start the host's namespace");
        return;
    }
    m_holder = child;
    m_netns = ::open(QByteArray("/proc/" + QByteArray::number(child) + "/ns/net").constData(),
                     O_RDONLY | O_CLOEXEC);
    if (m_netns < 0) {
        m_error = errnoText("opening the host's namespace");
        return;
    }
    const QString pid = QString::number(child);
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
    if (m_holder > 0) {
        ::kill(m_holder, SIGKILL);
        ::waitpid(m_holder, nullptr, 0);
    }
}

Host::Scope::Scope(const Host& host)
{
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
    Scope inside(*this);
    return shell(command) == 0;
}

} // namespace wrenlow::test
