// SPDX-License-Identifier: MIT
#pragma once

#include "GroupedNumber.h"

#include <QString>

#include <cstdint>

namespace wrenlow {

// Every description the output list gives, in one place.
QString cannotKeepText(std::int64_t line, const QString& reason);
QString cannotReadText(std::int64_t line, const QString& reason);
// Why the temporary file may not grow: it reached its cap, or its cap on a file system in
// memory, or it would leave its file system less free space than the margin.
QString spillCapText(std::uint64_t capBytes);
QString spillMarginText(std::uint64_t marginBytes);
QString spillInMemoryText(std::uint64_t capBytes);
// The two lines around a run of lines the list could not keep.
QString linesNotKeptText(const QString& reason);
QString linesKeptAgainText(std::uint64_t lost);

} // namespace wrenlow
