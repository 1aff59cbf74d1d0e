// SPDX-License-Identifier: MIT
#include "PosixEngine.h"

#include <QFile>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/errqueue.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wrenlow {

namespace {

// A large receive buffer lets a burst wait in the kernel while the window paints. The kernel
// caps a plain request at net.core.rmem_max; the forced form works only with CAP_NET_ADMIN.
constexpr int kReceiveBufferBytes = 8 << 20;

// /proc/net/snmp and snmp6 hold a few kilobytes; one that fills this was cut and would give a
// number cut short.
constexpr qsizetype kCountersFileLimit = 64 * 1024;

// Never returns 0, which callers read as success. Call it straight after the failed call, before
// anything else can change errno.
int lastError()
{
    return errno != 0 ? errno : EIO;
}

// A small file of /proc, whole, or the errno value of the reading that failed.
int readWhole(const char* path, QByteArray& text)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return lastError();
    text.resize(kCountersFileLimit);
    qsizetype used = 0;
    int error = 0;
    while (used < text.size()) {
        const ssize_t got = ::read(fd, text.data() + used, static_cast<std::size_t>(text.size() - used));
        if (got > 0) {
            used += got;
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            error = lastError();
            break;
        }
    }
    ::close(fd);
    if (error == 0 && used == text.size())
        error = EFBIG;
    text.truncate(used);
    return error;
}

void enable(int fd, int level, int option)
{
    // The result is dropped on purpose: the socket still sends and receives without these options.
    const int on = 1;
    ::setsockopt(fd, level, option, &on, sizeof on);
}

// The interface of the IPv4 default route, from the kernel's routing table of this namespace.
QByteArray defaultRouteInterface()
{
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly))
        return {};
    routes.readLine(); // column headings
    // The count bounds the work on a very long table to 4096 lines.
    for (int guard = 0; guard < 4096 && !routes.atEnd(); ++guard) {
        const QList<QByteArray> fields = routes.readLine().simplified().split(' ');
        // The columns used are 0 for the interface, 1 for the destination, 3 for the flags and 7
        // for the mask, so a line needs at least eight.
        if (fields.size() < 8)
            continue;
        bool ok = false;
        const unsigned flags = fields[3].toUInt(&ok, 16);
        // A default route has destination and mask both zero. Flags are hexadecimal and bit 0
        // marks a route that is up: "0003" passes, "0002" does not.
        if (ok && fields[1] == "00000000" && fields[7] == "00000000" && (flags & 0x1U) != 0)
            return fields[0];
    }
    return {};
}

} // namespace

std::shared_ptr<DatagramEngine> makePosixEngine()
{
    return std::make_shared<PosixEngine>();
}

int PosixEngine::open(int& fd, bool& dualStack)
{
    fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    dualStack = fd >= 0;
    if (fd >= 0) {
        const int off = 0;
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
            ::close(fd);
            fd = -1;
            dualStack = false;
        }
    }
    if (fd < 0) {
        // No IPv6 on this machine: IPv4 alone still serves.
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return lastError();
    }
    // Without these, Linux says nothing to an unconnected UDP socket about ICMP errors.
    enable(fd, IPPROTO_IP, IP_RECVERR);
    if (dualStack)
        enable(fd, IPPROTO_IPV6, IPV6_RECVERR);
    // Broadcast addresses are hosts a user may type like any other. Linux refuses a send to one
    // with EACCES unless this is set; it changes nothing for any other destination, and setting
    // it once spares finding out before each send which addresses are some interface's broadcast.
    enable(fd, SOL_SOCKET, SO_BROADCAST);
    // Counts what the kernel drops for want of room, so the user hears of it.
    enable(fd, SOL_SOCKET, SO_RXQ_OVFL);
    // The moment each datagram came, for its line: the kernel's, not when the window got to it.
    enable(fd, SOL_SOCKET, SO_TIMESTAMPNS);
    const int wanted = kReceiveBufferBytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
    return 0;
}

// The address family must match the socket's, so dualStack has to be the value open() gave for
// this fd. Port 0 lets the kernel choose a free one.
int PosixEngine::bind(int fd, bool dualStack, std::uint16_t port)
{
    int result = 0;
    if (dualStack) {
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        any.sin6_port = htons(port);
        result = ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    } else {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = htons(port);
        result = ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    }
    return result == 0 ? 0 : lastError();
}

int PosixEngine::send(int fd, const PeerAddress& to, const char* data, std::size_t size)
{
    for (;;) {
        const ssize_t sent = ::sendto(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&to.storage), to.length);
        // A datagram is sent whole or not at all, so there is no partial count to handle.
        if (sent >= 0)
            return 0;
        // Only an interrupted call is repeated. A full send buffer comes back as EAGAIN instead of
        // blocking the thread.
        if (errno != EINTR)
            return lastError();
    }
}

int PosixEngine::receive(int fd, ReceiveBatch& batch)
{
    for (;;) {
        // prepare() points at the first unfilled header, so a read appends: with a limit of 64 and
        // 10 datagrams held, it offers 54 headers starting at index 10.
        const int got = ::recvmmsg(fd, batch.prepare(), static_cast<unsigned>(batch.room()), MSG_DONTWAIT, nullptr);
        if (got >= 0) {
            // Must follow the read before the batch is used, since it takes the sizes, senders and
            // arrival times out of the headers.
            batch.setFilled(got);
            return got > 0 ? 0 : EAGAIN;
        }
        if (errno != EINTR)
            return lastError();
    }
}

