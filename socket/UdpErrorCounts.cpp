// SPDX-License-Identifier: MIT
#include "UdpErrorCounts.h"

#include <limits>

namespace wrenlow {

namespace {

// Both files hold a few kilobytes; a line longer than this is none of theirs.
constexpr qsizetype kLongestLine = 8192;

bool toNumber(QByteArrayView digits, std::uint64_t& value)
{
    if (digits.isEmpty() || digits.size() > 20)
        return false;
    std::uint64_t v = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

// The line at `from`, without its line break; `from` moves past it.
QByteArrayView nextLine(QByteArrayView text, qsizetype& from)
{
    const qsizetype start = from;
    qsizetype end = text.indexOf('\n', start);
    if (end < 0)
        end = text.size();
    from = end + 1;
    return text.sliced(start, end - start);
}

// The word of `line` after `from`, past blanks and tabs; `from` moves past it.
QByteArrayView nextWord(QByteArrayView line, qsizetype& from)
{
    while (from < line.size() && (line[from] == ' ' || line[from] == '\t'))
        ++from;
    const qsizetype start = from;
    while (from < line.size() && line[from] != ' ' && line[from] != '\t')
        ++from;
    return line.sliced(start, from - start);
}

// The three counters found so far, one bit each.
constexpr unsigned kAllFound = 7;

// Adds the counter that the file names `prefix` + `name` to `counts`, if it is one of the three.
void add(QByteArrayView name, QByteArrayView prefix, std::uint64_t number, UdpErrorCounts& counts, unsigned& found)
{
    if (!name.startsWith(prefix))
        return;
    name = name.sliced(prefix.size());
    if (name == "InErrors") {
        counts.inErrors += number;
        found |= 1U;
    } else if (name == "RcvbufErrors") {
        counts.receiveBufferErrors += number;
        found |= 2U;
    } else if (name == "InCsumErrors") {
        counts.checksumErrors += number;
        found |= 4U;
    }
}

// /proc/net/snmp: a line of names after "Udp:", then a line of values in the same order. Kernels
// add columns over time, so each is found by its name.
bool parseSnmp(QByteArrayView text, UdpErrorCounts& counts)
{
    constexpr QByteArrayView kTag = "Udp: ";
    qsizetype at = 0;
    while (at < text.size()) {
        const QByteArrayView names = nextLine(text, at);
        if (names.size() > kLongestLine || !names.startsWith(kTag))
            continue;
        const QByteArrayView values = nextLine(text, at);
        if (values.size() > kLongestLine || !values.startsWith(kTag))
            return false;
        unsigned found = 0;
        qsizetype n = kTag.size();
        qsizetype v = kTag.size();
        for (;;) {
            const QByteArrayView name = nextWord(names, n);
            const QByteArrayView value = nextWord(values, v);
            if (name.isEmpty() || value.isEmpty())
                return name.isEmpty() && value.isEmpty() && found == kAllFound;
            std::uint64_t number = 0;
            if (!toNumber(value, number))
                return false;
            add(name, "", number, counts, found);
        }
    }
    return false;
}

// /proc/net/snmp6: one name and its value a line.
bool parseSnmp6(QByteArrayView text, UdpErrorCounts& counts)
{
    unsigned found = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        const QByteArrayView line = nextLine(text, at);
        if (line.size() > kLongestLine || !line.startsWith("Udp6"))
            continue;
        qsizetype w = 0;
        const QByteArrayView name = nextWord(line, w);
        std::uint64_t number = 0;
        if (!toNumber(nextWord(line, w), number) || !nextWord(line, w).isEmpty())
            return false;
        add(name, "Udp6", number, counts, found);
    }
    return found == kAllFound;
}

} // namespace

bool parseUdpErrorCounts(QByteArrayView snmp, QByteArrayView snmp6, UdpErrorCounts& counts)
{
    UdpErrorCounts read;
    if (!parseSnmp(snmp, read) || (!snmp6.isEmpty() && !parseSnmp6(snmp6, read)))
        return false;
    counts = read;
    return true;
}

bool onlyFullBuffersBetween(const UdpErrorCounts& before, const UdpErrorCounts& after, std::uint64_t drops)
{
    // Counters only grow; one that seems to shrink was reset or wrapped, and tells nothing.
    if (after.inErrors < before.inErrors || after.receiveBufferErrors < before.receiveBufferErrors
        || after.checksumErrors < before.checksumErrors)
        return false;
    const std::uint64_t dropped = after.inErrors - before.inErrors;
    const std::uint64_t full = after.receiveBufferErrors - before.receiveBufferErrors;
    // The kernel counts a drop on the socket a moment before the namespace's counters: one that
    // does not cover this socket's drops yet may not have counted them all.
    return after.checksumErrors == before.checksumErrors && dropped == full && full >= drops;
}

} // namespace wrenlow
