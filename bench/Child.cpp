// SPDX-License-Identifier: MIT
#include "Child.h"

#include "Payload.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

// Starts a program with fork and execve, exchanges lines with it over two pipes, and collects its
// exit status. The constructor builds the argument and environment arrays before the fork, so the
// new process only has to redirect its descriptors and exec. Output gathers in one buffer, from
// which readLine() cuts lines for expect() to filter. wait() and stop() share the reaped flag, so
// later calls neither wait for nor signal a pid already collected.
extern char** environ;

namespace wrenlow::bench {

namespace {

void appendToLog(const std::string& file, const std::string& text)
{
    if (file.empty())
        return;
    if (FILE* f = std::fopen(file.c_str(), "a")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

} // namespace

Child::Child(const Options& options) : m_log(options.stderrFile)
{
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    // O_CLOEXEC keeps the original pipe ends out of the started program, which would otherwise
    // hold the write end of its own stdin and never see it end. The copies dup2() makes lack the
    // flag and survive the exec.
    if (options.talk && (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0))
        return;

    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        // An overridden key is left out here so that it appears only once. An inherited start
        // stamp is dropped even without stampStart, or the child would measure from someone else's
        // start.
        if (options.env.count(key) == 0 && key != "WRENLOW_BENCH_T0_NS")
            envText.push_back(entry);
    }
    for (const auto& [key, value] : options.env)
        envText.push_back(key + '=' + value);
    std::vector<char*> argv;
    for (const std::string& a : options.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    appendToLog(
        m_log, "== " + [&] {
            std::string all;
            for (const std::string& a : options.argv)
                all += a + ' ';
            return all;
        }() + "\n");
    // Stamped after the log is written, so that file access does not count as start-up time. It
    // must also precede the envp loop: growing envText later could move its strings and leave
    // those pointers dangling.
    if (options.stampStart)
        envText.push_back("WRENLOW_BENCH_T0_NS=" + std::to_string(monotonicNs()));
    std::vector<char*> envp;
    for (const std::string& e : envText)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t driver = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        // Whatever ends the driver ends its children too: an X server left behind would keep
        // the private network namespace alive.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the driver died before prctl() took effect, no death signal would come; the changed
        // parent pid reveals it.
        if (getppid() != driver)
            _exit(127);
        if (options.talk) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
        } else {
            const int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, STDIN_FILENO);
            if (!options.stdoutFile.empty()) {
                const int out = open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(out, STDOUT_FILENO);
            }
        }
        if (!options.stderrFile.empty()) {
            const int err = open(options.stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(err, STDERR_FILENO);
        }
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve() fails. The parent still has a valid pid and sees the failure
        // as exit status 127.
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    if (options.talk) {
        // While the parent held this write end of the child's stdout open, reading m_out could
        // never report end of output.
        close(toChild[0]);
        close(fromChild[1]);
        m_in = toChild[1];
        m_out = fromChild[0];
    }
}

Child::~Child()
{
    stop();
    if (m_in >= 0)
        close(m_in);
    if (m_out >= 0)
        close(m_out);
}

bool Child::readLine(std::string& line, int timeoutMs)
{
    const std::uint64_t deadline = monotonicNs() + static_cast<std::uint64_t>(timeoutMs) * 1000000ULL;
    for (;;) {
        // The buffer is searched before the clock is checked, so a line already received is
        // returned even with a timeout of 0.
        const auto nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return true;
        }
        const std::uint64_t now = monotonicNs();
        if (m_out < 0 || now >= deadline)
            return false;
        pollfd p{m_out, POLLIN, 0};
        // Rounds up: with 0.4 ms left the division gives 0, and poll() would spin without
        // sleeping; adding 1 makes it wait.
        const int left = static_cast<int>((deadline - now) / 1000000ULL) + 1;
        if (poll(&p, 1, left) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = read(m_out, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

bool Child::expect(const std::string& prefix, std::string& line, int timeoutMs)
{
    // One deadline covers all the lines, so a child that keeps printing cannot extend the wait.
    const std::uint64_t deadline = monotonicNs() + static_cast<std::uint64_t>(timeoutMs) * 1000000ULL;
    for (;;) {
        const std::uint64_t now = monotonicNs();
        if (now >= deadline)
            return false;
        if (!readLine(line, static_cast<int>((deadline - now) / 1000000ULL) + 1))
            return false;
        if (line.rfind(prefix, 0) == 0)
            return true;
        appendToLog(m_log, "(stdout) " + line + "\n");
    }
}

void Child::writeLine(const std::string& line)
{
    if (m_in < 0)
        return;
    const std::string text = line + '\n';
    const ssize_t n = write(m_in, text.data(), text.size());
    (void)n;
}

int Child::wait(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    if (m_reaped)
        return m_status;
    const std::uint64_t deadline = monotonicNs() + static_cast<std::uint64_t>(timeoutMs) * 1000000ULL;
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(m_pid, &status, WNOHANG);
        if (got == m_pid) {
            m_reaped = true;
            // Exit code 3 is returned as 3, while death by SIGKILL (9) becomes 128 + 9 = 137, as
            // shells report it.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_status;
        }
        if (monotonicNs() >= deadline) {
            // stop() records a status, so a second wait() returns that, for instance 143 after
            // SIGTERM, and not -1.
            stop();
            return -1;
        }
        usleep(1000);
    }
}

void Child::stop()
{
    if (m_pid <= 0 || m_reaped)
        return;
    kill(m_pid, SIGTERM);
    // 200 rounds of 10 ms give the child about two seconds to end by itself before SIGKILL.
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_reaped = true;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return;
        }
        usleep(10000);
    }
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_reaped = true;
    m_status = 128 + SIGKILL;
}

void Child::signal(int number)
{
    if (m_pid > 0 && !m_reaped)
        kill(m_pid, number);
}

std::map<std::string, std::string> keyValues(const std::string& line)
{
    std::map<std::string, std::string> kv;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        const auto eq = word.find('=');
        // Splits at the first '=', so "a=b=c" gives "a" the value "b=c". A repeated key keeps its
        // last value.
        if (eq != std::string::npos)
            kv[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return kv;
}

double number(const std::map<std::string, std::string>& kv, const std::string& key, double fallback)
{
    const auto it = kv.find(key);
    if (it == kv.end())
        return fallback;
    char* end = nullptr;
    const double value = std::strtod(it->second.c_str(), &end);
    // strtod() leaves end at the start when it finds no number: "12ms" gives 12, "abc" the
    // fallback.
    return end != it->second.c_str() ? value : fallback;
}

} // namespace wrenlow::bench
