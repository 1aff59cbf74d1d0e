// SPDX-License-Identifier: MIT
// The floor: a plain recvmmsg loop on port 1002 with the same socket options and batch as the
// program's socket, but no event loop, no text decoding and no window. Whatever it loses, no
// receiver on this machine could have kept. Talks to the driver on stdin/stdout (Round.h).
//
// With --keep it is the keeping floor: it also appends every datagram's bytes to an unlinked
// file in TMPDIR, one write per batch. A receiver that keeps every line must at least put every
// byte somewhere, so for big datagrams this is the honest floor.
//
// With --ask it asks the kernel for what the program's socket asks of it for every datagram:
// the sender's address, the receive time and the drop counter, and ICMP errors queued. It still
// does nothing with them; what it costs over the plain floor is the kernel's share of a line.
#include "DatagramSizes.h"
#include "Payload.h"
#include "Round.h"

#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace wrenlow::bench;
using wrenlow::kReceiveSlotBytes;

namespace {

constexpr int kBatch = 64;
constexpr int kReceiveBufferBytes = 8 << 20;

void enable(int fd, int level, int option)
{
    const int on = 1;
    setsockopt(fd, level, option, &on, sizeof on);
}

int openSocket(int port, bool asking)
{
    const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (asking) {
        enable(fd, IPPROTO_IP, IP_RECVERR);
        enable(fd, IPPROTO_IPV6, IPV6_RECVERR);
        enable(fd, SOL_SOCKET, SO_RXQ_OVFL);
        enable(fd, SOL_SOCKET, SO_TIMESTAMPNS);
    }
    const int wanted = kReceiveBufferBytes;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        std::printf("ready bound=0 error=%d\n", errno);
        std::fflush(stdout);
        std::exit(1);
    }
    return fd;
}

int openKeepFile()
{
    const char* dir = std::getenv("TMPDIR");
    const std::string where = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    int fd = open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string path = where + "/wrenlow-floor-XXXXXX";
        fd = mkostemp(path.data(), O_CLOEXEC);
        if (fd >= 0)
            unlink(path.c_str());
    }
    return fd;
}

// The batch's datagrams one after the other at the end of the file.
bool keep(int fd, std::vector<iovec>& pieces)
{
    std::size_t first = 0;
    while (first < pieces.size()) {
        const ssize_t done = writev(fd, pieces.data() + first, static_cast<int>(pieces.size() - first));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return false;
        auto left = static_cast<std::size_t>(done);
        while (first < pieces.size() && left >= pieces[first].iov_len)
            left -= pieces[first++].iov_len;
        if (first < pieces.size()) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int port = argc > 1 ? std::atoi(argv[1]) : 1002;
    const bool keeping = argc > 2 && std::strcmp(argv[2], "--keep") == 0;
    const bool asking = argc > 2 && std::strcmp(argv[2], "--ask") == 0;
    const int keepFd = keeping ? openKeepFile() : -1;
    if (keeping && keepFd < 0) {
        std::printf("ready bound=0 error=%d\n", errno);
        std::fflush(stdout);
        return 1;
    }
    const int fd = openSocket(port, asking);
    int granted = 0;
    socklen_t length = sizeof granted;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length);
    std::printf("ready bound=1 rcvbuf=%d\n", granted);
    std::fflush(stdout);

    std::vector<char> buffer(kBatch * kReceiveSlotBytes);
    std::vector<mmsghdr> headers(kBatch);
    std::vector<iovec> vectors(kBatch);
    std::vector<iovec> kept;
    kept.reserve(kBatch);
    std::vector<sockaddr_in6> senders(kBatch);
    constexpr std::size_t kControlBytes = 64;
    std::vector<std::uint64_t> control(kBatch * kControlBytes / sizeof(std::uint64_t));
    const auto prepare = [&] {
        for (int k = 0; k < kBatch; ++k) {
            vectors[k] = {buffer.data() + static_cast<std::size_t>(k) * kReceiveSlotBytes, kReceiveSlotBytes};
            headers[k].msg_hdr = {};
            headers[k].msg_hdr.msg_iov = &vectors[k];
            headers[k].msg_hdr.msg_iovlen = 1;
            if (asking) {
                headers[k].msg_hdr.msg_name = &senders[k];
                headers[k].msg_hdr.msg_namelen = sizeof senders[k];
                headers[k].msg_hdr.msg_control = reinterpret_cast<char*>(control.data()) + k * kControlBytes;
                headers[k].msg_hdr.msg_controllen = kControlBytes;
            }
        }
    };
    prepare();

    RoundStats stats;
    bool armed = false;
    bool ending = false;
    int idleMs = 0;
    std::uint64_t endNs = 0;
    std::string input;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int timeout = ending ? 10 : -1;
        if (poll(fds, 2, timeout) < 0 && errno != EINTR)
            return 1;
        if ((fds[0].revents & POLLIN) != 0) {
            for (;;) {
                // The kernel shortens what it filled in.
                if (asking)
                    prepare();
                const int got = recvmmsg(fd, headers.data(), kBatch, MSG_DONTWAIT, nullptr);
                if (got <= 0)
                    break;
                if (keeping) {
                    kept.clear();
                    for (int k = 0; k < got; ++k)
                        kept.push_back({vectors[k].iov_base, headers[k].msg_len});
                    if (!keep(keepFd, kept))
                        return 1;
                }
                const std::uint64_t now = monotonicNs();
                if (!armed)
                    continue;
                for (int k = 0; k < got; ++k) {
                    const std::size_t size = headers[k].msg_len;
                    stats.add(std::string_view(buffer.data() + static_cast<std::size_t>(k) * kReceiveSlotBytes, size),
                              size, now);
                }
            }
        }
        if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            char chunk[4096];
            const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0)
                return 0;
            input.append(chunk, static_cast<std::size_t>(n));
            for (auto nl = input.find('\n'); nl != std::string::npos; nl = input.find('\n')) {
                const Command c = parseCommand(std::string_view(input).substr(0, nl));
                input.erase(0, nl + 1);
                if (c.kind == Command::Kind::Quit)
                    return 0;
                if (c.kind == Command::Kind::Arm) {
                    stats.reset(c.count, c.plan, c.split);
                    armed = true;
                    ending = false;
                    std::printf("armed\n");
                    std::fflush(stdout);
                } else if (c.kind == Command::Kind::End) {
                    ending = true;
                    idleMs = c.idleMs;
                    endNs = monotonicNs();
                }
            }
        }
        if (ending) {
            const std::uint64_t quietSince = std::max(stats.lastNs(), endNs);
            const bool quiet = monotonicNs() - quietSince > static_cast<std::uint64_t>(idleMs) * 1000000ULL;
            if (stats.received() >= stats.expected() || quiet) {
                std::printf("result %s\n", stats.result().c_str());
                std::fflush(stdout);
                armed = false;
                ending = false;
            }
        }
    }
}
