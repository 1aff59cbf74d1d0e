// SPDX-License-Identifier: MIT
// Runs every stage of the benchmark and prints the tables: the blaster against the plain
// recvmmsg floor, the socket alone, the real window (offscreen and under Xvfb, empty and with a
// million lines listed), socat and ncat. Exits 1 when a goal is missed or a stage produced no
// figures; with --smoke it runs every stage briefly and judges only the latter.
//
// It must run inside a network namespace of its own (bench/run.sh makes one): it binds port
// 1002, sends only to 127.0.0.1 and starts its own X server.
#include "Driver.h"
#include "Machine.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

using namespace wrenlow::bench;

namespace {

constexpr Scale kFull{.starts = 15,
                      .lossBurst = 20000,
                      .lossRepeats = 3,
                      .drain = 8000,
                      .drainRepeats = 5,
                      .rateBurst = 200000,
                      .burst = 100000,
                      .prefill = 1000000,
                      .stepSeconds = 2.0,
                      .doublings = 6,
                      .bisections = 3,
                      .firstRate = 10000,
                      .memoryLines = 1000000,
                      .latencyCount = 20000,
                      .flood = 300000,
                      .bigLines = 20000,
                      .pasteChars = 10000000,
                      .editChars = 10000000,
                      .firstRate4 = 125000,
                      .doublings4 = 4,
                      .bisections4 = 3,
                      .rounds4 = 3,
                      .bigStep = 20000,
                      .firstBigRate = 2500,
                      .bigDoublings = 7,
                      .bigBisections = 2,
                      .bigRounds = 3,
                      .paints = 7,
                      .copyRows = 2000,
                      .findLines = 10000000,
                      .findBudget = 0,
                      .findRuns = 5,
                      .saveLines = 1000000,
                      .saveRuns = 5,
                      .firstSecondRate = 800000,
                      .firstSecondCount = 1600000,
                      .firstSecondRounds = 5,
                      .settleMs = 400};
constexpr Scale kSmoke{.starts = 2,
                       .lossBurst = 2000,
                       .lossRepeats = 1,
                       .drain = 1000,
                       .drainRepeats = 1,
                       .rateBurst = 5000,
                       .burst = 3000,
                       .prefill = 10000,
                       .stepSeconds = 0.2,
                       .doublings = 0,
                       .bisections = 0,
                       .firstRate = 2000,
                       .memoryLines = 10000,
                       .latencyCount = 1000,
                       .flood = 5000,
                       .bigLines = 300,
                       .pasteChars = 100000,
                       .editChars = 100000,
                       .firstRate4 = 20000,
                       .doublings4 = 0,
                       .bisections4 = 0,
                       .rounds4 = 1,
                       .bigStep = 200,
                       .firstBigRate = 1000,
                       .bigDoublings = 0,
                       .bigBisections = 0,
                       .bigRounds = 1,
                       .paints = 1,
                       .copyRows = 100,
                       // Most of them in the spill files, as most of the full run's are.
                       .findLines = 100000,
                       .findBudget = std::uint64_t{2} << 20,
                       .findRuns = 1,
                       .saveLines = 10000,
                       .saveRuns = 1,
                       .firstSecondRate = 50000,
                       .firstSecondCount = 20000,
                       .firstSecondRounds = 1,
                       .settleMs = 0};

} // namespace

int main(int argc, char** argv)
{
    bool smoke = false;
    std::string bin, logDir = "/tmp", report, only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--smoke")
            smoke = true;
        else if (arg == "--bin-dir" && i + 1 < argc)
            bin = argv[++i];
        else if (arg == "--log-dir" && i + 1 < argc)
            logDir = argv[++i];
        else if (arg == "--report" && i + 1 < argc)
            report = argv[++i];
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: bench_driver --bin-dir DIR [--log-dir DIR] [--report FILE] [--smoke] [--only %s]\n",
                         Driver::stageNames().c_str());
            return 2;
        }
    }
    // A reader that stops reading (| head) must not end the run before its servers are stopped.
    std::signal(SIGPIPE, SIG_IGN);
    if (!onlyLoopback()) {
        std::fprintf(stderr,
                     "bench_driver: this network namespace has interfaces besides lo; run it through "
                     "bench/run.sh, which makes a private one\n");
        return 2;
    }
    if (bin.empty()) {
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) > 0)
            bin = std::string(self).substr(0, std::string(self).rfind('/'));
    }
    Driver driver(smoke ? kSmoke : kFull, bin, logDir);
    driver.only(only);
    const int status = driver.run(smoke);
    if (!report.empty())
        std::ofstream(report) << driver.report();
    return status;
}
