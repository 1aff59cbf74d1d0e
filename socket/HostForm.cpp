// SPDX-License-Identifier: MIT
#include "HostForm.h"

namespace wrenlow {

namespace {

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

} // namespace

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
