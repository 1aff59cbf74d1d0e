// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace wrenlow {

// Which of the three reports a line of the output list is; it decides only how the row looks.
enum class LineKind : std::uint8_t { Received, Sent, Error };

} // namespace wrenlow
