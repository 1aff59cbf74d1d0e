// SPDX-License-Identifier: MIT
#include "PortClaim.h"

#include "ErrorText.h"
#include "PosixEngine.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <utility>

namespace wrenlow {

namespace {

constexpr std::uint32_t kBindBit = 1U << CAP_NET_BIND_SERVICE; // in the first 32 capabilities

// What the toolkit's application file path would say; the application does not exist yet.
QString programFile()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof path))
        return {};
    return QString::fromLocal8Bit(path, static_cast<qsizetype>(length));
}

// Takes the capability out of this thread's effective, permitted and inheritable sets, which
// also takes it out of the ambient set; nothing can bring it back short of another exec.
// 0 or the errno of the call that failed.
int dropBindCapability()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, sets) != 0)
        return errno;
    if (((sets[0].effective | sets[0].permitted | sets[0].inheritable) & kBindBit) == 0)
        return 0;
    sets[0].effective &= ~kBindBit;
    sets[0].permitted &= ~kBindBit;
    sets[0].inheritable &= ~kBindBit;
    return ::syscall(SYS_capset, &header, sets) == 0 ? 0 : errno;
}

} // namespace

PortClaim::~PortClaim()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

PortClaim::PortClaim(PortClaim&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_dualStack(other.m_dualStack), m_dropped(other.m_dropped),
      m_port(std::exchange(other.m_port, 0)), m_failureNumber(std::exchange(other.m_failureNumber, 0)),
      m_failure(std::move(other.m_failure))
{
}

PortClaim& PortClaim::operator=(PortClaim&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_dualStack = other.m_dualStack;
        m_dropped = other.m_dropped;
        m_port = std::exchange(other.m_port, 0);
        m_failureNumber = std::exchange(other.m_failureNumber, 0);
        m_failure = std::move(other.m_failure);
    }
    return *this;
}

int PortClaim::release()
{
    return std::exchange(m_fd, -1);
}

PortClaim PortClaim::failed(std::uint16_t port, std::int32_t number, QString description)
{
    PortClaim claim;
    claim.m_port = port;
    claim.m_failureNumber = number;
    claim.m_failure = std::move(description);
    return claim;
}

PortClaim PortClaim::bindThenDropCapability(std::uint16_t port)
{
    // The failure's words are the system's, in the user's language: the application would take
    // the locale from the environment only later, and takes the same one.
    std::setlocale(LC_ALL, "");
    PortClaim claim;
    claim.m_port = port;
    PosixEngine engine;
    int fd = -1;
    bool dualStack = false;
    if (const int error = engine.open(fd, dualStack); error != 0) {
        claim = failed(port, error, openFailureText(error));
    } else if (const int refused = engine.bind(fd, dualStack, port); refused != 0) {
        engine.close(fd);
        claim = failed(port, refused, bindFailureText(refused, port, programFile()));
    } else {
        claim.m_fd = fd;
        claim.m_dualStack = dualStack;
    }
    if (const int error = dropBindCapability(); error != 0) {
        // Going on would hand the right to whatever the toolkit loads next.
        std::fprintf(stderr, "Wrenlow cannot give up the cap_net_bind_service capability after binding port %u: %s\n",
                     static_cast<unsigned>(port), std::strerror(error));
        claim.m_dropped = false;
    }
    return claim;
}

} // namespace wrenlow
