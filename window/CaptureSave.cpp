// SPDX-License-Identifier: MIT
// Saving the lines as a capture file: raw IP packets, nanosecond times, written by libpcap.
#include "DatagramSizes.h"
#include "PeerAddress.h"
#include "SaveJob.h"

#include "DatagramSizes.h"
#include "Failure.h"
#include "PeerAddress.h"
#include "SentLog.h"
#include "SystemWords.h"

#include <pcap/pcap.h>
#include <stdio_ext.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace wrenlow {

namespace {

constexpr qsizetype kLinesPerLook = 1024;
constexpr std::size_t kIPv4Header = 20;
constexpr std::size_t kIPv6Header = 40;
constexpr std::size_t kUdpHeader = 8;
// The largest packet: an IPv6 header before the largest UDP datagram.
constexpr int kSnapLength = int(kIPv6Header + kUdpHeader + kMaxPayloadIPv6);
constexpr std::uint8_t kHopLimit = 64;
constexpr std::size_t kFileBuffer = std::size_t{1} << 20;
// Written out to the disk in pieces of this size as the save goes.
constexpr off_t kStartWritingBytes = off_t{8} << 20;
// Distinct peers whose local address is remembered; a flood of senders asks the kernel again.
constexpr std::size_t kMostRemembered = 4096;

// An IP address and a port, in network order.
struct Endpoint {
    int family = AF_UNSPEC;
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;
};

bool fromSockaddr(const sockaddr_storage& from, Endpoint& out)
{
    if (from.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(from);
        out.family = AF_INET;
        std::memcpy(out.address.data(), &in.sin_addr, 4);
        out.port = ntohs(in.sin_port);
        return true;
    }
    if (from.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(from);
        out.port = ntohs(in6.sin6_port);
        // A dual-stack socket reaches an IPv4 host by its mapped address; the packet is IPv4.
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            out.family = AF_INET;
            std::memcpy(out.address.data(), in6.sin6_addr.s6_addr + 12, 4);
        } else {
            out.family = AF_INET6;
            std::memcpy(out.address.data(), &in6.sin6_addr, 16);
        }
        return true;
    }
    return false;
}

bool parseAddress(QByteArrayView text, Endpoint& out)
{
    // A link-local address may carry its zone, which an IP header has no room for.
    const qsizetype zone = text.indexOf('%');
    const QByteArray host = (zone >= 0 ? text.first(zone) : text).toByteArray();
    if (::inet_pton(AF_INET, host.constData(), out.address.data()) == 1) {
        out.family = AF_INET;
        return true;
    }
    if (::inet_pton(AF_INET6, host.constData(), out.address.data()) == 1) {
        out.family = AF_INET6;
        // An IPv4-mapped address is shown dotted; this is for one that was not.
        if (IN6_IS_ADDR_V4MAPPED(reinterpret_cast<const in6_addr*>(out.address.data()))) {
            std::memmove(out.address.data(), out.address.data() + 12, 4);
            out.family = AF_INET;
        }
        return true;
    }
    return false;
}

// A received line's head: the sender's address, "[", its port, "]>>".
bool parseSender(QByteArrayView head, Endpoint& out)
{
    if (!head.endsWith("]>>"))
        return false;
    const qsizetype open = head.lastIndexOf('[');
    if (open <= 0)
        return false;
    bool ok = false;
    const uint port = QByteArray(head.sliced(open + 1, head.size() - open - 4).toByteArray()).toUInt(&ok);
    if (!ok || port > uint(kHighestPort))
        return false;
    out.port = static_cast<std::uint16_t>(port);
    return parseAddress(head.first(open), out);
}

// The address this machine sends to `peer` from, as a socket connected there sees it; the
// unspecified address when there is no route. Connecting a datagram socket sends nothing.
class LocalAddresses {
public:
    Endpoint towards(const Endpoint& peer)
    {
        const auto key = std::make_pair(peer.family, peer.address);
        if (const auto found = m_known.find(key); found != m_known.end())
            return found->second;
        Endpoint local;
        local.family = peer.family;
        sockaddr_storage to{};
        socklen_t length = 0;
        if (peer.family == AF_INET) {
            auto& in = reinterpret_cast<sockaddr_in&>(to);
            in.sin_family = AF_INET;
            in.sin_port = htons(peer.port == 0 ? 9 : peer.port);
            std::memcpy(&in.sin_addr, peer.address.data(), 4);
            length = sizeof in;
        } else {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(to);
            in6.sin6_family = AF_INET6;
            in6.sin6_port = htons(peer.port == 0 ? 9 : peer.port);
            std::memcpy(&in6.sin6_addr, peer.address.data(), 16);
            length = sizeof in6;
        }
        const int fd = ::socket(peer.family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            sockaddr_storage mine{};
            socklen_t mineLength = sizeof mine;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), length) == 0
                && ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mineLength) == 0) {
                Endpoint found;
                if (fromSockaddr(mine, found) && found.family == peer.family)
                    local.address = found.address;
            }
            ::close(fd);
        }
        if (m_known.size() >= kMostRemembered)
            m_known.clear();
        m_known.emplace(key, local);
        return local;
    }

