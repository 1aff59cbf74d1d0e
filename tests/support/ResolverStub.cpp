// SPDX-License-Identifier: MIT
#include "ResolverStub.h"

#include "PrivateNetwork.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wrenlow::test {

namespace {

// Answers this process's DNS questions from a UDP socket on loopback. takeOverLookups first points
// the resolver's configuration at that address; a ResolverStub then binds it, and a socket
// notifier calls serve() from the event loop whenever questions arrive. serve() uses questionEnd
// to find how much of a message to send back.
constexpr std::size_t kHeaderBytes = 12;

QString errnoText(const char* what)
{
    return QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromUtf8(std::strerror(errno));
}

// Where the question section of a DNS message ends, or 0 when it is malformed.
std::size_t questionEnd(const unsigned char* m, std::size_t size)
{
    std::size_t at = kHeaderBytes;
    while (at < size && m[at] != 0) {
        // A length byte with either top bit set is no plain label, so the message is refused.
        if ((m[at] & 0xC0) != 0)
            return 0;
        at += 1 + m[at];
    }
    // For the name a.bc the labels take the offset from 12 to 14 and 17, and these five bytes end
    // the question at 22. A message shorter than that gives 0.
    at += 1 + 4; // the root label, then type and class
    return at <= size ? at : 0;
}

} // namespace

bool ResolverStub::takeOverLookups(int timeoutSeconds, QString& why)
{
    if (::unshare(CLONE_NEWNS) != 0) {
        why = errnoText("unshare(CLONE_NEWNS)");
        return false;
    }
    // Must come before coverFile, whose mounts could otherwise spread to other mount namespaces.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = errnoText("making the mounts private");
        return false;
    }
    const QByteArray resolv =
        "nameserver 127.0.0.53\noptions timeout:" + QByteArray::number(timeoutSeconds) + " attempts:1\n";
    return coverFile("/etc/resolv.conf", resolv, why) && coverFile("/etc/nsswitch.conf", "hosts: files dns\n", why);
}

// If the socket or the bind fails, m_fd stays -1 and ok() is false.
ResolverStub::ResolverStub(Mode mode) : m_mode(mode)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(0x7F000035); // 127.0.0.53
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { serve(); });
}

ResolverStub::~ResolverStub()
{
    // The notifier goes first, so that it never watches a closed descriptor.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void ResolverStub::serve()
{
    unsigned char message[512];
    for (;;) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(m_fd, message, sizeof message, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // The socket does not block, so the loop drains what is queued and ends here.
        if (got < 0)
            return;
        // Counts every datagram received, even malformed or unanswered ones.
        ++m_questions;
        const std::size_t end = questionEnd(message, static_cast<std::size_t>(got));
        if (m_mode == Mode::Silent || end == 0)
            continue;
        // The question comes back with the answer bit, recursion available and NXDOMAIN.
        message[2] = static_cast<unsigned char>(0x80 | (message[2] & 0x79));
        message[3] = 0x80 | 3;
        // Clears the answer, authority and additional counts, because the reply is cut off at the
        // end of the question.
        std::memset(message + 6, 0, 6);
        ::sendto(m_fd, message, end, 0, reinterpret_cast<const sockaddr*>(&from), length);
    }
}

} // namespace wrenlow::test
