// SPDX-License-Identifier: MIT
#include "SentLog.h"

#include <algorithm>

namespace wrenlow {

// Joins two records by datagram number, the line that lists a datagram and the address it left
// for, so a lookup by line finds an answer only once both halves are in, whichever came first.
void SentLog::listed(qsizetype line, std::uint64_t number, qsizetype headUnits)
{
    std::lock_guard lock(m_mutex);
    m_lines.push_back({line, number, headUnits});
}

void SentLog::departed(std::uint64_t number, const sockaddr_storage& to)
{
    std::lock_guard lock(m_mutex);
    m_departed[number] = to;
}

std::optional<SentLog::Departure> SentLog::departureOf(qsizetype line) const
{
    std::lock_guard lock(m_mutex);
    // The binary search needs ascending line numbers, which holds while lines are listed in order.
    const auto found =
        std::lower_bound(m_lines.begin(), m_lines.end(), line, [](const Listed& l, qsizetype at) { return l.line < at; });
    if (found == m_lines.end() || found->line != line)
        return std::nullopt;
    const auto to = m_departed.find(found->number);
    if (to == m_departed.end())
        return std::nullopt;
    return Departure{to->second, found->headUnits};
}

} // namespace wrenlow
