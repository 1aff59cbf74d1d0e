// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"
#include "Machine.h"
#include "Round.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace wrenlow::bench {

namespace {

// grep over the lines' text: its time from start to exit, or a negative number when it did not
// count exactly one line.
double timedGrep(const std::string& grep, const std::string& file, const std::string& log)
{
    Child::Options o;
    // The needle is taken literally, and -c makes grep print just the number of matching lines,
    // which is read back below.
    o.argv = {grep, "-F", "-i", "-c", std::string(kFindNeedle), file};
    // A fixed UTF-8 locale keeps -i folding case the same way whatever locale the driver runs in.
    o.env = {{"LC_ALL", "C.UTF-8"}};
    o.stdoutFile = log + "/grep.out";
    o.stderrFile = log + "/grep.log";
    // Taken before the child exists, so the cost of starting the process counts.
    const std::uint64_t start = monotonicNs();
    Child child(o);
    const int status = child.wait(60000);
    const auto took = static_cast<double>(monotonicNs() - start);
    std::ifstream in(o.stdoutFile);
    std::string counted;
    std::getline(in, counted);
    // grep exits with 0 when something matched; the count must be 1 as well, since a second match
    // would mean that both sides are not searching for the same single line. The -1 is what the
    // caller's test for a positive minimum catches.
    return status == 0 && counted == "1" ? took : -1;
}

} // namespace

