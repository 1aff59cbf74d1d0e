// SPDX-License-Identifier: MIT
#pragma once

namespace wrenlow {

// Settings of the whole process that the program makes before its window exists. Writing past
// the file size limit must fail with EFBIG, which the list reports, instead of raising SIGXFSZ,
// which would end the program. The list's store relies on it; tests that stand in for the
// program call it as the program does.
void prepareProgram();

// True, after saying so on standard error, when nothing names a display for the window: no
// DISPLAY, no WAYLAND_DISPLAY, no platform in QT_QPA_PLATFORM and none on the command line.
// The toolkit would abort there with words that suggest reinstalling the program. Whatever the
// user did name, even a display that is not there, is left to the toolkit to try.
bool lacksGraphicalSession(int argc, const char* const* argv);

} // namespace wrenlow
