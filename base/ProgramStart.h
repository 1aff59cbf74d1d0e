// SPDX-License-Identifier: MIT
#pragma once

namespace wrenlow {

// Settings of the whole process that the program makes before its window exists. Writing past
// the file size limit must fail with EFBIG, which the list reports, instead of raising SIGXFSZ,
// which would end the program. The list's store relies on it; tests that stand in for the
// program call it as the program does.
void prepareProgram();

} // namespace wrenlow