// Has one window list the lines and write the same text to a file, then alternates a timed grep
// over that file with a timed search in the window. The lines are listed once and serve all runs.
// Every way out without a figure reports the stage as failed and adds a goal row without a result,
// so the goal never vanishes from the table.
void Driver::stageFind()
{
    const auto n = static_cast<double>(m_scale.findLines);
    say("== find: the one matching line among " + count(n) + ", from the far end, against grep");
    table("### Find: the one matching line among " + count(n)
          + " received lines of 50 characters, Shift+Return from the end (runs: " + std::to_string(m_scale.findRuns)
          + ", each after a grep)\n");
    table("Through the real find field: Ctrl+F, the text typed, Esc, then Ctrl+F and Shift+Return with the view at "
          "the end, so that the search reads every line back to the first, the only one that holds the text (in "
          "other cases). About a fifth of the lines hold a control or format character, shown as a marker, and "
          "a third text beyond ASCII, with characters that fold to ASCII letters; the oldest lines lie in the "
          "spill files. The time runs from the key to the line's selection. The reference is `LC_ALL=C.UTF-8 grep "
          "-F -i -c` over the same lines' text with its markers, one line each, in a file in the page cache "
          "(warmed first), best of the runs; posted events are probed every 2 ms during each search.\n");
    table("| Lines | in the spill files, read by a search | grep: best, median | window: median, best | median × best "
          "grep | posted "
          "events p99 (worst run) | memory per line (RAM + spill files) | line selected |");
    table("|---|---|---|---|---|---|---|---|");
    const std::string grep = findProgram("grep");
    std::string ready;
    // Without grep there is nothing to compare with, so no window is started, and the same null
    // check below covers both cases.
    auto receiver = grep.empty() ? nullptr : startReceiver({Kind::Window, &m_offscreen, 0}, ready);
    std::string line;
    if (!receiver) {
        stageFailed("find", grep.empty() ? "no grep on PATH" : ready);
        goal(GoalId::Find, "", "no figure", std::nullopt);
        return;
    }
    const std::string file = m_log + "/find-lines.txt";
    receiver->writeLine("findlines " + std::to_string(m_scale.findLines) + ' ' + std::to_string(m_scale.findBudget)
                        + ' ' + file);
    // Both flags must be 1: the window has to hold the lines exactly, and grep needs the file with
    // the same text.
    if (!receiver->expect("listed", line, 900000) || keyValues(line)["exact"] != "1"
        || keyValues(line)["written"] != "1") {
        ::unlink(file.c_str());
        stageFailed("find", "lines not listed exactly, or not written: " + line);
        goal(GoalId::Find, "", "no figure", std::nullopt);
        return;
    }
    const auto listed = keyValues(line);
    const double spilled = number(listed, "spilled_bytes");
    // What is held in memory and what was spilled both count: 100 MB and 400 MB over 5,000,000
    // lines make 100 bytes a line.
    const double perLine = (number(listed, "memory_bytes") + spilled) / n;
    // The growth of the whole process over the fill, shown beside the other figure as a
    // cross-check that is not judged.
    const double rssPerLine = (number(listed, "rss_after") - number(listed, "rss_before")) / n;
    say("   listed in " + fmt("%.0f ms", number(listed, "fill_ms")) + ", " + count(number(listed, "file_bytes"))
        + " bytes of text, " + count(number(listed, "marked")) + " lines with markers, "
        + count(number(listed, "beyond_ascii")) + " beyond ASCII");
    // Into the page cache.
    timedGrep(grep, file, m_log);
    std::vector<double> greps, finds;
    double worstP99 = 0;
    double readBytes = 0;
    bool selected = true;
    for (int run = 0; run < m_scale.findRuns; ++run) {
        // Pushed before the window is asked, so a search that gives no answer leaves greps one
        // longer than finds.
        greps.push_back(timedGrep(grep, file, m_log));
        receiver->writeLine("find");
        if (!receiver->expect("found", line, 300000)) {
            selected = false;
            break;
        }
        std::ofstream(m_log + "/rounds.log", std::ios::app) << receiver->pid() << " find " << line << '\n';
        const auto found = keyValues(line);
        // One run that misses the line or the typed text turns this false for good.
        selected = selected && found.at("selected") == "1" && found.at("typed") == "1";
        finds.push_back(number(found, "ns"));
        // The worst run counts here, where the search time is judged by its median.
        worstP99 = std::max(worstP99, number(found, "probe_p99_ns"));
        readBytes = std::max(readBytes, number(found, "read_bytes"));
    }
    // Half a gigabyte in the log folder otherwise.
    ::unlink(file.c_str());
    // One failed grep, at -1, pulls the minimum below zero and spoils the set. The check for an
    // empty list comes first because the minimum of nothing cannot be read.
    const bool grepped = !greps.empty() && *std::min_element(greps.begin(), greps.end()) > 0;
    // Unequal sizes mean that the loop stopped at a search without an answer; a median of the runs
    // before it is not reported.
    if (!grepped || finds.size() != greps.size()) {
        stageFailed("find", grepped ? "no answer from the window" : "grep did not count the one line");
        goal(GoalId::Find, "", "no figure", std::nullopt);
        return;
    }
    // The window's median is set against grep's best, the stricter pairing: a median of 300 ms
    // over a best grep of 200 ms gives 1.50.
    const double bestGrep = *std::min_element(greps.begin(), greps.end());
    const double find = median(finds);
    const double ratio = find / bestGrep;
    table("| " + count(n) + " | " + fmt("%.0f MB", spilled / 1e6) + ", " + fmt("%.0f MB", readBytes / 1e6) + " | "
          + ms(bestGrep) + ", " + ms(median(greps)) + " | " + ms(find) + ", "
          + ms(*std::min_element(finds.begin(), finds.end())) + " | " + fmt("%.2f×", ratio) + " | " + ms(worstP99)
          + " | " + fmt("%.1f bytes", perLine) + " (RSS " + fmt("%.1f", rssPerLine) + ") | " + (selected ? "yes" : "NO")
          + " |");
    table("");
    // The goal takes both the ratio and the worst p99, so a fast search that blocks the event loop
    // can still miss it, as does one that selected the wrong line.
    goal(GoalId::Find, ", " + count(n) + " lines",
         fmt("%.2f×", ratio) + " grep (" + ms(bestGrep) + "), posted events p99 " + ms(worstP99)
             + (selected ? ", selected" : ", NOT selected"),
         Goal::of(GoalId::Find).holds({ratio, worstP99}) && selected);
    // The wait is longer than the 5 seconds given to receivers in the other stages.
    receiver->writeLine("quit");
    receiver->wait(30000);
}

} // namespace wrenlow::bench
