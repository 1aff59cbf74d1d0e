// SPDX-License-Identifier: MIT
// Saving the lines as a capture file: raw IP packets, nanosecond times, in libpcap's format.
#include "DatagramSizes.h"
#include "PeerAddress.h"
#include "SaveJob.h"

#include "Failure.h"
#include "SaveFile.h"
#include "SentLog.h"
#include "SystemWords.h"

#include <pcap/pcap.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

namespace wrenlow {

namespace {

constexpr std::size_t kIPv4Header = 20;
constexpr std::size_t kIPv6Header = 40;
constexpr std::size_t kUdpHeader = 8;
// The largest packet: an IPv6 header before the largest UDP datagram.
constexpr int kSnapLength = int(kIPv6Header + kUdpHeader + kMaxPayloadIPv6);
constexpr std::uint8_t kHopLimit = 64;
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

// The one's complement sum of `bytes` as big-endian 16-bit words, not yet complemented. One
// pass over 32-bit words in the machine's order, added up in 64 bits so that no carry is lost
// before the end, then folded and put in network order: the sum comes out the same in either
// order, swapped.
std::uint32_t sumOf(const std::uint8_t* bytes, std::size_t size)
{
    std::uint64_t wide = 0;
    for (; size >= 16; bytes += 16, size -= 16) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, bytes, 8);
        std::memcpy(&b, bytes + 8, 8);
        wide += (a & 0xFFFFFFFF) + (a >> 32) + (b & 0xFFFFFFFF) + (b >> 32);
    }
    for (; size >= 4; bytes += 4, size -= 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes, 4);
        wide += word;
    }
    if (size >= 2) {
        std::uint16_t half = 0;
        std::memcpy(&half, bytes, 2);
        wide += half;
        bytes += 2;
        size -= 2;
    }
    // A last odd byte is the high half of a word padded with zero.
    if (size == 1)
        wide += std::endian::native == std::endian::little ? std::uint64_t{bytes[0]} : std::uint64_t{bytes[0]} << 8;
    while (wide >> 16)
        wide = (wide & 0xFFFF) + (wide >> 16);
    auto sum = static_cast<std::uint32_t>(wide);
    if constexpr (std::endian::native == std::endian::little)
        sum = (sum & 0xFF) << 8 | sum >> 8;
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

// The IP and UDP headers of packets from one endpoint to another, all but their lengths and
// checksums, with the sums of what they share: made once for a run of datagrams.
struct Flow {
    std::array<std::uint8_t, kIPv6Header + kUdpHeader> headers{};
    std::size_t ipHeader = 0;
    // IPv4's header without its length.
    std::uint32_t ipSum = 0;
    // The pseudo-header's addresses and protocol, and both ports.
    std::uint32_t udpSum = 0;
};

Flow flowOf(const Endpoint& from, const Endpoint& to)
{
    Flow flow;
    std::uint8_t* packet = flow.headers.data();
    const bool v4 = to.family == AF_INET;
    flow.ipHeader = v4 ? kIPv4Header : kIPv6Header;
    const std::size_t addressBytes = v4 ? 4 : 16;
    std::uint8_t* addresses = packet + (v4 ? 12 : 8);
    if (v4) {
        packet[0] = 0x45;
        packet[8] = kHopLimit;
        packet[9] = IPPROTO_UDP;
    } else {
        packet[0] = 0x60;
        packet[6] = IPPROTO_UDP;
        packet[7] = kHopLimit;
    }
    std::memcpy(addresses, from.address.data(), addressBytes);
    std::memcpy(addresses + addressBytes, to.address.data(), addressBytes);
    if (v4)
        flow.ipSum = sumOf(packet, kIPv4Header);
    std::uint8_t* udp = packet + flow.ipHeader;
    put16(udp, from.port);
    put16(udp + 2, to.port);
    flow.udpSum = sumOf(addresses, 2 * addressBytes) + IPPROTO_UDP + from.port + to.port;
    return flow;
}

// A record as libpcap's pcap_dump() lays it out: the time, in nanoseconds with this file's
// precision, and the packet's size twice, captured and on the wire, in the machine's order as
// the file's header is.
struct RecordHeader {
    std::uint32_t seconds;
    std::uint32_t fraction;
    std::uint32_t captured;
    std::uint32_t length;
};
static_assert(sizeof(RecordHeader) == 16);

