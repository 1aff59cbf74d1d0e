// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstdint>

namespace wrenlow {

// "65,507": digits in groups of three with a comma between, the same in every locale, for the
// counts and sizes that descriptions name.
QString groupedNumber(std::uint64_t number);

} // namespace wrenlow
