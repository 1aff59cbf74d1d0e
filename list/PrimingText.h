// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

namespace wrenlow {

// Bytes such as datagrams from anyone may carry, for the list to draw once off screen before
// the first flood: printable text, control characters, broken sequences, and well-formed
// UTF-8 of code points from every plane, so that most of the fonts that rows of many scripts
// fall back to are loaded then, not while datagrams wait. The same `row` gives the same bytes.
QByteArray primingBytes(int row, qsizetype size);

} // namespace wrenlow
