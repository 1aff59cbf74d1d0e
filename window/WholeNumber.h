// SPDX-License-Identifier: MIT
#pragma once

#include "FailureNumbers.h"

#include <QString>

#include <cstdint>

namespace wrenlow {

// Port numbers as the user types them, and back. A whole number is decimal ASCII digits
// (leading zeros allowed) with an optional + or - sign, and may have spaces or tabs around it.
class WholeNumber {
public:
    // Throws Failure: EINVAL when the text is no whole number, ERANGE when it does not fit.
    static std::int32_t fromText(const QString& text);
    // The same, with descriptions that name the box the text comes from: `Remote port: "12a" is
    // not a whole number`, `Remote port is empty`.
    static std::int32_t fromText(const QString& text, QStringView box);
    static QString toText(std::int32_t value);
    // The same digits appended to `text`, without a string of their own.
    static void appendText(QString& text, std::int32_t value);

    static constexpr std::int32_t kNotANumber = failure::kInvalidArgument;
    static constexpr std::int32_t kOutOfRange = failure::kOutOfRange;
};

} // namespace wrenlow
