// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

namespace wrenlow {

// True for a host made only of numbers and dots (decimal digits, or 0x and hex digits) that is
// not four decimal numbers from 0 to 255 without leading zeros. The C library reads such text
// by the old rules, octal, hex and fewer than four parts, so "0300.0.2.20" would go to
// 192.0.2.20 and "10.77.0" to 10.77.0.0; the rest it hands to DNS, where no real name is only
// numbers. Either way the datagram would not go where the text seems to say.
bool misleadingIPv4(const QString& host);

// A host text that holds something else besides a host, or instead of one. The name service
// would only say that it does not resolve, so it is found before any lookup, with what to type
// instead.
struct HostMistake {
    enum class Kind {
        None,
        Port,            // "192.0.2.20:1003", "[2001:db8::1]:1003"
        Brackets,        // "[192.0.2.20]": brackets hold only IPv6 addresses
        Url,             // "http://192.0.2.20/"
        NoSuchInterface, // "fe80::1%nosuchif"
    };
    Kind kind = Kind::None;
    QString host; // what to type in Remote host instead; empty when the text holds no plain host
    QString port; // what to type in Remote port, when the text held one
    QString zone; // the interface this machine lacks
    // The interfaces it has, the first few of them, and how many more there are.
    QStringList interfaces;
    qsizetype moreInterfaces = 0;
};
HostMistake hostMistake(const QString& host);

} // namespace wrenlow
