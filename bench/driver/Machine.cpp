// SPDX-License-Identifier: MIT
#include "Machine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace wrenlow::bench {

// Answers questions about the system from the environment and the kernel's text tables under
// /proc: where a program lies, how many datagrams were dropped, whether a UDP port is taken, which
// interfaces exist. The functions share no state and read afresh at each call. The program search
// tries the PATH directories in order, and the first executable match wins.
std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + '/' + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// The kernel's count of datagrams dropped for a full receive buffer, in this namespace.
double rcvbufErrors()
{
    std::ifstream snmp("/proc/net/snmp");
    std::string names, values, line;
    while (std::getline(snmp, line)) {
        // Two lines start this way: the first holds the column names, the second the values.
        if (line.rfind("Udp: ", 0) == 0) {
            if (names.empty())
                names = line;
            else
                values = line;
        }
    }
    std::istringstream n(names), v(values);
    std::string name, value;
    // Names and values are walked in step, so the column is found by name wherever the kernel puts
    // it.
    while (n >> name && v >> value)
        if (name == "RcvbufErrors")
            return std::strtod(value.c_str(), nullptr);
    return 0;
}

bool portBound(int port)
{
    char hex[16];
    // The table writes ports as four upper-case hex digits, so 5000 is sought as ":1388 ". The
    // colon and the space keep the match to the whole port field.
    std::snprintf(hex, sizeof hex, ":%04X ", port);
    for (const char* file : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string slot, local;
            words >> slot >> local;
            // Reading by words dropped the space the pattern ends in, so it is put back.
            if ((local + ' ').find(hex) != std::string::npos)
                return true;
        }
    }
    return false;
}

bool onlyLoopback()
{
    std::ifstream dev("/proc/net/dev");
    std::string line;
    int lines = 0;
    while (std::getline(dev, line)) {
        // The first two lines are column headings.
        if (++lines <= 2)
            continue;
        const std::string name = line.substr(0, line.find(':'));
        if (name.find_first_not_of(' ') != std::string::npos && name.substr(name.find_first_not_of(' ')) != "lo")
            return false;
    }
    return true;
}

} // namespace wrenlow::bench
