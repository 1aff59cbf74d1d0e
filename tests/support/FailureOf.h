// SPDX-License-Identifier: MIT
#pragma once

#include "Failure.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace wrenlow::test {

// The description of the failure `call` throws, or nothing when it throws none; `number`, when
// given, gets the failure's number.
inline QString failureOf(const std::function<void()>& call, std::int32_t* number = nullptr)
{
    try {
        call();
    } catch (const Failure& f) {
        if (number != nullptr)
            *number = f.number();
        return f.description();
    }
    return {};
}

} // namespace wrenlow::test