// One record: the packet `flow` carries with `payload`, at `nanoseconds`.
void addPacket(SaveFile& out, const Flow& flow, std::int64_t nanoseconds, QByteArrayView payload)
{
    const auto payloadBytes = static_cast<std::size_t>(payload.size());
    const std::size_t udpLength = kUdpHeader + payloadBytes;
    const std::size_t size = flow.ipHeader + udpLength;
    char* at = out.room(qsizetype(sizeof(RecordHeader) + size));
    const RecordHeader record{static_cast<std::uint32_t>(nanoseconds / 1'000'000'000),
                              static_cast<std::uint32_t>(nanoseconds % 1'000'000'000),
                              static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size)};
    std::memcpy(at, &record, sizeof record);
    auto* packet = reinterpret_cast<std::uint8_t*>(at + sizeof record);
    std::memcpy(packet, flow.headers.data(), flow.ipHeader + kUdpHeader);
    if (flow.ipHeader == kIPv4Header) {
        put16(packet + 2, static_cast<std::uint32_t>(size));
        put16(packet + 10, folded(flow.ipSum + static_cast<std::uint32_t>(size)));
    } else {
        put16(packet + 4, static_cast<std::uint32_t>(udpLength));
    }
    std::uint8_t* udp = packet + flow.ipHeader;
    put16(udp + 4, static_cast<std::uint32_t>(udpLength));
    // Summed where it lies, not where it was just copied to: reading fresh stores back at
    // other offsets stalls.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.data());
    const std::uint32_t payloadSum = sumOf(bytes, payloadBytes);
    if (payloadBytes > 0)
        std::memcpy(udp + kUdpHeader, bytes, payloadBytes);
    // The length counts twice: in the pseudo-header and in the UDP header.
    const std::uint16_t check = folded(flow.udpSum + 2 * static_cast<std::uint32_t>(udpLength) + payloadSum);
    // A computed 0 is sent as all ones: 0 means "no checksum".
    put16(udp + 6, check == 0 ? 0xFFFF : check);
}

// The file's header as libpcap writes it: raw IP packets, nanosecond times. libpcap writes its
// records one at a time, two stream writes each, which cost more than all else a record takes;
// the records follow in its layout, made up in large pieces.
QByteArray captureHeader()
{
    char* data = nullptr;
    std::size_t size = 0;
    FILE* memory = ::open_memstream(&data, &size);
    if (memory == nullptr)
        throw Failure(errno, systemWords(errno));
    pcap_t* dead = ::pcap_open_dead_with_tstamp_precision(DLT_RAW, kSnapLength, PCAP_TSTAMP_PRECISION_NANO);
    pcap_dumper_t* dumper = dead != nullptr ? ::pcap_dump_fopen(dead, memory) : nullptr;
    const bool written = dumper != nullptr;
    // Closing the dumper closes the stream, which leaves the bytes in `data`.
    if (written)
        ::pcap_dump_close(dumper);
    else
        std::fclose(memory);
    if (dead != nullptr)
        ::pcap_close(dead);
    // Short only when the stream could not grow.
    const bool whole = written && size == sizeof(pcap_file_header);
    const QByteArray header = whole ? QByteArray(data, static_cast<qsizetype>(size)) : QByteArray();
    std::free(data);
    if (!whole)
        throw Failure(ENOMEM, systemWords(ENOMEM));
    return header;
}

} // namespace

SaveOutcome writeCapture(SaveJob& job)
{
    SaveFile out(job.fd);
    out.append(captureHeader());
    LocalAddresses locals;
    Endpoint localHost;
    const bool knowLocalHost = parseAddress(job.localHost.toUtf8(), localHost) && localHost.family == AF_INET;
    localHost.port = job.localPort;
    QByteArray payload;
    QByteArray lastHead;
    Flow lastFlow;
    bool lastSenderKnown = false;
    const qsizetype count = job.lines.size();
    for (qsizetype index = 0; index < count; ++index) {
        if (job.stopsAt(index))
            return {ECANCELED, systemWords(ECANCELED)};
        const LineSnapshot::Line& line = job.lines.read(index);
        const std::int64_t nanoseconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(line.listed.time_since_epoch()).count();
        if (line.kind == LineKind::Received) {
            if (!line.datagram)
                continue;
            // Lines from one sender come in runs: its address is read once a run.
            if (line.head != lastHead) {
                lastHead = line.head.toByteArray();
                Endpoint from;
                lastSenderKnown = parseSender(lastHead, from);
                if (lastSenderKnown) {
                    Endpoint to = localHost;
                    if (from.family != AF_INET || !knowLocalHost) {
                        to = locals.towards(from);
                        to.port = job.localPort;
                    }
                    lastFlow = flowOf(from, to);
                }
            }
            if (lastSenderKnown)
                addPacket(out, lastFlow, nanoseconds, line.bytes);
        } else if (line.kind == LineKind::Sent) {
            const std::optional<SentLog::Departure> left = job.sent ? job.sent->departureOf(index) : std::nullopt;
            Endpoint to;
            if (!left || !fromSockaddr(left->to, to))
                continue;
            Endpoint from = locals.towards(to);
            from.port = job.localPort;
            QByteArrayView bytes = line.bytes;
            if (!line.datagram) {
                // Kept as text only: its datagram was the text after the destination, as the
                // socket encodes it.
                const QString text = LineSnapshot::textOf(line);
                payload = text.mid(std::min(left->headUnits, text.size())).toUtf8();
                bytes = payload;
            }
            addPacket(out, flowOf(from, to), nanoseconds, bytes);
        }
    }
    out.flush();
    job.done.store(count, std::memory_order_relaxed);
    return {};
}

} // namespace wrenlow
