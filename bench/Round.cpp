// SPDX-License-Identifier: MIT
#include "Round.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <sstream>

namespace wrenlow::bench {

namespace {
// Room for the delays of the longest blast the driver sends, without reallocating mid-blast.
constexpr std::uint64_t kMaxDelaySamples = std::uint64_t{4} << 20;
} // namespace

Command parseCommand(std::string_view line)
{
    Command c;
    std::istringstream in{std::string(line)};
    std::string word;
    in >> word;
    if (word == "arm") {
        std::string plan;
        in >> c.count >> plan;
        if (!in || !BlastPlan::parse(plan, c.plan))
            return {};
        c.kind = Command::Kind::Arm;
        while (in >> word) {
            c.probe = c.probe || word == "probe";
            c.repaint = c.repaint || word == "repaint";
            c.split = c.split || word == "split";
        }
    } else if (word == "end") {
        in >> c.idleMs;
        c.kind = in ? Command::Kind::End : Command::Kind::Unknown;
    } else if (word == "prefill") {
        in >> c.count;
        c.kind = in ? Command::Kind::Prefill : Command::Kind::Unknown;
    } else if (word == "paintrows") {
        in >> word;
        c.hostile = word == "hostile";
        c.kind = in && (word == "hostile" || word == "plain") ? Command::Kind::PaintRows : Command::Kind::Unknown;
    } else if (word == "copyall") {
        c.kind = Command::Kind::CopyAll;
    } else if (word == "copyrows") {
        in >> c.rows >> c.count;
        c.kind = in && (c.rows == "zwsp" || c.rows == "c0" || c.rows == "rlo") ? Command::Kind::CopyRows
                                                                               : Command::Kind::Unknown;
    } else if (word == "findlines") {
        in >> c.count >> c.budget >> c.file;
        c.kind = in ? Command::Kind::FindLines : Command::Kind::Unknown;
    } else if (word == "find") {
        c.kind = Command::Kind::Find;
    } else if (word == "savelines") {
        in >> c.rows >> c.file;
        c.kind = in && (c.rows == "text" || c.rows == "pcap") ? Command::Kind::SaveLines : Command::Kind::Unknown;
    } else if (word == "quit") {
        c.kind = Command::Kind::Quit;
    }
    return c;
}

std::string percentiles(std::string_view name, std::vector<std::uint32_t>& samples)
{
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) -> unsigned long long {
        if (samples.empty())
            return 0;
        // Rounds to the nearest rank: with 10 samples the p50 is at 0.5 * 9 + 0.5 = 5, the sixth
        // smallest. The test for an empty vector must come first, as size() - 1 would wrap around.
        const auto i = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
        return samples[std::min(i, samples.size() - 1)];
    };
    const std::string n(name);
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%s_n=%zu %s_p50_ns=%llu %s_p99_ns=%llu %s_max_ns=%llu", n.c_str(),
                  samples.size(), n.c_str(), at(0.5), n.c_str(), at(0.99), n.c_str(), at(1.0));
    return buffer;
}

void RoundStats::reset(std::uint64_t expected, const BlastPlan& plan, bool perSource)
{
    m_plan = plan;
    m_perSource = perSource;
    // -1 lies below any index, so a first datagram with index 0 counts as in order.
    m_lastBySource.assign(static_cast<std::size_t>(std::max(plan.sources, 1)), -1);
    m_expected = expected;
    m_received = 0;
    m_bytes = 0;
    m_firstNs = 0;
    m_lastNs = 0;
    m_lastIndex = -1;
    m_inOrder = true;
    m_delays.clear();
    m_delays.reserve(std::min(expected, kMaxDelaySamples));
    // Read last, so that clearing and reserving above are not charged to the blast.
    m_cpuAtReset = processCpuNs();
}

void RoundStats::add(std::string_view payload, std::size_t bytes, std::uint64_t nowNs)
{
    if (m_received == 0)
        m_firstNs = nowNs;
    m_lastNs = nowNs;
    ++m_received;
    m_bytes += bytes;
    const Header h = readHeader(payload);
    if (m_perSource) {
        // Without a header a datagram's sender is unknown here; the window's check finds it.
        if (h.hasIndex) {
            const auto source = static_cast<std::size_t>((h.index / static_cast<std::uint64_t>(m_plan.chunk))
                                                         % static_cast<std::uint64_t>(m_plan.sources));
            const auto index = static_cast<std::int64_t>(h.index);
            // Only a step back or a repeat breaks the order, and it stays broken until reset().
            // Lost datagrams do not: 0, 1, 3 passes, 0, 2, 1 does not.
            m_inOrder = m_inOrder && index > m_lastBySource[source];
            m_lastBySource[source] = index;
        }
        if (h.hasStamp)
            addDelay(h.stampNs, nowNs);
        return;
    }
    // Datagrams too short for a header follow the one before them.
    const std::int64_t index = h.hasIndex ? static_cast<std::int64_t>(h.index) : m_lastIndex + 1;
    if (index <= m_lastIndex)
        m_inOrder = false;
    m_lastIndex = index;
    if (h.hasStamp)
        addDelay(h.stampNs, nowNs);
}

void RoundStats::addDelay(std::uint64_t stampNs, std::uint64_t nowNs)
{
    // Past the reserved room further delays are dropped, so the percentiles then cover the
    // earliest samples only, while add() goes on counting.
    if (m_delays.size() >= kMaxDelaySamples)
        return;
    // A stamp later than `nowNs` counts as no delay; the unsigned subtraction would otherwise wrap
    // to a huge one. Delays too long for 32 bits are held at the maximum, about 4.29 s.
    const std::uint64_t d = nowNs > stampNs ? nowNs - stampNs : 0;
    m_delays.push_back(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(d, std::numeric_limits<std::uint32_t>::max())));
}

std::string RoundStats::result()
{
    char buffer[256];
    // The CPU time is read before percentiles() sorts the delays, so the sorting is not part of
    // cpu_ns. The blank that ends the format separates the two halves of the line.
    std::snprintf(buffer, sizeof buffer,
                  "expected=%llu received=%llu bytes=%llu in_order=%d first_ns=%llu last_ns=%llu cpu_ns=%llu ",
                  static_cast<unsigned long long>(m_expected), static_cast<unsigned long long>(m_received),
                  static_cast<unsigned long long>(m_bytes), m_inOrder ? 1 : 0,
                  static_cast<unsigned long long>(m_firstNs), static_cast<unsigned long long>(m_lastNs),
                  static_cast<unsigned long long>(processCpuNs() - m_cpuAtReset));
    return buffer + percentiles("delay", m_delays);
}

} // namespace wrenlow::bench
