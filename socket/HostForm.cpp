// SPDX-License-Identifier: MIT
#include "HostForm.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

namespace wrenlow {

namespace {

// A listing of this machine's interfaces names a few, enough to see the one meant; a host
// with thousands (one per container) must not fill the warning.
constexpr qsizetype kInterfacesNamed = 8;

bool decimal(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool hex(QChar c)
{
    return decimal(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A part as the C library's inet_aton takes it: decimal or octal digits, or 0x and hex digits.
// An empty part counts too: "1..2" is still only numbers and dots.
bool numberLike(QStringView part)
{
    if (part.size() > 2 && part[0] == u'0' && (part[1] == u'x' || part[1] == u'X')) {
        for (const QChar c : part.sliced(2))
            if (!hex(c))
                return false;
        return true;
    }
    for (const QChar c : part)
        if (!decimal(c))
            return false;
    return true;
}

bool dottedQuad(QStringView host)
{
    int parts = 0;
    for (const QStringView part : host.tokenize(u'.')) {
        if (++parts > 4 || part.isEmpty() || part.size() > 3 || (part.size() > 1 && part[0] == u'0'))
            return false;
        for (const QChar c : part)
            if (!decimal(c))
                return false;
        if (part.toInt() > 255)
            return false;
    }
    return parts == 4;
}

bool digitsOnly(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (!decimal(c))
            return false;
    return true;
}

// Worth suggesting as the host to type: something, and nothing that a box hides or splits.
bool plain(QStringView host)
{
    if (host.isEmpty())
        return false;
    for (const QChar c : host)
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    return true;
}

// "host:1003" or "[2001:db8::1]:1003", the host and the port apart. An IPv6 address itself
// holds two colons or more, so one colon can only come before a port.
bool splitPort(QStringView text, QStringView& host, QStringView& port)
{
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 2 || close + 1 >= text.size() || text[close + 1] != u':')
            return false;
        host = text.sliced(1, close - 1);
        port = text.sliced(close + 2);
        return digitsOnly(port);
    }
    const qsizetype colon = text.indexOf(u':');
    if (colon <= 0 || text.indexOf(u':', colon + 1) >= 0)
        return false;
    host = text.first(colon);
    port = text.sliced(colon + 1);
    return digitsOnly(port);
}

bool bracketed(QStringView text)
{
    return text.size() > 2 && text.startsWith(u'[') && text.endsWith(u']');
}

// A URL's scheme, as RFC 3986 spells it: a letter, then letters, digits, "+", "-" and ".".
bool scheme(QStringView text)
{
    if (text.isEmpty() || !(text[0].isLetter() && text[0].unicode() < 0x80))
        return false;
    for (const QChar c : text)
        if (c.unicode() >= 0x80 || !(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.'))
            return false;
    return true;
}

HostMistake urlMistake(QStringView authority)
{
    HostMistake mistake;
    mistake.kind = HostMistake::Kind::Url;
    for (const QChar end : {u'/', u'?', u'#'})
        if (const qsizetype at = authority.indexOf(end); at >= 0)
            authority = authority.first(at);
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0)
        authority = authority.sliced(at + 1);
    QStringView host = authority;
    QStringView port;
    if (splitPort(authority, host, port))
        mistake.port = port.toString();
    else if (bracketed(authority))
        host = authority.sliced(1, authority.size() - 2);
    if (plain(host))
        mistake.host = host.toString();
    return mistake;
}

// "fe80::1%nosuchif": an IPv6 address whose zone names no interface here, by name or by number.
// The C library takes any number, and the kernel's words for it then speak of a route or an
// address, not of the interface.
bool noSuchInterface(QStringView zone)
{
    if (!digitsOnly(zone))
        return zone.contains(u'\0') ? false : ::if_nametoindex(zone.toLocal8Bit().constData()) == 0;
    bool fits = false;
    const unsigned index = zone.toUInt(&fits);
    char name[IF_NAMESIZE] = {};
    return !fits || index == 0 || ::if_indextoname(index, name) == nullptr;
}

HostMistake zoneMistake(QStringView text)
{
    HostMistake mistake;
    if (bracketed(text))
        text = text.sliced(1, text.size() - 2);
    const qsizetype percent = text.indexOf(u'%');
    if (percent <= 0 || percent + 1 >= text.size())
        return mistake;
    const QStringView zone = text.sliced(percent + 1);
    in6_addr address{};
    if (::inet_pton(AF_INET6, text.first(percent).toLatin1().constData(), &address) != 1 || !noSuchInterface(zone))
        return mistake;
    mistake.kind = HostMistake::Kind::NoSuchInterface;
    mistake.zone = zone.toString();
    if (struct if_nameindex* const all = ::if_nameindex(); all != nullptr) {
        for (const struct if_nameindex* i = all; i->if_index != 0 && i->if_name != nullptr; ++i) {
            if (mistake.interfaces.size() < kInterfacesNamed)
                mistake.interfaces.append(QString::fromLocal8Bit(i->if_name));
            else
                ++mistake.moreInterfaces;
        }
        ::if_freenameindex(all);
    }
    return mistake;
}

} // namespace

HostMistake hostMistake(const QString& host)
{
    const QStringView text(host);
    if (const qsizetype at = text.indexOf(u"://"); at > 0 && scheme(text.first(at)))
        return urlMistake(text.sliced(at + 3));
    HostMistake mistake;
    QStringView inside;
    QStringView port;
    if (splitPort(text, inside, port) && plain(inside)) {
        mistake.kind = HostMistake::Kind::Port;
        mistake.host = inside.toString();
        mistake.port = port.toString();
        return mistake;
    }
    if (bracketed(text) && !text.contains(u':')) {
        mistake.kind = HostMistake::Kind::Brackets;
        if (const QStringView bare = text.sliced(1, text.size() - 2); plain(bare))
            mistake.host = bare.toString();
        return mistake;
    }
    return zoneMistake(text);
}

bool misleadingIPv4(const QString& host)
{
    bool anyDigit = false;
    for (const QChar c : host)
        anyDigit = anyDigit || decimal(c);
    if (!anyDigit)
        return false;
    for (const QStringView part : QStringView(host).tokenize(u'.'))
        if (!numberLike(part))
            return false;
    return !dottedQuad(host);
}

} // namespace wrenlow
