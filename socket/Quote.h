// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace wrenlow {

// Quotes outside text inside a description: at most `limit` UTF-16 units of it, then "…".
// Control and format characters (line breaks, direction overrides, lone surrogates) would make
// a description span lines or reorder its words; they show as plain ASCII markers such as
// <U+000A>, which every font draws and which say which character it was.
QString quoted(const QString& text, qsizetype limit);

} // namespace wrenlow
