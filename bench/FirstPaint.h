// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

class QApplication;

namespace wrenlow::bench {

// For start-up timing: on the first paint of any widget, prints
//   startup main_ns=M paint_ns=P
// (both counted from WRENLOW_BENCH_T0_NS, the driver's CLOCK_MONOTONIC just before it started
// this process) and quits. Install right after the application object exists.
void quitOnFirstPaint(QApplication& app, std::uint64_t mainNs);

} // namespace wrenlow::bench
