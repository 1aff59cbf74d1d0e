// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace wrenlow {

// Whether the program file carries the right to bind low ports, and if so, what keeps that
// right from the running process.
enum class BindCapability {
    NotOnFile,            // the file lacks cap_net_bind_service: setcap grants it
    InEffect,             // the process holds it, so something else refused the port
    BlockedByNoSuid,      // the file system the program runs from is mounted nosuid
    BlockedByNoNewPrivs,  // the process was started with no_new_privs
    BlockedByBoundingSet, // the capability bounding set lacks it, as in many containers
    Blocked,              // the file has it and the process does not, for another reason
};

BindCapability bindCapability(const QString& program);

} // namespace wrenlow