int PosixEngine::dropCount(int fd, std::uint32_t& count)
{
    std::uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0)
        return lastError();
    // The kernel shortens length to what it wrote. The drop counter is at index 8, so at least 9 *
    // 4 = 36 bytes must have come for it to be real.
    if (length < (SK_MEMINFO_DROPS + 1) * sizeof info[0])
        return EPROTO;
    count = info[SK_MEMINFO_DROPS];
    return 0;
}

int PosixEngine::udpErrorCounts(UdpErrorCounts& counts)
{
    // The thread's own namespace, not the process's: a thread may have entered another one.
    QByteArray snmp;
    QByteArray snmp6;
    if (const int error = readWhole("/proc/thread-self/net/snmp", snmp); error != 0)
        return error;
    // A kernel without IPv6 has no such file, and no IPv6 datagram to drop.
    if (const int error = readWhole("/proc/thread-self/net/snmp6", snmp6); error != 0 && error != ENOENT)
        return error;
    return parseUdpErrorCounts(snmp, snmp6, counts) ? 0 : EPROTO;
}

int PosixEngine::readQueuedError(int fd, QueuedError& error)
{
    alignas(cmsghdr) char control[512];
    iovec vector{error.quote.data(), error.quote.size()};
    msghdr message{};
    message.msg_name = &error.destination.storage;
    message.msg_namelen = sizeof error.destination.storage;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    for (;;) {
        // The data is the quoted payload of the datagram reported; a longer quote is cut.
        const ssize_t got = ::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (got >= 0) {
            error.quoted = static_cast<std::size_t>(got);
            break;
        }
        if (errno != EINTR)
            return lastError();
    }
    error.destination.length = message.msg_namelen;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        const bool v4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
        const bool v6 = c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR;
        if (!v4 && !v6)
            continue;
        const std::size_t carried = c->cmsg_len - CMSG_LEN(0);
        if (carried < sizeof(sock_extended_err))
            continue;
        sock_extended_err report{};
        std::memcpy(&report, CMSG_DATA(c), sizeof report);
        // The reporting host's address follows the report (SO_EE_OFFENDER).
        const std::size_t offered = carried - sizeof report;
        sockaddr_storage reporter{};
        std::memcpy(&reporter, CMSG_DATA(c) + sizeof report, std::min(offered, sizeof reporter));
        const std::size_t needed = reporter.ss_family == AF_INET ? sizeof(sockaddr_in)
            : reporter.ss_family == AF_INET6                     ? sizeof(sockaddr_in6)
                                                                 : 0;
        if (needed != 0 && offered >= needed) {
            error.reporter.storage = reporter;
            error.reporter.length = static_cast<socklen_t>(needed);
        }
        error.error = static_cast<int>(report.ee_errno);
        error.origin = report.ee_origin;
        error.icmpType = report.ee_type;
        error.icmpCode = report.ee_code;
        return 0;
    }
    // An entry without a report still consumed the queue's head; say what little we know.
    error.error = EIO;
    return 0;
}

int PosixEngine::wait(int fd, int wakeFd, int ms, Readiness& ready)
{
    pollfd watched[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    ready = {};
    if (::poll(watched, 2, ms) < 0)
        return lastError();
    ready.readable = (watched[0].revents & POLLIN) != 0;
    ready.error = (watched[0].revents & POLLERR) != 0;
    ready.other = watched[0].revents != 0 && !ready.readable && !ready.error;
    ready.woken = (watched[1].revents & POLLIN) != 0;
    return 0;
}

int PosixEngine::takePendingError(int fd, int& pending)
{
    socklen_t length = sizeof pending;
    pending = 0;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 ? 0 : lastError();
}

void PosixEngine::close(int fd)
{
    ::close(fd);
}

// Prefers the first IPv4 address on the default route's interface, then the first on an interface
// that is up and not loopback, then 127.0.0.1.
int PosixEngine::localIPv4(QString& address)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return lastError();
    const QByteArray routed = defaultRouteInterface();
    // Both pointers refer into the list, so the text must be made before freeifaddrs releases it.
    const in_addr* chosen = nullptr;
    const in_addr* firstUp = nullptr;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // Interfaces without an address are listed with a null ifa_addr.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* v4 = &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
        if (!routed.isEmpty() && routed == i->ifa_name && chosen == nullptr)
            chosen = v4;
        const bool up = (i->ifa_flags & IFF_UP) != 0 && (i->ifa_flags & IFF_LOOPBACK) == 0;
        if (up && firstUp == nullptr)
            firstUp = v4;
    }
    if (chosen == nullptr)
        chosen = firstUp;
    char text[INET_ADDRSTRLEN] = "127.0.0.1";
    if (chosen != nullptr)
        ::inet_ntop(AF_INET, chosen, text, sizeof text);
    ::freeifaddrs(list);
    address = QString::fromLatin1(text);
    return 0;
}

// Blocks until the lookup ends. Addresses are appended in getaddrinfo's order, with port 0.
int PosixEngine::resolve(const QString& host, std::vector<PeerAddress>& addresses, QString& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found);
    if (result != 0) {
        // EAI_SYSTEM means that the cause is in errno; the other codes have their own texts.
        error = QString::fromLocal8Bit(result == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(result));
        return result;
    }
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        PeerAddress p;
        std::memcpy(&p.storage, a->ai_addr, a->ai_addrlen);
        p.length = a->ai_addrlen;
        addresses.push_back(p);
    }
    ::freeaddrinfo(found);
    if (addresses.empty()) {
        error = QStringLiteral("the name has no address");
        return EAI_NODATA;
    }
    return 0;
}

} // namespace wrenlow
