// SPDX-License-Identifier: MIT
#include "PeerAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

namespace wrenlow {

namespace {

// "[2001:db8::1]" and "[fe80::1%eth0]", as URLs and most tools write IPv6 addresses, name the
// address inside the brackets; the host itself keeps the text as typed.
QByteArray unbracketed(const QByteArray& host)
{
    if (host.size() > 2 && host.startsWith('[') && host.endsWith(']') && host.contains(':'))
        return host.mid(1, host.size() - 2);
    return host;
}

} // namespace

QString hostText(const PeerAddress& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    QString zone;
    if (address.storage.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    } else if (address.storage.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
            ::inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        // A link-local address names no host without its zone: the text keeps it, by the
        // interface's name as a user types it, so that it can be typed back; by its number once
        // the interface is gone.
        const std::uint32_t scope = v6->sin6_scope_id;
        char name[IF_NAMESIZE] = {};
        if (scope != 0)
            zone = u'%'
                + (::if_indextoname(scope, name) != nullptr ? QString::fromLocal8Bit(name) : QString::number(scope));
    }
    return QString::fromLatin1(text) + zone;
}

std::uint16_t portOf(const PeerAddress& address)
{
    if (address.storage.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port);
    if (address.storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_port);
    // An address of another family, such as a default-constructed one, has no port to give.
    return 0;
}

QString addressText(const PeerAddress& address)
{
    return hostText(address) + u'[' + QString::number(portOf(address)) + u']';
}

void setPort(PeerAddress& address, std::uint16_t port)
{
    if (address.storage.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
    else if (address.storage.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
}

// Several senders on one machine share its address text, which is made only when the host
// changes.
bool sameHost(const PeerAddress& a, const PeerAddress& b)
{
    if (a.storage.ss_family != b.storage.ss_family)
        return false;
    if (a.storage.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr.s_addr
            == reinterpret_cast<const sockaddr_in*>(&b.storage)->sin_addr.s_addr;
    if (a.storage.ss_family == AF_INET6) {
        const auto* x = reinterpret_cast<const sockaddr_in6*>(&a.storage);
        const auto* y = reinterpret_cast<const sockaddr_in6*>(&b.storage);
        // The same link-local address can exist on two interfaces, so fe80::1 with scope 2 and
        // fe80::1 with scope 3 differ.
        return std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0
            && x->sin6_scope_id == y->sin6_scope_id;
    }
    // Two default-constructed addresses compare equal: both lengths are 0, so no bytes are
    // compared.
    return a.length == b.length && std::memcmp(&a.storage, &b.storage, a.length) == 0;
}

PeerAddress mappedToIPv6(const PeerAddress& address)
{
    if (address.storage.ss_family != AF_INET)
        return address;
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
    // Starts zeroed, which supplies the ten leading zero bytes of the ::ffff:0:0/96 prefix and a
    // scope of 0.
    PeerAddress mapped;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&mapped.storage);
    v6->sin6_family = AF_INET6;
    // Both fields are in network byte order, so the port is copied without conversion.
    v6->sin6_port = v4->sin_port;
    v6->sin6_addr.s6_addr[10] = 0xff;
    v6->sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(&v6->sin6_addr.s6_addr[12], &v4->sin_addr, 4);
    mapped.length = sizeof(sockaddr_in6);
    return mapped;
}

bool numericHost(const QByteArray& host, PeerAddress& out)
{
    // getaddrinfo stops at the first NUL, so a host with text after one would otherwise be
    // accepted for its beginning alone.
    if (host.contains('\0'))
        return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type keeps getaddrinfo from listing the same address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(unbracketed(host).constData(), nullptr, &hints, &found) != 0)
        return false;
    // On failure `out` keeps its old value. On success its port is 0, since no service was asked
    // for; setPort fills it in.
    const bool ok = found != nullptr && found->ai_addrlen <= sizeof out.storage;
    if (ok) {
        std::memcpy(&out.storage, found->ai_addr, found->ai_addrlen);
        out.length = found->ai_addrlen;
    }
    ::freeaddrinfo(found);
    return ok;
}

} // namespace wrenlow
