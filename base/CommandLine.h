// SPDX-License-Identifier: MIT
#pragma once

namespace wrenlow {

// The program's own options, read before the toolkit sees the command line (it takes its own
// options out of it) and before the display check, so that --help and --version work without a
// display. Options of the toolkit's own pass on to it. Returns the exit status when the program
// is to end here (--help, --version: 0; anything else it does not know: 2, after a usage line
// on standard error, as GNU programs do), or -1 to go on.
int readCommandLine(int argc, const char* const* argv, const char* version);

} // namespace wrenlow
