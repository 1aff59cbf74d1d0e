// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"
#include "Machine.h"
#include "Round.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace wrenlow::bench {

namespace {

// The save writes in pieces of this size; so does the floor.
constexpr std::size_t kFloorPiece = std::size_t{1} << 20;

// The floor: `bytes` written with plain write() calls to a temporary file in `folder`, synced
// and renamed, as the save finishes. Its time, or a negative number when a call failed.
double floorWrite(const std::string& folder, std::uint64_t bytes)
{
    std::vector<char> piece(kFloorPiece);
    // Every 81st byte is a newline, so the piece reads as lines of 80 letters: i = 79 gives 'b'
    // (79 % 26 is 1) and i = 80 the line break.
    for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<char>(i % 81 == 80 ? '\n' : 'a' + i % 26);
    std::string temporary = folder + "/.floor.XXXXXX";
    const std::string target = folder + "/floor.out";
    const std::uint64_t start = monotonicNs();
    // mkostemp writes the chosen name over the X's, so `temporary` must be mutable and names the
    // real file from here on.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    bool ok = fd >= 0;
    for (std::uint64_t left = bytes; ok && left > 0;) {
        const ssize_t done = ::write(fd, piece.data(), std::min<std::uint64_t>(left, piece.size()));
        // An interrupted call wrote nothing, so `left` stays as it is and the same piece is tried
        // again.
        if (done < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure, or the loop could spin forever; a short write
        // only lowers `left` by what was taken.
        ok = done > 0;
        left -= ok ? static_cast<std::uint64_t>(done) : 0;
    }
    ok = ok && ::fdatasync(fd) == 0;
    // `ok` stands last so that an open descriptor is closed even after a failed write or sync.
    ok = fd >= 0 && ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    // The clock stops before the unlink, so the cleanup is not part of the floor's time.
    const auto took = static_cast<double>(monotonicNs() - start);
    ::unlink(ok ? target.c_str() : temporary.c_str());
    return ok ? took : -1;
}

// One format's samples and its row in the table. Each answered run adds one entry to all three
// vectors; `bytes` holds the last save's size, and `complete` stays false once a save falls short.
struct Format {
    const char* command;
    const char* name;
    const char* file;
    std::vector<double> saves, floors, ratios;
    double worstP99 = 0;
    double bytes = 0;
    bool complete = true;
};

} // namespace

// Fills one offscreen window once and has it save every run in both formats, pairing each save
// with a floor of its own. The figures are judged only after all runs.
void Driver::stageSave()
{
    const auto n = static_cast<double>(m_scale.saveLines);
    say("== save: " + count(n) + " lines as text and as .pcap, against plain writes");
    table("### Save lines: " + count(n) + " received lines of 50 characters, as text and as .pcap (runs: "
          + std::to_string(m_scale.saveRuns) + ", each format beside its floor, in turns)\n");
    table("Through the real window: Ctrl+S, the file's name typed into the dialog, Return; the time runs from "
          "the key until the saver tells that it ended, the temporary file synced with fdatasync and renamed. The "
          "floor writes as many bytes to the same folder with plain write() calls of 1 MiB, then fdatasync, close "
          "and rename, as the save ends. Posted events are probed every 2 ms during each save; the file is read "
          "back after it (lines of text, or the capture's records to its last byte).\n");
    table("| Format | file | floor: median | save: median, best | save's rate × floor's (median) | posted events "
          "p99 (worst run) | memory per line listed (RSS) | every line in the file |");
    table("|---|---|---|---|---|---|---|---|");
    std::string ready;
    auto receiver = startReceiver({Kind::Window, &m_offscreen, 0}, ready);
    std::string line;
    if (!receiver) {
        stageFailed("save", ready);
        goal(GoalId::Save, "", "no figure", std::nullopt);
        return;
    }
    receiver->writeLine("prefill " + std::to_string(m_scale.saveLines));
    if (!receiver->expect("prefilled", line, 120000) || keyValues(line)["exact"] != "1") {
        stageFailed("save", "lines not listed exactly: " + line);
        goal(GoalId::Save, "", "no figure", std::nullopt);
        return;
    }
    const auto listed = keyValues(line);
    // Taken from the prefill's reply, before any save, so the saver's own memory is not counted.
    const double rssPerLine = (number(listed, "rss_after") - number(listed, "rss_before")) / n;
    Format formats[] = {{"text", "text", "saved.txt", {}, {}, {}}, {"pcap", ".pcap", "saved.pcap", {}, {}, {}}};
    bool answered = true;
    for (int run = 0; run < m_scale.saveRuns && answered; ++run) {
        for (Format& f : formats) {
            const std::string path = m_log + '/' + f.file;
            // In turns, the floor first every other run; it writes as many bytes as the last save did.
            const bool floorFirst = run % 2 == 1 && f.bytes > 0;
            // Run 0 has no size to copy yet, so its save goes first; with five runs the floor
            // leads in runs 1 and 3.
            if (floorFirst)
                f.floors.push_back(floorWrite(m_log, static_cast<std::uint64_t>(f.bytes)));
            receiver->writeLine(std::string("savelines ") + f.command + ' ' + path);
            if (!receiver->expect("saved", line, 330000)) {
                answered = false;
                break;
            }
            std::ofstream(m_log + "/rounds.log", std::ios::app) << receiver->pid() << " save " << line << '\n';
            // Some 80 MB each in the log folder otherwise.
            ::unlink(path.c_str());
            const auto saved = keyValues(line);
            // One bad run marks the format for good, since the old value is part of the condition.
            f.complete = f.complete && saved.at("saved") == "1" && saved.at("complete") == "1"
                && number(saved, "lines") == n;
            f.bytes = number(saved, "bytes");
            f.saves.push_back(number(saved, "ns"));
            f.worstP99 = std::max(f.worstP99, number(saved, "probe_p99_ns"));
            if (!floorFirst)
                f.floors.push_back(floorWrite(m_log, static_cast<std::uint64_t>(f.bytes)));
            // Floor time over save time: 200 ms against 250 ms gives 0.80, a save at 80% of the
            // floor's rate.
            f.ratios.push_back(f.floors.back() / f.saves.back());
        }
    }
    for (Format& f : formats) {
        // A single failed floor (-1) makes the minimum negative and rejects the format; the empty
        // test must come first because min_element's result is dereferenced.
        const bool floored = !f.floors.empty() && *std::min_element(f.floors.begin(), f.floors.end()) > 0;
        // A missing answer fails both formats, even one that already has samples.
        if (!answered || !floored || f.saves.empty()) {
            stageFailed("save", !answered ? "no answer from the window" : "the floor could not write");
            goal(GoalId::Save, std::string(", as ") + f.name, "no figure", std::nullopt);
            continue;
        }
        // The median of the paired ratios, which can differ from the quotient of the two medians
        // printed beside it.
        const double ratio = median(f.ratios);
        const double save = median(f.saves);
        // Bytes per nanosecond times 1e3 is MB/s: 80e6 bytes in 200e6 ns is 0.4, so 400 MB/s.
        table(std::string("| ") + f.name + " | " + fmt("%.1f MB", f.bytes / 1e6) + " | " + ms(median(f.floors)) + " ("
              + fmt("%.0f MB/s", f.bytes / median(f.floors) * 1e3) + ") | " + ms(save) + " ("
              + fmt("%.0f MB/s", f.bytes / save * 1e3) + "), " + ms(*std::min_element(f.saves.begin(), f.saves.end()))
              + " | " + fmt("%.2f×", ratio) + " | " + ms(f.worstP99) + " | " + fmt("%.1f bytes", rssPerLine) + " | "
              + (f.complete ? "yes" : "NO") + " |");
        // An incomplete file misses the goal however good the ratio and the p99 are.
        goal(GoalId::Save, ", " + count(n) + " lines as " + f.name,
             fmt("%.2f×", ratio) + " floor (" + ms(median(f.floors)) + "), posted events p99 " + ms(f.worstP99)
                 + (f.complete ? ", whole" : ", NOT whole"),
             Goal::of(GoalId::Save).holds({ratio, f.worstP99}) && f.complete);
    }
    table("");
    receiver->writeLine("quit");
    receiver->wait(30000);
}

} // namespace wrenlow::bench
