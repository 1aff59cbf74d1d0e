// SPDX-License-Identifier: MIT
#pragma once

namespace wrenlow {

// A word from one thread to another that waits on a descriptor: an eventfd, readable from the
// first signal until cleared, however many signals came meanwhile.
// Throws std::system_error when no eventfd can be had.
int makeEventWord();
void signalEventWord(int fd);
void clearEventWord(int fd);

} // namespace wrenlow
