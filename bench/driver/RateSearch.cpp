// SPDX-License-Identifier: MIT
#include "RateSearch.h"

#include "Figures.h"

#include <algorithm>
#include <cmath>

namespace wrenlow::bench {

RateSearch::RateSearch(const Rounds& rounds, Report& report) : m_rounds(rounds), m_report(report) {}

Search RateSearch::run(const Target& target, const SearchPlan& how) const
{
    Search s;
    struct Step {
        bool ran = false;
        bool ok = false;
        bool limited = false;
        double held = 0; // the rate the sender kept up
    };
    auto step = [&](double rate) {
        Step st;
        const auto n = how.count > 0 ? how.count : static_cast<std::uint64_t>(rate * how.seconds);
        Round r = m_rounds.fresh(target, n, rate, how.plan, {}, false, how.senders);
        // On a shared machine one stall of the receiver loses a step that it holds otherwise:
        // a step with loss is tried once more, for every receiver alike, and holds if that is
        // lossless ("✗✓").
        bool retried = false;
        if (how.retry && r.ran && !r.lossless() && r.blasterRate >= kSenderHeld * rate) {
            m_report.say("   " + target.label() + fmt(" %.0f/s: ", rate) + count(r.received) + "/" + count(r.sent)
                         + " LOSS, once more");
            r = m_rounds.fresh(target, n, rate, how.plan, {}, false, how.senders);
            retried = true;
        }
        if (!r.ran) {
            s.steps += "(" + r.why + ") ";
            return st;
        }
        s.ran = st.ran = true;
        st.limited = r.blasterRate < kSenderHeld * rate;
        st.ok = r.lossless();
        st.held = st.limited ? r.blasterRate : rate;
        const double unit = how.granularity >= 1000 ? 1000 : 1;
        s.steps += fmt(unit > 1 ? "%.0fk" : "%.0f", st.held / unit) + (retried ? " ✗" : "")
            + (st.ok ? (retried ? "✓" : " ✓") : (retried ? "✗" : " ✗")) + (st.limited ? " (sender's limit)" : "") + ' ';
        m_report.say("   " + target.label() + fmt(" %.0f/s: ", rate) + count(r.received) + "/" + count(r.sent)
                     + (st.ok ? " lossless" : " LOSS") + (r.exact == 0 ? " NOT EXACT" : "")
                     + fmt(" (blaster %.0f/s)", r.blasterRate));
        return st;
    };

    // Doubling until a step loses datagrams or the sender cannot go faster, then bisecting.
    double rate = how.firstRate;
    double pass = 0;
    double fail = 0;
    bool capped = true;
    for (int i = 0; i <= how.doublings; ++i) {
        const Step st = step(rate);
        if (!st.ran)
            return s;
        if (st.ok) {
            pass = std::max(pass, st.held);
        } else {
            fail = st.held;
            capped = false;
        }
        if (!st.ok || st.limited)
            break;
        rate *= 2;
    }
    while (pass == 0 && fail > how.granularity / 2) {
        const Step st = step(fail / 2);
        if (!st.ran)
            return s;
        if (st.ok)
            pass = st.held;
        else
            fail = st.held;
    }
    for (int i = 0; i < how.bisections && fail > 0 && pass > 0; ++i) {
        const double mid = std::round((pass + fail) / 2 / how.granularity) * how.granularity;
        if (mid <= pass || mid >= fail)
            break;
        const Step st = step(mid);
        if (!st.ran)
            break;
        if (st.ok)
            pass = std::max(pass, st.held);
        else
            fail = st.held;
    }
    s.best = pass;
    // No step lost anything: the receiver may hold more than the sender or the search reached.
    s.senderLimited = capped && pass > 0;
    return s;
}

// The window's highest lossless rate as a share of the floor's, with the floor searched first in
// the same run; "≤" where no step of the floor lost anything, as then the floor's own limit
// was not reached and the share is an upper bound.
std::string shareText(const Search& window, const Search& floor)
{
    if (!window.ran || !floor.ran || floor.best <= 0)
        return "–";
    return (floor.senderLimited ? "≤ " : "") + fmt("%.2f×", window.best / floor.best);
}

} // namespace wrenlow::bench
