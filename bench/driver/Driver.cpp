// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"
#include "TouchMemory.h"

#include <unistd.h>

#include <fstream>

namespace wrenlow::bench {

// In the order they run; --only picks some by name.
const Driver::Stage Driver::kStages[] = {
    {"startup", &Driver::stageStartup},
    {"socket", &Driver::stageSocket},
    {"burst", &Driver::stageBurst},
    {"sustained", &Driver::stageSustained},
    {"memory", &Driver::stageMemory},
    {"latency", &Driver::stageLatency},
    {"flood", &Driver::stageFlood},
    {"biglines", &Driver::stageBigLines},
    {"paste", &Driver::stagePaste},
    {"bigdelete", &Driver::stageBigDelete},
    {"foursenders", &Driver::stageFourSenders},
    {"firstsecond", &Driver::stageFirstSecond},
    {"bigsearch", &Driver::stageBigSearch},
    {"firstpaint", &Driver::stageFirstPaint},
    {"copyrows", &Driver::stageCopyRows},
    {"find", &Driver::stageFind},
    {"save", &Driver::stageSave},
    {"decoder", &Driver::stageDecoder},
};

// Reads kStages itself, so a stage added there is listed here too.
std::string Driver::stageNames()
{
    std::string names;
    // Appended piece by piece: GCC 12 at -O3 sees an overlapping copy in the one-line form.
    for (const Stage& stage : kStages) {
        if (!names.empty())
            names += ',';
        names += stage.name;
    }
    return names;
}

// Members are built in the order the header declares them, not the order written here. m_receivers
// and m_blaster read m_bin and m_log, as the parameters are already moved from, and m_rounds and
// m_searches are handed members built before them, so reordering the declarations can break this.
Driver::Driver(const Scale& scale, std::string bin, std::string logDir)
    : m_scale(scale), m_bin(std::move(bin)), m_log(std::move(logDir)), m_receivers(m_bin, m_log, scale.settleMs),
      m_blaster(m_bin, m_log), m_rounds(m_receivers, m_blaster, m_log), m_searches(m_rounds, m_report),
      m_offscreen(m_receivers.offscreen), m_xvfb(m_receivers.xvfb)
{
}

// What is not set here, such as the number of senders, keeps SearchPlan's defaults.
Search Driver::search(const Target& target)
{
    SearchPlan how;
    how.plan.size = 16; // one source port: ncat answers only its first sender
    how.firstRate = m_scale.firstRate;
    how.doublings = m_scale.doublings;
    how.bisections = m_scale.bisections;
    how.seconds = m_scale.stepSeconds;
    return search(target, how);
}

int Driver::run(bool smoke)
{
    const std::uint64_t start = monotonicNs();
    // The stages run even without Xvfb; the failure goes to the report, whose anyStageFailed() is
    // asked at the end.
    if (!m_receivers.startXvfb())
        stageFailed("Xvfb", "the X server did not start; Xvfb figures are missing");
    // Before anything is measured, so that no receiver pays for the machine's first use of a page.
    const std::uint64_t touched = touchFreeMemory(std::uint64_t{3} << 30);
    // The zeros stay where /proc/loadavg cannot be opened.
    double load[3] = {0, 0, 0};
    std::ifstream("/proc/loadavg") >> load[0] >> load[1] >> load[2];
    table(std::string("## Wrenlow benchmark") + (smoke ? " (smoke run: figures mean nothing)" : ""));
    std::string machine =
        fmt("\nLoad average at start: %.2f", load[0]) + fmt(", %.2f", load[1]) + fmt(", %.2f", load[2]);
    machine += fmt("; %.0f CPUs online", static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN)));
    machine +=
        fmt("; %.1f GiB of free memory touched once before the stages.\n", static_cast<double>(touched) / (1 << 30));
    table(machine);

    // Matched piece by piece, for the same reason as stageNames().
    const std::string only = "," + m_only + ",";
    for (const Stage& stage : kStages) {
        // With a comma on both sides only whole names match: "find,save" becomes ",find,save,",
        // which holds ",find,", while "sockets" does not pick "socket". The stages run in the
        // order of kStages, whatever order was asked for, and a name that matches none is passed
        // over.
        std::string name(1, ',');
        name += stage.name;
        name += ',';
        if (m_only.empty() || only.find(name) != std::string::npos)
            (this->*stage.run)();
    }

    // Comes after the stages, since they are what reports the goals; the count of missed ones
    // decides the result of a full run.
    const int missed = m_report.writeGoals();
    std::ifstream("/proc/loadavg") >> load[0] >> load[1] >> load[2];
    table(fmt("\nLoad average at end: %.2f", load[0]) + fmt(", %.2f", load[1]) + fmt(", %.2f", load[2])
          + fmt("; the run took %.0f s.", static_cast<double>(monotonicNs() - start) / 1e9));
    m_report.writeStagesFailed();

    // Stopped ahead of the returns below, so that each of them leaves it stopped.
    m_receivers.stopXvfb();
    // A failed stage outweighs the goals: the result is 1 even if none was missed.
    if (m_report.anyStageFailed())
        return 1;
    // Smoke figures mean nothing, so missed goals do not count here; it is enough that some goal
    // was reported.
    if (smoke)
        return m_report.anyGoal() ? 0 : 1;
    return missed == 0 ? 0 : 1;
}

} // namespace wrenlow::bench
