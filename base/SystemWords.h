// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace wrenlow {

// The operating system's own words for an errno value, in the user's language.
QString systemWords(int error);

} // namespace wrenlow
