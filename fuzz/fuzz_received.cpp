// SPDX-License-Identifier: MIT
// A datagram's way from the wire to its row, one datagram per input: real UDP sockets on
// loopback in a private network namespace, the real window bound to 1002, and its list.
#include "DatagramSizes.h"
#include "OutputList.h"
#include "Peer.h"
#include "PrivateNetwork.h"
#include "Properties.h"
#include "frmWrenlow.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <memory>

using wrenlow::frmWrenlow;
using wrenlow::OutputList;
using wrenlow::test::Peer;
using namespace wrenlow::fuzz;

namespace {

// The runner gives inputs no longer than a datagram over IPv4.
static_assert(WRENLOW_FUZZ_MAX_LEN == wrenlow::kMaxPayloadIPv4);
// A fresh window now and then keeps the list, and so the fuzzer's memory, small; its first
// rows are painted, so hostile text reaches the painter too.
constexpr int kInputsPerWindow = 500;
// Loopback loses nothing while we wait; a datagram that has not shown by then never will.
constexpr int kArrivalTimeoutMs = 10000;

struct Bench {
    Bench(int& argc, char** argv) : app(argc, argv) {}

    QApplication app;
    Peer v4{0, QStringLiteral("127.0.0.1")};
    Peer v6{0, QStringLiteral("::1")};
    // Sent after every input: once its line is in, so is every line the input could cause.
    Peer marker{0, QStringLiteral("127.0.0.1")};
    std::unique_ptr<frmWrenlow> window;
    OutputList* list = nullptr;
    qsizetype expectedCount = 0;
    int inputs = 0;
};

Bench* bench = nullptr;

void freshWindow()
{
    bench->window.reset();
    bench->window = std::make_unique<frmWrenlow>();
    bench->window->show();
    bench->list = bench->window->findChild<OutputList*>(QStringLiteral("lstOutput"));
    require(bench->list != nullptr, "the window has its output list");
    const auto* send = bench->window->findChild<QLineEdit*>(QStringLiteral("txtSend"));
    if (bench->list->count() != 0 || send == nullptr || !send->isEnabled())
        fail("the window starts cleanly on port 1002", bench->list->count() > 0 ? bench->list->line(0) : QString());
    bench->expectedCount = 0;
}

void waitForLines(qsizetype count)
{
    bool late = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&late] { late = true; });
    guard.start(kArrivalTimeoutMs);
    while (bench->list->count() < count && !late)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    require(!late, "every datagram sent over loopback reaches the list");
}

QString prefixOf(const QString& address, std::uint16_t port)
{
    return address + u'[' + QString::number(port) + QStringLiteral("]>>");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    QString why;
    if (!wrenlow::test::enterPrivateNetwork(why)) {
        std::fprintf(stderr, "cannot make a private network namespace: %s\n", why.toUtf8().constData());
        std::abort();
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int qtArgc = 1;
    static char name[] = "fuzz_received";
    static char* qtArgv[] = {name, nullptr};
    bench = new Bench(qtArgc, qtArgv);
    require(bench->v4.ok() && bench->v6.ok() && bench->marker.ok(), "the peers have sockets");
    freshWindow();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data),
                           static_cast<qsizetype>(std::min(size, wrenlow::kMaxPayloadIPv4)));
    if (++bench->inputs % kInputsPerWindow == 0)
        freshWindow();
    OutputList& list = *bench->list;
    if (list.count() != bench->expectedCount)
        fail("one datagram gives one entry and nothing more", list.line(list.count() - 1));

    // Odd sizes come from IPv6, so both kinds of sender address are covered.
    const bool six = bytes.size() % 2 == 1;
    const Peer& from = six ? bench->v6 : bench->v4;
    const QString address = six ? QStringLiteral("::1") : QStringLiteral("127.0.0.1");
    const qsizetype before = list.count();
    require(from.sendTo(address, 1002, bytes), "the peer sends the input");
    require(bench->marker.sendTo(QStringLiteral("127.0.0.1"), 1002, "mark"), "the peer sends the marker");
    waitForLines(before + 2);
    QCoreApplication::processEvents();
    bench->expectedCount = before + 2;
    if (list.count() != before + 2)
        fail("one datagram gives one entry and nothing more", list.line(list.count() - 1));

    // The two may come in either order: they left from two sockets.
    const QString markerLine = prefixOf(QStringLiteral("127.0.0.1"), bench->marker.port()) + QStringLiteral("mark");
    const bool markerFirst = list.line(before) == markerLine;
    const qsizetype row = markerFirst ? before + 1 : before;
    require(list.line(markerFirst ? before : before + 1) == markerLine, "the marker's line is exact");

    const QString line = list.line(row);
    const QString prefix = prefixOf(address, from.port());
    if (!line.startsWith(prefix))
        fail("a received line starts with its sender's address and port", line.left(80));
    const QString text = line.mid(prefix.size());
    if (validUtf8(data, static_cast<std::size_t>(bytes.size()))) {
        if (text.toUtf8() != bytes)
            fail("valid UTF-8 comes back exactly", QString::fromLatin1(bytes.left(64).toHex()));
    } else {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t u = text.at(i).unicode();
            const bool paired =
                QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode());
            require(paired || !QChar::isSurrogate(u), "a decoded text holds no lone surrogate");
            i += paired ? 1 : 0;
        }
        require(text.contains(QChar(0xFFFD)), "invalid UTF-8 shows a replacement character");
    }

    const QString shown = list.shownText(row);
    require(shown.startsWith(prefix), "a row shows its sender first, unchanged");
    const qsizetype bad = firstForbidden(shown);
    if (bad >= 0)
        fail("a row shows no raw control or direction characters",
             QStringLiteral("unit %1 is U+%2")
                 .arg(bad)
                 .arg(static_cast<uint>(shown.at(bad).unicode()), 4, 16, QChar(u'0')));
    return 0;
}
