// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace wrenlow {

// A file for the program's own bytes in `directory` (the system's temporary directory when
// empty): unnamed where the system has them, else named and unlinked at once. Either way it
// vanishes with its descriptor and leaves nothing behind, not even after a crash. Returns the
// descriptor, or -1 with errno set.
int openUnnamedFile(const QString& directory);

} // namespace wrenlow
