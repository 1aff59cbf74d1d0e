// SPDX-License-Identifier: MIT
// Sends a numbered, stamped stream of UDP datagrams from one thread with sendmmsg: at full
// speed or paced, from several source ports in turn, with fixed or random sizes and contents.
//
//   blaster --to 127.0.0.1:1002 --count N [--rate R] [--size BYTES|random|random-text] [--sources K]
//           [--chunk C] [--source-port P] [--seed S]
//   blaster --to 127.0.0.1:1002 --count N [--rate R] --plan seed:size:sources:chunk:port [--part K/M]
//
// With --part K/M it is sender K of M that share one blast: it sends only the chunks of the
// plan's source ports K, K+M, ..., at its share of the rate R the M of them make together, so M
// processes send one blast with no single sender as its limit, all ending together.
//
// Prints one line when done: sent=N elapsed_ns=T rate=R errors=E
#include "Payload.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace wrenlow::bench;

namespace {

// sendmmsg takes at most this many per call; more gains nothing on loopback.
constexpr int kBatch = 64;

struct Options {
    std::string host = "127.0.0.1";
    int port = 1002;
    std::uint64_t count = 1000;
    double rate = 0; // datagrams per second; 0: as fast as one thread can
    BlastPlan plan;
    int part = 0;
    int parts = 1;
};

[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr,
                 "blaster: %s\nusage: blaster --to HOST:PORT --count N [--rate R] "
                 "[--size BYTES|random|random-text] [--sources K] [--chunk C] [--source-port P] [--seed S]\n",
                 why);
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            usage("an option lacks its value");
        const std::string value = argv[++i];
        if (arg == "--to") {
            const auto colon = value.rfind(':');
            if (colon == std::string::npos)
                usage("--to wants HOST:PORT");
            o.host = value.substr(0, colon);
            o.port = std::atoi(value.c_str() + colon + 1);
        } else if (arg == "--count") {
            o.count = std::strtoull(value.c_str(), nullptr, 10);
        } else if (arg == "--rate") {
            o.rate = std::strtod(value.c_str(), nullptr);
        } else if (arg == "--size") {
            o.plan.size = value == "random" ? BlastPlan::kRandomSize
                : value == "random-text"    ? BlastPlan::kRandomSizeText
                                            : std::atoi(value.c_str());
            if (o.plan.size < BlastPlan::kRandomSizeText || o.plan.size > static_cast<int>(kMaxPayloadIPv4))
                usage(("--size wants 0 to " + std::to_string(kMaxPayloadIPv4) + ", random or random-text").c_str());
        } else if (arg == "--sources") {
            o.plan.sources = std::max(1, std::atoi(value.c_str()));
        } else if (arg == "--chunk") {
            o.plan.chunk = std::max(1, std::atoi(value.c_str()));
        } else if (arg == "--source-port") {
            o.plan.firstSourcePort = std::atoi(value.c_str());
        } else if (arg == "--seed") {
            o.plan.seed = std::strtoull(value.c_str(), nullptr, 10);
        } else if (arg == "--part") {
            if (std::sscanf(value.c_str(), "%d/%d", &o.part, &o.parts) != 2 || o.parts < 1 || o.part < 0
                || o.part >= o.parts)
                usage("--part wants K/M with 0 <= K < M");
        } else if (arg == "--plan") {
            if (!BlastPlan::parse(value, o.plan))
                usage("bad --plan");
        } else {
            usage("unknown option");
        }
    }
    return o;
}

