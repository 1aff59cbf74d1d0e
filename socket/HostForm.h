// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace wrenlow {

// True for a host made only of numbers and dots (decimal digits, or 0x and hex digits) that is
// not four decimal numbers from 0 to 255 without leading zeros. The C library reads such text
// by the old rules, octal, hex and fewer than four parts, so "0300.0.2.20" would go to
// 192.0.2.20 and "10.77.0" to 10.77.0.0; the rest it hands to DNS, where no real name is only
// numbers. Either way the datagram would not go where the text seems to say.
bool misleadingIPv4(const QString& host);

} // namespace wrenlow
