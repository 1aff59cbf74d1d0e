// SPDX-License-Identifier: MIT
#include "Driver.h"

#include "Figures.h"

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace wrenlow::bench {

// Runs the separate decoder_speed program and copies its output into the report line by line, as
// the program prints its own table rows. It settles no goal, but a run that fails or brings no
// figures is reported as a failed stage.
void Driver::stageDecoder()
{
    say("== decoding received bytes: the socket's decoder, ICU's and Qt's");
    table("### Decoding: 400 datagrams of 0 to 65,507 bytes into text, best of 7 passes\n");
    table("ICU reads broken UTF-8 as the socket's decoder does (one U+FFFD per maximal subpart); Qt's "
          "QStringDecoder gives one per byte of a cut sequence and is shown for scale. Each decodes into one reused "
          "string, as the socket does.\n");
    const std::string out = m_log + "/decoder_speed.out";
    Child::Options o;
    o.argv = {m_bin + "/decoder_speed"};
    o.stdoutFile = out;
    o.stderrFile = m_log + "/decoder_speed.log";
    Child c(o);
    // The program must have ended well before its output file is read, or the table could be cut
    // short.
    if (!c.started() || c.wait(120000) != 0) {
        stageFailed("decoder", "decoder_speed did not run");
        return;
    }
    std::ifstream in(out);
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        table(line);
        // Counts result rows only, so output that holds nothing but headings still ends as "no
        // figures".
        rows += line.rfind("| random", 0) == 0 || line.rfind("| printable", 0) == 0 ? 1 : 0;
    }
    if (rows == 0)
        stageFailed("decoder", "no figures");
    table("");
}

} // namespace wrenlow::bench
