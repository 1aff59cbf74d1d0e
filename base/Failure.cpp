// SPDX-License-Identifier: MIT
#include "Failure.h"

#include <utility>

namespace wrenlow {

// Replaces number 0 by -1 and keeps UTF-8 bytes that what() can point into.
Failure::Failure(std::int32_t number, QString description)
    : m_number(number != 0 ? number : -1), m_description(std::move(description)), m_what(m_description.toUtf8())
{
}

} // namespace wrenlow
