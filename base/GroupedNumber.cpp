// SPDX-License-Identifier: MIT
#include "GroupedNumber.h"

namespace wrenlow {

// Works from the right, so positions still to come stay valid: 1234567 gets commas at 4, then 1.
QString groupedNumber(std::uint64_t number)
{
    QString digits = QString::number(number);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u',');
    return digits;
}

} // namespace wrenlow
