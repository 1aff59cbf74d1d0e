// SPDX-License-Identifier: MIT
#pragma once

namespace wrenlow {

// Settings of the whole process that the program makes before its window exists. Writing past
// the file size limit must fail with EFBIG, which the list reports, instead of raising SIGXFSZ,
// which would end the program.
void prepareProgram();

} // namespace wrenlow
