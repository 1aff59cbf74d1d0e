// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstdint>

namespace wrenlow {

// Port numbers as the user types them, and back. A whole number is decimal ASCII digits
// (leading zeros allowed) with an optional + or - sign, and may have spaces or tabs around it.
class WholeNumber {
public:
    // Throws Failure: EINVAL when the text is no whole number, ERANGE when it does not fit.
    static std::int32_t fromText(const QString& text);
    static QString toText(std::int32_t value);

    // Failure numbers, errno-style.
    static constexpr std::int32_t kNotANumber = 22; // EINVAL
    static constexpr std::int32_t kOutOfRange = 34; // ERANGE
};

} // namespace wrenlow
