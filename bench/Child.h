// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wrenlow::bench {

// A program the driver started: optionally talked to by lines on its stdin and stdout, its
// stderr appended to a log. The destructor ends it if it still runs.
class Child {
public:
    struct Options {
        std::vector<std::string> argv;
        std::map<std::string, std::string> env; // on top of the driver's own
        bool talk = false;                      // pipes to stdin and from stdout
        std::string stdoutFile;                 // when not talking: where stdout goes
        std::string stderrFile;
        bool stampStart = false; // WRENLOW_BENCH_T0_NS: CLOCK_MONOTONIC just before fork
    };

    explicit Child(const Options& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // The next line from its stdout; false on timeout or end of output.
    bool readLine(std::string& line, int timeoutMs);
    // Reads lines until one starts with `prefix`; the others are kept in the log.
    bool expect(const std::string& prefix, std::string& line, int timeoutMs);
    void writeLine(const std::string& line);
    // Its exit status, or -1 when it did not end in time (it is then killed).
    int wait(int timeoutMs);
    void stop();
    void signal(int number);

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
    bool m_reaped = false;
    int m_status = -1;
    std::string m_log;
};

// "k=v k=v" pairs of a line; words without '=' are skipped.
std::map<std::string, std::string> keyValues(const std::string& line);
double number(const std::map<std::string, std::string>& kv, const std::string& key, double fallback = -1);

} // namespace wrenlow::bench