void sleepUntil(std::uint64_t ns)
{
    timespec at{};
    at.tv_sec = static_cast<time_t>(ns / 1000000000ULL);
    at.tv_nsec = static_cast<long>(ns % 1000000000ULL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {}
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    // The default slack of 50 us would bunch a paced stream into bursts.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(o.port));
    if (inet_pton(AF_INET, o.host.c_str(), &to.sin_addr) != 1)
        usage("--to wants a dotted IPv4 address");

    // The blast's datagrams this sender makes: chunk by chunk, those of its own source ports.
    const std::uint64_t chunk = static_cast<std::uint64_t>(o.plan.chunk);
    const auto parts = static_cast<std::uint64_t>(o.parts);
    const auto part = static_cast<std::uint64_t>(o.part);
    const auto mine = [&](std::uint64_t j) { return ((j / chunk) * parts + part) * chunk + j % chunk; };
    std::uint64_t count = 0;
    if (o.parts == 1) {
        count = o.count;
    } else {
        const std::uint64_t whole = o.count / (chunk * parts);
        count = whole * chunk;
        const std::uint64_t rest = o.count - whole * chunk * parts;
        count += std::min(chunk, rest > part * chunk ? rest - part * chunk : 0);
    }
    // Each sender's share of the rate is its share of the datagrams, so that all end together.
    const double rate = o.count > 0 ? o.rate * static_cast<double>(count) / static_cast<double>(o.count) : 0;

    std::vector<int> sockets(static_cast<std::size_t>(o.plan.sources), -1);
    for (int s = 0; s < o.plan.sources; ++s) {
        if (s % o.parts != o.part)
            continue; // another sender's port
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_port = htons(static_cast<std::uint16_t>(o.plan.firstSourcePort + s));
        from.sin_addr = to.sin_addr;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0
            || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            std::fprintf(stderr, "blaster: source port %d: %s\n", o.plan.firstSourcePort + s, std::strerror(errno));
            return 1;
        }
        sockets[static_cast<std::size_t>(s)] = fd;
    }

    const std::size_t slotBytes = o.plan.randomSize() ? kMaxPayloadIPv4 : static_cast<std::size_t>(o.plan.size) + 1;
    std::vector<char> buffer(static_cast<std::size_t>(kBatch) * std::max<std::size_t>(slotBytes, 1));
    mmsghdr headers[kBatch];
    iovec vectors[kBatch];

    std::uint64_t sent = 0;
    std::uint64_t errors = 0;
    const std::uint64_t start = monotonicNs();
    const double nsPerDatagram = rate > 0 ? 1e9 / rate : 0;
    while (sent < count) {
        std::uint64_t due = count;
        if (rate > 0) {
            const std::uint64_t now = monotonicNs();
            due = std::min<std::uint64_t>(
                count, 1 + static_cast<std::uint64_t>(static_cast<double>(now - start) / nsPerDatagram));
            if (due <= sent) {
                sleepUntil(start + static_cast<std::uint64_t>(static_cast<double>(sent) * nsPerDatagram));
                continue;
            }
        }
        // One call carries datagrams of one source port only, so stop at the next port's turn.
        const std::uint64_t chunkEnd = (sent / chunk + 1) * chunk;
        const int n = static_cast<int>(std::min<std::uint64_t>({due - sent, chunkEnd - sent, kBatch}));
        const std::uint64_t stamp = monotonicNs();
        for (int k = 0; k < n; ++k) {
            char* slot = buffer.data() + static_cast<std::size_t>(k) * slotBytes;
            vectors[k].iov_base = slot;
            vectors[k].iov_len = makePayload(o.plan, mine(sent + static_cast<std::uint64_t>(k)), stamp, slot);
            std::memset(&headers[k], 0, sizeof headers[k]);
            headers[k].msg_hdr.msg_iov = &vectors[k];
            headers[k].msg_hdr.msg_iovlen = 1;
        }
        const std::uint64_t index = mine(sent);
        const int fd =
            sockets[static_cast<std::size_t>(((index / chunk) % static_cast<std::uint64_t>(o.plan.sources)))];
        int done = 0;
        while (done < n) {
            const int got = sendmmsg(fd, headers + done, static_cast<unsigned>(n - done), 0);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                // A refused datagram (nobody listening yet) counts as sent and lost.
                ++errors;
                ++done;
                continue;
            }
            done += got;
        }
        sent += static_cast<std::uint64_t>(n);
    }
    const std::uint64_t elapsed = monotonicNs() - start;
    std::printf("sent=%llu elapsed_ns=%llu rate=%.0f errors=%llu\n", static_cast<unsigned long long>(sent),
                static_cast<unsigned long long>(elapsed),
                elapsed > 0 ? static_cast<double>(sent) * 1e9 / static_cast<double>(elapsed) : 0.0,
                static_cast<unsigned long long>(errors));
    return 0;
}
