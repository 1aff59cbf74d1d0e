// SPDX-License-Identifier: MIT
// The program's socket alone: DatagramSocket bound to port 1002 on a Qt event loop, each
// DataArrival answered with one GetData, as the window does, and nothing else. Talks to the
// driver on stdin/stdout (Round.h).
#include "CommandReader.h"
#include "DatagramSocket.h"
#include "Failure.h"
#include "Payload.h"
#include "Round.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace wrenlow;
using namespace wrenlow::bench;

namespace {

// The header of a received text as bytes, enough for readHeader().
std::string_view headerOf(const QString& text, char (&buffer)[kStampedSize])
{
    // The view returned points into the caller's buffer and is shorter than kStampedSize when the
    // text is, so the buffer must outlive it.
    const auto n = std::min<qsizetype>(text.size(), static_cast<qsizetype>(kStampedSize));
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        // One UTF-16 unit gives exactly one byte, so header fields keep their offsets: a lone 'é'
        // becomes a single '?'.
        buffer[i] = c < 0x80 ? static_cast<char>(c) : '?';
    }
    return {buffer, static_cast<std::size_t>(n)};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    DatagramSocket socket;
    RoundStats stats;
    bool armed = false;
    bool ending = false;
    int idleMs = 0;
    std::uint64_t endNs = 0;
    std::uint64_t errors = 0;
    std::uint64_t getDataFailures = 0;

    QObject::connect(
        &socket, &DatagramSocket::Error, &app,
        [&](std::int16_t, QString&, std::int32_t, const QString&, const QString&, std::int32_t, bool& cancelDisplay) {
            cancelDisplay = true;
            ++errors;
        });
    QObject::connect(
        &socket, &DatagramSocket::DataArrival, &app,
        [&](std::int32_t bytes) {
            QString text;
            try {
                // Read even while no round is armed, so a stray datagram between rounds is taken
                // and dropped rather than left for the next round.
                socket.GetData(text);
            } catch (const Failure&) {
                ++getDataFailures;
                return;
            }
            if (!armed)
                return;
            char buffer[kStampedSize];
            // The size comes from the signal, not from the text, because decoding can change the
            // length. The clock is read after GetData, so the delay includes it.
            stats.add(headerOf(text, buffer), static_cast<std::size_t>(bytes), monotonicNs());
        },
        Qt::DirectConnection);

    QTimer idle;
    idle.setInterval(10);
    QObject::connect(&idle, &QTimer::timeout, &app, [&] {
        // Counting from the later of the two times gives a round that received nothing its full
        // wait after End. With idleMs 200 and a last datagram 50 ms after End, the round closes at
        // the first tick from 250 ms on.
        const std::uint64_t quietSince = std::max(stats.lastNs(), endNs);
        if (!ending
            || (stats.received() < stats.expected()
                && monotonicNs() - quietSince < static_cast<std::uint64_t>(idleMs) * 1000000ULL))
            return;
        char extra[96];
        std::snprintf(extra, sizeof extra, " errors=%llu getdata_failures=%llu",
                      static_cast<unsigned long long>(errors), static_cast<unsigned long long>(getDataFailures));
        notifyDriver("result " + stats.result() + extra);
        armed = false;
        ending = false;
        idle.stop();
    });

    CommandReader reader([&](const Command& c) {
        if (c.kind == Command::Kind::Arm) {
            stats.reset(c.count, c.plan, c.split);
            errors = 0;
            getDataFailures = 0;
            armed = true;
            // A timer still running from an earlier End then does nothing at its ticks.
            ending = false;
            // Sent last, once the counters are clear and arrivals count.
            notifyDriver("armed");
        } else if (c.kind == Command::Kind::End) {
            // The round stays armed, so datagrams still queued are counted until checked complete
            // or quiet.
            ending = true;
            idleMs = c.idleMs;
            endNs = monotonicNs();
            idle.start();
        }
    });

    try {
        // Bound after the handlers are connected, so no arrival or error goes unseen.
        socket.Bind(QStringLiteral("1002"));
    } catch (const Failure& failure) {
        notifyDriver("ready bound=0 error=" + failure.description().toStdString());
        return 1;
    }
    notifyDriver("ready bound=1");
    return app.exec();
}