private:
    std::map<std::pair<int, std::array<std::uint8_t, 16>>, Endpoint> m_known;
};

// The sum of `bytes` as big-endian 16-bit words, to be folded. Eight bytes at a time in the
// machine's order, folded and swapped: a one's complement sum comes out the same in either
// order.
std::uint32_t sumOf(const std::uint8_t* bytes, std::size_t size, std::uint32_t sum = 0)
{
    std::uint64_t wide = 0;
    for (; size >= 8; bytes += 8, size -= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes, 8);
        wide += word;
        wide += wide < word ? 1 : 0;
    }
    wide = (wide & 0xFFFFFFFF) + (wide >> 32);
    for (int i = 0; i < 3; ++i)
        wide = (wide & 0xFFFF) + (wide >> 16);
    auto words = static_cast<std::uint32_t>(wide);
    if constexpr (std::endian::native == std::endian::little)
        words = (words & 0xFF) << 8 | words >> 8;
    sum += words;
    for (; size >= 2; bytes += 2, size -= 2)
        sum += std::uint32_t(bytes[0]) << 8 | bytes[1];
    if (size == 1)
        sum += std::uint32_t(bytes[0]) << 8;
    return sum;
}

std::uint16_t folded(std::uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

void put16(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

// The packet `from` → `to` carrying `payload`, with its checksums, into `packet`; its size.
std::size_t buildPacket(const Endpoint& from, const Endpoint& to, QByteArrayView payload, std::uint8_t* packet)
{
    const bool v4 = to.family == AF_INET;
    const std::size_t ipHeader = v4 ? kIPv4Header : kIPv6Header;
    const std::size_t udpLength = kUdpHeader + std::size_t(payload.size());
    const std::size_t addressBytes = v4 ? 4 : 16;
    std::memset(packet, 0, ipHeader + kUdpHeader);
    if (v4) {
        packet[0] = 0x45;
        put16(packet + 2, static_cast<std::uint32_t>(ipHeader + udpLength));
        packet[8] = kHopLimit;
        packet[9] = IPPROTO_UDP;
        std::memcpy(packet + 12, from.address.data(), 4);
        std::memcpy(packet + 16, to.address.data(), 4);
        put16(packet + 10, folded(sumOf(packet, kIPv4Header)));
    } else {
        packet[0] = 0x60;
        put16(packet + 4, static_cast<std::uint32_t>(udpLength));
        packet[6] = IPPROTO_UDP;
        packet[7] = kHopLimit;
        std::memcpy(packet + 8, from.address.data(), 16);
        std::memcpy(packet + 24, to.address.data(), 16);
    }
    std::uint8_t* udp = packet + ipHeader;
    put16(udp, from.port);
    put16(udp + 2, to.port);
    put16(udp + 4, static_cast<std::uint32_t>(udpLength));
    if (!payload.isEmpty())
        std::memcpy(udp + kUdpHeader, payload.data(), static_cast<std::size_t>(payload.size()));
    // The pseudo-header: both addresses, the protocol and the UDP length.
    std::uint32_t sum = sumOf(v4 ? packet + 12 : packet + 8, 2 * addressBytes);
    sum += IPPROTO_UDP;
    sum += static_cast<std::uint32_t>(udpLength >> 16) + static_cast<std::uint32_t>(udpLength & 0xFFFF);
    const std::uint16_t check = folded(sumOf(udp, udpLength, sum));
    // A computed 0 is sent as all ones: 0 means "no checksum".
    put16(udp + 6, check == 0 ? 0xFFFF : check);
    return ipHeader + udpLength;
}

class Capture {
public:
    explicit Capture(int fd)
    {
        const int mine = ::dup(fd);
        if (mine < 0)
            throw Failure(errno, systemWords(errno));
        m_file = ::fdopen(mine, "wb");
        if (m_file == nullptr) {
            const int error = errno;
            ::close(mine);
            throw Failure(error, systemWords(error));
        }
        // A buffer of our own: given none, glibc takes the file's block size, 4 KiB, whatever
        // size is asked for.
        std::setvbuf(m_file, m_buffer.data(), _IOFBF, m_buffer.size());
        // Only this thread uses the stream: libpcap's two writes a packet need take no lock.
        ::__fsetlocking(m_file, FSETLOCKING_BYCALLER);
        m_dead = ::pcap_open_dead_with_tstamp_precision(DLT_RAW, kSnapLength, PCAP_TSTAMP_PRECISION_NANO);
        if (m_dead == nullptr) {
            std::fclose(m_file);
            throw Failure(ENOMEM, systemWords(ENOMEM));
        }
        errno = 0;
        m_dumper = ::pcap_dump_fopen(m_dead, m_file);
        if (m_dumper == nullptr) {
            const int error = errno != 0 ? errno : EIO;
            std::fclose(m_file);
            ::pcap_close(m_dead);
            throw Failure(error, systemWords(error));
        }
        check();
    }
    ~Capture()
    {
        // Closing also closes the file; whatever it still held was flushed, or the save failed.
        ::pcap_dump_close(m_dumper);
        ::pcap_close(m_dead);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    void add(std::int64_t nanoseconds, const std::uint8_t* packet, std::size_t size)
    {
        pcap_pkthdr header{};
        header.ts.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
        // With nanosecond precision, the field holds nanoseconds.
        header.ts.tv_usec = static_cast<suseconds_t>(nanoseconds % 1'000'000'000);
        header.caplen = static_cast<bpf_u_int32>(size);
        header.len = static_cast<bpf_u_int32>(size);
        ::pcap_dump(reinterpret_cast<u_char*>(m_dumper), &header, packet);
        // At once, while errno still tells why.
        check();
    }
    // Sets the disk to work on what the stream wrote so far while the rest is made, so that
    // the sync at the end has little left to wait for. Only a start: the sync still decides.
    void startWriting()
    {
        const int fd = ::fileno_unlocked(m_file);
        const off_t written = ::lseek(fd, 0, SEEK_CUR);
        if (written - m_started >= kStartWritingBytes) {
            (void)::sync_file_range(fd, m_started, written - m_started, SYNC_FILE_RANGE_WRITE);
            m_started = written;
        }
    }
    // pcap_dump() tells nothing of a failed write: the file's error flag and a flush do.
    void finish()
    {
        errno = 0;
        if (::pcap_dump_flush(m_dumper) != 0)
            fail();
        check();
    }

private:
    void check()
    {
        if (::ferror_unlocked(m_file))
            fail();
    }
    [[noreturn]] void fail()
    {
        const int error = errno != 0 ? errno : EIO;
        throw Failure(error, systemWords(error));
    }

    // Outlives the stream, which is closed in the destructor's body.
    std::vector<char> m_buffer = std::vector<char>(kFileBuffer);
    FILE* m_file = nullptr;
    off_t m_started = 0;
    pcap_t* m_dead = nullptr;
    pcap_dumper_t* m_dumper = nullptr;
};

} // namespace

SaveOutcome writeCapture(SaveJob& job)
{
    Capture capture(job.fd);
    LocalAddresses locals;
    Endpoint localHost;
    const bool knowLocalHost = parseAddress(job.localHost.toUtf8(), localHost) && localHost.family == AF_INET;
    localHost.port = job.localPort;
    std::vector<std::uint8_t> packet(std::size_t(kSnapLength) + kUdpHeader);
    QByteArray payload;
    QByteArray lastHead;
    Endpoint lastSender;
    bool lastSenderKnown = false;
    const qsizetype count = job.lines.size();
    for (qsizetype index = 0; index < count; ++index) {
        if (index % kLinesPerLook == 0) {
            if (job.cancel.load(std::memory_order_relaxed))
                return {ECANCELED, systemWords(ECANCELED)};
            capture.startWriting();
            job.done.store(index, std::memory_order_relaxed);
        }
        const LineSnapshot::Line& line = job.lines.read(index);
        Endpoint from;
        Endpoint to;
        QByteArrayView bytes = line.bytes;
        if (line.kind == LineKind::Received) {
            if (!line.datagram)
                continue;
            // Lines from one sender come in runs: its address is read once a run.
            if (line.head != lastHead) {
                lastHead = line.head.toByteArray();
                lastSenderKnown = parseSender(lastHead, lastSender);
            }
            if (!lastSenderKnown)
                continue;
            from = lastSender;
            if (from.family == AF_INET && knowLocalHost) {
                to = localHost;
            } else {
                to = locals.towards(from);
                to.port = job.localPort;
            }
        } else if (line.kind == LineKind::Sent) {
            const std::optional<SentLog::Departure> left = job.sent ? job.sent->departureOf(index) : std::nullopt;
            if (!left || !fromSockaddr(left->to, to))
                continue;
            from = locals.towards(to);
            from.port = job.localPort;
            if (!line.datagram) {
                // Kept as text only: its datagram was the text after the destination, as the
                // socket encodes it.
                const QString text = LineSnapshot::textOf(line);
                payload = text.mid(std::min(left->headUnits, text.size())).toUtf8();
                bytes = payload;
            }
        } else {
            continue;
        }
        const std::size_t size = buildPacket(from, to, bytes, packet.data());
        capture.add(std::chrono::duration_cast<std::chrono::nanoseconds>(line.listed.time_since_epoch()).count(),
                    packet.data(), size);
    }
    capture.finish();
    job.done.store(count, std::memory_order_relaxed);
    return {};
}

} // namespace wrenlow
