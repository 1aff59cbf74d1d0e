// SPDX-License-Identifier: MIT
#include "ErrorText.h"

#include "BindCapability.h"
#include "HostForm.h"
#include "PeerAddress.h"

#include "GroupedNumber.h"
#include "Markers.h"
#include "SystemWords.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>

namespace wrenlow {

namespace {

// Every port message names this one range: 0 is a port number, but nothing can be sent to it.
const QString kPortRange = QStringLiteral("1 to %1").arg(kHighestPort);

// Qt knows the file path only once an application object exists. Before that the result is empty,
// and bindFailureText prints a placeholder in its advice.
QString programPath()
{
    return QCoreApplication::instance() != nullptr ? QCoreApplication::applicationFilePath() : QString();
}
} // namespace

QString badLocalPortText(const QString& text)
{
    // Both strings go into one arg call, which fills the markers in a single pass. With chained
    // calls, a typed text such as 5%2 would have its own %2 replaced by the range.
    return QStringLiteral("Cannot receive on port %1: a port is a number from %2, written in decimal digits")
        .arg(quoted(text), kPortRange);
}

QString alreadyBoundText(std::uint16_t port, std::uint16_t boundPort)
{
    // Chained calls work here because a number put in for the first marker cannot contain another
    // marker.
    return QStringLiteral("Cannot receive on port %1: the socket already receives on port %2").arg(port).arg(boundPort);
}

QString openFailureText(int error)
{
    return QStringLiteral("Cannot open a UDP socket: %1").arg(systemWords(error));
}

QString localAddressFailureText(int error)
{
    return QStringLiteral("Cannot read the local IP address: %1").arg(systemWords(error));
}

QString receiveFailureText(int error, std::uint16_t port)
{
    return QStringLiteral("Receiving on port %1 failed: %2").arg(port).arg(systemWords(error));
}

QString nothingToReadText()
{
    return QStringLiteral("No datagram is waiting to be read");
}

QString remotePortRangeText(std::int32_t port)
{
    return QStringLiteral("Remote port: %1 is outside the range of ports, %2").arg(port).arg(kPortRange);
}

QString remotePortZeroText()
{
    return QStringLiteral("Remote port: nothing can be sent to port 0; choose a port from %1").arg(kPortRange);
}

QString notBoundText()
{
    return QStringLiteral("Cannot send: the socket does not receive on a local port yet");
}

QString noRemoteHostText()
{
    return QStringLiteral("Cannot send: no remote host is set");
}

// The tests run from the most specific cause to the most general, and the first match decides: a
// host with blanks at both ends is told only about the one at its end. The isEmpty tests are
// needed because front and back require at least one character.
QString notAHostText(const QString& host)
{
    // A blank pasted at either end is the usual cause, and the quote cannot show it plainly.
    if (!host.isEmpty() && host.back().isSpace())
        return QStringLiteral("Cannot send to %1: it has a space at its end").arg(quoted(host));
    if (!host.isEmpty() && host.front().isSpace())
        return QStringLiteral("Cannot send to %1: it has a space at its start").arg(quoted(host));
    if (misleadingIPv4(host))
        return QStringLiteral("Cannot send to %1: it is not an IPv4 address written as four numbers from 0 to 255 "
                              "without leading zeros")
            .arg(quoted(host));
    return QStringLiteral("Cannot send to %1: it is neither a host name nor an IP address").arg(quoted(host));
}

// Words the advice for a recognized mistake from the parts already split out of the host. For a
// typed myhost:80 with host myhost, port 80 and kind Port, the advice becomes: type myhost in
// Remote host and 80 in Remote port.
QString hostMistakeText(const QString& host, const HostMistake& mistake)
{
    const QString typed = quoted(host);
    // What to type instead: the host alone, and the port where the text held one.
    QString instead = mistake.host.isEmpty() ? QStringLiteral("type the host alone in Remote host")
                                             : QStringLiteral("type %1 in Remote host").arg(quoted(mistake.host));
    // The port is added whether or not a host was found, so the generic advice can end with it
    // too.
    if (!mistake.port.isEmpty())
        instead += QStringLiteral(" and %1 in Remote port").arg(quoted(mistake.port));
    // There is no default label, so a compiler can warn when a new kind is added without its
    // message.
    switch (mistake.kind) {
    case HostMistake::Kind::Port:
        return QStringLiteral("Cannot send to %1: the port goes in Remote port, not in the host; %2").arg(typed, instead);
    case HostMistake::Kind::Brackets:
        return QStringLiteral("Cannot send to %1: brackets hold only IPv6 addresses; %2").arg(typed, instead);
    case HostMistake::Kind::Url:
        return QStringLiteral("Cannot send to %1: this is a URL, not a host; %2").arg(typed, instead);
    // This case leaves the prepared advice unused, since the remedy is another interface name
    // after the percent sign. With lo and eth0 listed and moreInterfaces at 3, the list reads: lo,
    // eth0 and 3 more.
    case HostMistake::Kind::NoSuchInterface: {
        QString some = mistake.interfaces.join(QStringLiteral(", "));
        if (mistake.moreInterfaces > 0)
            some += QStringLiteral(" and %1 more").arg(groupedNumber(static_cast<std::uint64_t>(mistake.moreInterfaces)));
        // The percent sign before the comma stays in the text, because arg replaces only markers
        // that carry a number.
        return QStringLiteral("Cannot send to %1: this machine has no interface %2; after the %, type one it has: %3")
            .arg(typed, quoted(mistake.zone), some);
    }
    // Without a recognized mistake the general checks of notAHostText choose the words.
    case HostMistake::Kind::None:
        break;
    }
    return notAHostText(host);
}

QString tooLongText(std::size_t bytes, std::size_t limit)
{
    return QStringLiteral("Cannot send %1 bytes in one datagram: at most %2 bytes fit")
        .arg(groupedNumber(bytes), groupedNumber(limit));
}

QString tooLongForText(std::size_t bytes, const QString& host, std::size_t limit)
{
    return QStringLiteral("Cannot send %1 bytes to %2 in one datagram: at most %3 bytes fit")
        .arg(groupedNumber(bytes), quoted(host), groupedNumber(limit));
}

QString lookupStartFailureText(const QString& words)
{
    return QStringLiteral("Cannot start name lookups: %1").arg(words);
}

// The error is a getaddrinfo code, not an errno value, so systemWords cannot describe it and the
// resolver's own words are passed in.
QString lookupFailureText(const QString& host, int error, const QString& resolverWords)
{
    // A temporary failure says nothing about the name: the resolver could not be asked.
    if (error == EAI_AGAIN)
        return QStringLiteral("Cannot send to %1: the name could not be looked up just now (%2)")
            .arg(quoted(host), resolverWords);
    return QStringLiteral("Cannot send to %1: the name does not resolve (%2)").arg(quoted(host), resolverWords);
}

QString noReachableAddressText(const QString& host)
{
    return QStringLiteral("Cannot send to %1: it has no address this machine can reach").arg(quoted(host));
}

// Fills in the path of the running program; the overload below does the work and can be given
// another path.
QString bindFailureText(int error, std::uint16_t port)
{
    return bindFailureText(error, port, programPath());
}

QString bindFailureText(int error, std::uint16_t port, const QString& program)
{
    const QString p = QString::number(port);
    // The placeholder is only for display; bindCapability below still gets the path as it was
    // passed, even when empty.
    const QString path = program.isEmpty() ? QStringLiteral("<program>") : program;
    switch (error) {
    case EADDRINUSE:
        return QStringLiteral("Cannot receive on port %1: another program already uses it (%2)")
            .arg(p, systemWords(error));
    case EACCES:
    // Both errno values mean a refused permission and share one answer. The blocked text is a
    // template: %1 takes the port and %2 the reason found by bindCapability.
    case EPERM: {
        // Telling the user to run setcap is no help when the file has the capability already.
        const QString blocked = QStringLiteral("Cannot receive on port %1: permission denied. The program has the "
                                               "cap_net_bind_service capability, but %2");
        switch (bindCapability(program)) {
        case BindCapability::BlockedByNoSuid:
            return blocked.arg(p,
                               QStringLiteral("the file system it runs from is mounted nosuid, which keeps "
                                              "it from taking effect"));
        case BindCapability::BlockedByNoNewPrivs:
            return blocked.arg(p,
                               QStringLiteral("it was started with no_new_privs, which keeps the capability "
                                              "from taking effect"));
        case BindCapability::BlockedByBoundingSet:
            return blocked.arg(p, QStringLiteral("the capability bounding set lacks it, as in many containers"));
        case BindCapability::Blocked:
            return blocked.arg(p, QStringLiteral("it is not in effect for this process"));
        // Reached when no block was found; the general advice about low ports follows the switch.
        case BindCapability::NotOnFile:
        case BindCapability::InEffect:
            break;
        }
        return QStringLiteral("Cannot receive on port %1: permission denied. Ports below 1024 need the "
                              "cap_net_bind_service capability (sudo setcap cap_net_bind_service=+ep %2) "
                              "or a lower net.ipv4.ip_unprivileged_port_start")
            .arg(p, path);
    }
    default:
        return QStringLiteral("Cannot receive on port %1: %2").arg(p, systemWords(error));
    }
}

// The destination arrives already worded. The cases with a plainer explanation keep the system's
// words in parentheses, and any other error shows those words alone.
QString sendFailureText(int error, const QString& destination)
{
    switch (error) {
    case ENETUNREACH:
        return QStringLiteral("Cannot send to %1: no network route leads there (%2)")
            .arg(destination, systemWords(error));
    case EHOSTUNREACH:
        return QStringLiteral("Cannot send to %1: the host cannot be reached (%2)")
            .arg(destination, systemWords(error));
    case EACCES:
        return QStringLiteral("Cannot send to %1: permission denied, perhaps by a firewall or a security policy (%2)")
            .arg(destination, systemWords(error));
    default:
        return QStringLiteral("Cannot send to %1: %2").arg(destination, systemWords(error));
    }
}

// One datagram gets a sentence of its own because the verb changes with the number as well as the
// noun. The caller decides whether the full buffer was the cause; when the flag is false, the text
// names no cause.
QString droppedBySystemText(std::uint64_t count, bool receiveBufferFull)
{
    if (receiveBufferFull) {
        if (count == 1)
            return QStringLiteral("1 datagram arrived while the receive buffer was full and was dropped by the system");
        return QStringLiteral("%1 datagrams arrived while the receive buffer was full and were dropped by the system")
            .arg(groupedNumber(count));
    }
    if (count == 1)
        return QStringLiteral("1 datagram was dropped by the system before it could be read");
    return QStringLiteral("%1 datagrams were dropped by the system before they could be read")
        .arg(groupedNumber(count));
}

QString lookupWaitFullText(const QString& host, std::size_t datagrams, std::size_t bytes)
{
    // The host is typed text, so all four values go into one arg call and a percent sign in it
    // stays as typed.
    return QStringLiteral("Cannot send to %1 now: %2 %3 (%4 bytes) already wait for names to be looked up, "
                          "as many as may wait")
        .arg(quoted(host), groupedNumber(datagrams),
             datagrams == 1 ? QStringLiteral("datagram") : QStringLiteral("datagrams"), groupedNumber(bytes));
}

// The words tie the loss to the closing of the socket, so they suit only datagrams still held at
// that moment. The flag tells a pending name lookup from a send the system had no room for.
QString neverLeftText(const QString& destination, std::size_t datagrams, bool lookingUp)
{
    return QStringLiteral("%1 %2 to %3 never left: %4 when the socket closed")
        .arg(groupedNumber(datagrams), datagrams == 1 ? QStringLiteral("datagram") : QStringLiteral("datagrams"),
             destination,
             lookingUp ? QStringLiteral("the name was still being looked up")
                       : QStringLiteral("the system still had no room for them"));
}

QString sendGaveUpText(int error, const QString& destination, const QString& text, std::chrono::milliseconds waited)
{
    const long long ms = waited.count();
    // Whole seconds print as an integer and others as a decimal fraction: 3000 gives 3 and 1500
    // gives 1.5. The default format keeps six significant digits, so very long fractional waits
    // are rounded.
    const QString seconds =
        ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(static_cast<double>(ms) / 1000.0);
    // Only exactly 1000 ms takes the singular; 500 ms reads 0.5 seconds.
    return QStringLiteral("Gave up sending %1 to %2: the system had no room for it for %3 %4 (%5)")
        .arg(quoted(text), destination, seconds, ms == 1000 ? QStringLiteral("second") : QStringLiteral("seconds"),
             systemWords(error));
}

// Each sentence is built from the destination, an optional clause naming the reporter and a cause
// chosen by errno value. The clause brings its own leading comma and space, so the %2 marker
// follows the preceding word directly and leaves no gap when the clause is empty.
QString queuedErrorText(const QueuedError& error)
{
    const QString where = addressText(error.destination);
    const bool icmp = error.origin == SO_EE_ORIGIN_ICMP || error.origin == SO_EE_ORIGIN_ICMP6;
    // A report from a router or any other host than the destination says so: the user judges
    // whom to believe.
    QString by;
    // A length of 0 means that the kernel named no reporter. A reporter whose host text equals the
    // destination's adds nothing, so the clause stays empty then too.
    if (error.reporter.length != 0) {
        const QString reporter = hostText(error.reporter);
        if (!reporter.isEmpty() && reporter != hostText(error.destination))
            by = QStringLiteral(", reported by ") + reporter;
    }
    // An ICMP origin gets the name of the report as its cause; a refusal from another origin falls
    // back to the system's words.
    if (error.error == ECONNREFUSED)
        return QStringLiteral("Nobody receives at %1: the datagram sent there was refused%2 (%3)")
            .arg(where, by, icmp ? QStringLiteral("ICMP port unreachable") : systemWords(error.error));
    if (error.error == EHOSTUNREACH || error.error == ENETUNREACH || error.error == EHOSTDOWN)
        return QStringLiteral("%1 cannot be reached: the datagram sent there was lost%2 (%3)")
            .arg(where, by, systemWords(error.error));
    // Here the datagram exceeded what the path carries, which can be less than the limit named by
    // tooLongText.
    if (error.error == EMSGSIZE)
        return QStringLiteral("The datagram sent to %1 is too big for the path there%2 (%3)")
            .arg(where, by, systemWords(error.error));
    return QStringLiteral("The datagram sent to %1 failed%2: %3").arg(where, by, systemWords(error.error));
}

} // namespace wrenlow
