// SPDX-License-Identifier: MIT
// The socket's reader and its owner driven through the kernel's states in a fixed order, by an
// engine that plays them: what the owner hears must be every datagram once, in order, with its
// own bytes, sender and time, and the errors in their place; and the reader must come to rest.
#include "BatchPool.h"
#include "DatagramSocket.h"
#include "ErrorText.h"
#include "FailureNumbers.h"
#include "ReceiveReader.h"
#include "ScriptedEngine.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;
using wrenlow::DatagramSocket;
using wrenlow::ReceiveBatch;
using wrenlow::ReceiveReader;
using wrenlow::test::ScriptedEngine;

namespace {

constexpr int kTimeoutMs = 20000;
constexpr std::uint16_t kLocalPort = 1002;
constexpr std::uint16_t kSenderPort = 1001;
// Longer than the reader's longest back-off and the owner's wait before it reads the drop
// counter: quiet this long, with the reader resting, means nothing more is coming.
constexpr int kQuietMs = 150;
// Once, a reader idle a while makes its memory ready, a slot or a text buffer a call; after that
// it waits without a time limit.
constexpr long kWarmingCalls = wrenlow::BatchPool::kBatches * (ReceiveBatch::kSlots + 1) + ReceiveReader::kTextBuffers + 8;
// What one change of the socket may cost in calls at most, the owner's among them, and each
// datagram or failure in it.
constexpr long kCallsPerStep = 12;
constexpr long kCallsPerDatagram = 3;
constexpr long kCallsPerFailure = 4;

// One change the kernel makes, or one the test makes to the owner.
struct Event {
    enum Kind { Arrive, Damaged, Drop, Report, Unclaimed, Unqueued, FailReads, FailWaits, ShortReads };
    Kind kind = Arrive;
    QStringList labels; // Arrive: each datagram's name, its text's start
    int value = 0;      // bytes of each datagram, an errno, datagrams dropped, most per read
    int times = 0;
};

// Changes the reader sees at once; or the owner held (not serving its events) or let go.
struct Step {
    enum Kind { Change, Hold, Release };
    Kind kind = Change;
    QList<Event> events;
};
using Script = QList<Step>;

Event arrive(const QString& prefix, int count, int bytes = 24)
{
    Event e{Event::Arrive, {}, bytes, 0};
    for (int i = 1; i <= count; ++i)
        e.labels << prefix + QString::number(i);
    return e;
}

Event happening(Event::Kind kind, int value = 0, int times = 1)
{
    return Event{kind, {}, value, times};
}

Step change(QList<Event> events)
{
    return Step{Step::Change, std::move(events)};
}

const Step kHold{Step::Hold, {}};
const Step kRelease{Step::Release, {}};

// A datagram's text: its name first, then bytes that differ from one datagram to the next, and
// a character of two bytes at the end.
QString textOf(const QString& label, int bytes)
{
    const QChar fill(static_cast<char16_t>(u'a' + (label.back().unicode() + 7 * label.size()) % 26));
    const auto filler = std::max<qsizetype>(0, bytes - label.size() - 3);
    return label + u':' + QString(filler, fill) + QChar(u'\u00e9');
}

// The socket that owns the reader, and what it told, in order: the names of datagrams that
// arrived whole, and each error's number and words.
struct Owner {
    DatagramSocket socket;
    QStringList told;
    QHash<QString, int> sizes;
    QHash<QString, std::chrono::system_clock::time_point> arrivals;

    explicit Owner(std::shared_ptr<ScriptedEngine> engine) : socket(std::move(engine))
    {
        wrenlow::SocketTiming timing;
        timing.dropsReportEvery = {};
        socket.setTiming(timing);
        QObject::connect(&socket, &DatagramSocket::DataArrival, &socket, [this](std::int32_t bytesTotal) {
            QString text;
            socket.GetData(text);
            const QString label = text.section(u':', 0, 0);
            const bool whole = sizes.contains(label) && text == textOf(label, sizes[label])
                && bytesTotal == textOf(label, sizes[label]).toUtf8().size()
                && socket.RemotePort() == kSenderPort && socket.lastArrival() == arrivals[label];
            told << (whole ? label : QStringLiteral("damaged ") + label);
        });
        QObject::connect(&socket, &DatagramSocket::Error, &socket,
                         [this](std::int16_t, QString& description, std::int32_t scode, const QString&,
                                const QString&, std::int32_t, bool& cancel) {
                             told << QStringLiteral("error %1: %2").arg(scode).arg(description);
                             cancel = true;
                         });
        socket.Bind(QString::number(kLocalPort));
        socket.setRemoteHost(QStringLiteral("127.0.0.1"));
        socket.setRemotePort(9);
    }
};

QString errorLine(int number, const QString& words)
{
    return QStringLiteral("error %1: %2").arg(number).arg(words);
}

// The rows' lines in full: "report", "drops N" (a full buffer's), "lost N" (with no cause the
// counters can tell) and "fails ERRNO" stand for the lines the owner writes for them.
QStringList expand(const QStringList& expected, const wrenlow::QueuedError& report)
{
    QStringList full;
    for (const QString& line : expected) {
        if (line == u"report")
            full << errorLine(report.error, wrenlow::queuedErrorText(report));
        else if (line.startsWith(u"drops "))
            full << errorLine(wrenlow::failure::kDroppedBySystem, wrenlow::droppedBySystemText(line.mid(6).toULongLong(), true));
        else if (line.startsWith(u"lost "))
            full << errorLine(wrenlow::failure::kDroppedBySystem, wrenlow::droppedBySystemText(line.mid(5).toULongLong(), false));
        else if (line.startsWith(u"fails "))
            full << errorLine(line.mid(6).toInt(), wrenlow::receiveFailureText(line.mid(6).toInt(), kLocalPort));
        else
            full << line;
    }
    return full;
}

void play(ScriptedEngine& engine, Owner& owner, const Event& e)
{
    switch (e.kind) {
    case Event::Arrive:
        for (const QString& label : e.labels) {
            owner.sizes[label] = e.value;
            owner.arrivals[label] = engine.arrive(textOf(label, e.value).toUtf8(), kSenderPort);
        }
        break;
    case Event::Damaged:
        for (int i = 0; i < e.times; ++i)
            engine.arriveDamaged();
        break;
    case Event::Drop:
        engine.drop(static_cast<std::uint32_t>(e.value));
        break;
    case Event::Report:
        // About a datagram the owner sent just now, so that it claims the report.
        owner.socket.SendData(QStringLiteral("probe"));
        engine.report(e.value);
        break;
    case Event::Unclaimed:
        engine.report(e.value);
        break;
    case Event::Unqueued:
        owner.socket.SendData(QStringLiteral("probe"));
        engine.report(e.value, false);
        break;
    case Event::FailReads:
        engine.failReads(e.value, e.times);
        break;
    case Event::FailWaits:
        engine.failWaits(e.value, e.times);
        break;
    case Event::ShortReads:
        engine.shortReads(e.value, e.times);
        break;
    }
}

long callsAllowed(const Script& script)
{
    long calls = kWarmingCalls;
    for (const Step& step : script) {
        calls += kCallsPerStep;
        for (const Event& e : step.events)
            calls += kCallsPerDatagram * e.labels.size() + (e.kind == Event::ShortReads ? 0 : kCallsPerFailure * e.times);
    }
    return calls;
}

// The reader rests while the owner serves nothing: the owner's thread only looks.
bool restsWithoutOwner(const ScriptedEngine& engine)
{
    const QDeadlineTimer deadline(kTimeoutMs);
    while (!engine.readerRests()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The owner serves its events until the reader rests and nothing more happens.
bool settle(const ScriptedEngine& engine, const Owner& owner)
{
    const QDeadlineTimer deadline(kTimeoutMs);
    for (;;) {
        if (!QTest::qWaitFor([&] { return engine.readerRests(); }, static_cast<int>(deadline.remainingTime())))
            return false;
        const long calls = engine.calls();
        const qsizetype told = owner.told.size();
        QTest::qWait(kQuietMs);
        if (engine.readerRests() && calls == engine.calls() && told == owner.told.size())
            return true;
        if (deadline.hasExpired())
            return false;
    }
}

} // namespace

Q_DECLARE_METATYPE(Script)

class TestReaderScript : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void plays_data();
    void plays();
};

void TestReaderScript::plays_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("ignored");

    const Event report = happening(Event::Report, ECONNREFUSED);

    QTest::newRow("reads take fewer than asked")
        << Script{change({happening(Event::ShortReads, 3, 100), arrive(u"a"_s, 20)})}
        << QStringList{u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s, u"a5"_s, u"a6"_s, u"a7"_s, u"a8"_s, u"a9"_s,
                       u"a10"_s, u"a11"_s, u"a12"_s, u"a13"_s, u"a14"_s, u"a15"_s, u"a16"_s, u"a17"_s,
                       u"a18"_s, u"a19"_s, u"a20"_s}
        << 0;
    QTest::newRow("big datagrams, two a read, decoded on several threads")
        << Script{change({happening(Event::ShortReads, 2, 100), arrive(u"b"_s, 12, 30000)}),
                  change({arrive(u"c"_s, 3, 60000)})}
        << QStringList{u"b1"_s, u"b2"_s, u"b3"_s, u"b4"_s, u"b5"_s, u"b6"_s, u"b7"_s, u"b8"_s, u"b9"_s,
                       u"b10"_s, u"b11"_s, u"b12"_s, u"c1"_s, u"c2"_s, u"c3"_s}
        << 0;
    QStringList gathered;
    for (const QString& prefix : {u"a"_s, u"b"_s})
        for (int i = 1; i <= 3; ++i)
            gathered << prefix + QString::number(i);
    for (int i = 1; i <= 70; ++i)
        gathered << u"c"_s + QString::number(i);
    QTest::newRow("owner behind: the reader gathers, and hands a full batch over")
        << Script{kHold, change({arrive(u"a"_s, 3)}), change({arrive(u"b"_s, 3)}), change({arrive(u"c"_s, 70)}),
                  kRelease}
        << gathered << 0;
    // Two reads fill their batches, so the third goes without a look at the socket and finds
    // nothing: no failure to tell or to back off from.
    QStringList flood;
    for (int i = 1; i <= 2 * 64; ++i)
        flood << u"f"_s + QString::number(i);
    QTest::newRow("a flood read without a look between full reads")
        << Script{change({arrive(u"f"_s, 2 * 64)})} << flood << 0;
    // Reads of many datagrams, one soon after another: the owner's wake-up for the later ones
    // is put off, never forgotten.
    QStringList soon;
    for (int i = 1; i <= 120; ++i)
        soon << u"s"_s + QString::number(i);
    QTest::newRow("reads of many datagrams in quick succession")
        << Script{change({happening(Event::ShortReads, 20, 6), arrive(u"s"_s, 120)})} << soon << 0;
    QTest::newRow("damaged datagrams: the read finds nothing")
        << Script{change({happening(Event::Damaged, 0, 3)}), change({arrive(u"a"_s, 1)})}
        << QStringList{u"a1"_s, u"lost 3"_s} << 0;
    QTest::newRow("damaged datagrams between good ones")
        << Script{change({arrive(u"a"_s, 1), happening(Event::Damaged, 0, 2), arrive(u"b"_s, 1)})}
        << QStringList{u"a1"_s, u"b1"_s, u"lost 2"_s} << 0;

    QTest::newRow("error pending, nothing queued, while datagrams wait")
        << Script{change({arrive(u"a"_s, 5), happening(Event::Unqueued, ECONNREFUSED)}), change({arrive(u"b"_s, 2)})}
        << QStringList{u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s, u"a5"_s, u"b1"_s, u"b2"_s} << 1;
    QTest::newRow("error pending, nothing queued, on an idle socket")
        << Script{change({happening(Event::Unqueued, ECONNREFUSED)}), change({arrive(u"a"_s, 2)})}
        << QStringList{u"a1"_s, u"a2"_s} << 1;
    QTest::newRow("error pending, nothing queued, while the reader gathers")
        << Script{kHold, change({arrive(u"a"_s, 2)}), change({arrive(u"b"_s, 2)}),
                  change({happening(Event::Unqueued, ECONNREFUSED), arrive(u"c"_s, 2)}), kRelease}
        << QStringList{u"a1"_s, u"a2"_s, u"b1"_s, u"b2"_s, u"c1"_s, u"c2"_s} << 1;

    QTest::newRow("report between datagrams")
        << Script{change({arrive(u"a"_s, 2)}), change({report}), change({arrive(u"b"_s, 2)})}
        << QStringList{u"a1"_s, u"a2"_s, u"report"_s, u"b1"_s, u"b2"_s} << 0;
    QTest::newRow("report after a batch the owner has not taken")
        << Script{kHold, change({arrive(u"a"_s, 2)}), change({report}), kRelease, change({arrive(u"b"_s, 2)})}
        << QStringList{u"a1"_s, u"a2"_s, u"report"_s, u"b1"_s, u"b2"_s} << 0;
    QTest::newRow("report while the reader gathers")
        << Script{kHold, change({arrive(u"a"_s, 1)}), change({arrive(u"b"_s, 2)}), change({report}),
                  change({arrive(u"c"_s, 1)}), kRelease}
        << QStringList{u"a1"_s, u"b1"_s, u"b2"_s, u"report"_s, u"c1"_s} << 0;
    QTest::newRow("report about nothing sent")
        << Script{change({arrive(u"a"_s, 1)}), change({happening(Event::Unclaimed, ECONNREFUSED)}),
                  change({arrive(u"b"_s, 1)})}
        << QStringList{u"a1"_s, u"b1"_s} << 1;

    QTest::newRow("drop counter jumps between datagrams")
        << Script{change({arrive(u"a"_s, 1)}), change({happening(Event::Drop, 5), arrive(u"b"_s, 2)})}
        << QStringList{u"a1"_s, u"b1"_s, u"b2"_s, u"drops 5"_s} << 0;
    QTest::newRow("drop counter jumps twice")
        << Script{change({arrive(u"a"_s, 1)}), change({happening(Event::Drop, 5), arrive(u"b"_s, 1)}),
                  change({happening(Event::Drop, 1000), arrive(u"c"_s, 1)})}
        << QStringList{u"a1"_s, u"b1"_s, u"drops 5"_s, u"c1"_s, u"drops 1000"_s} << 0;
    QTest::newRow("drops after the last datagram, told once the queue runs dry")
        << Script{change({arrive(u"a"_s, 3), happening(Event::Drop, 7)})}
        << QStringList{u"a1"_s, u"a2"_s, u"a3"_s, u"drops 7"_s} << 0;

    QTest::newRow("EINTR from the wait")
        << Script{change({happening(Event::FailWaits, EINTR, 3), arrive(u"a"_s, 3)})}
        << QStringList{u"a1"_s, u"a2"_s, u"a3"_s} << 0;
    QTest::newRow("EINTR from the read")
        << Script{change({happening(Event::FailReads, EINTR, 3), arrive(u"a"_s, 3)})}
        << QStringList{u"a1"_s, u"a2"_s, u"a3"_s} << 0;

    QTest::newRow("a failing read, told once for its run")
        << Script{change({happening(Event::FailReads, ENOMEM, 5), arrive(u"a"_s, 2)})}
        << QStringList{u"fails %1"_s.arg(ENOMEM), u"a1"_s, u"a2"_s} << 0;
    QTest::newRow("a run after a datagram is told again")
        << Script{change({happening(Event::FailReads, ENOMEM, 3), arrive(u"a"_s, 1)}),
                  change({happening(Event::FailReads, ENOMEM, 2), arrive(u"b"_s, 1)})}
        << QStringList{u"fails %1"_s.arg(ENOMEM), u"a1"_s, u"fails %1"_s.arg(ENOMEM), u"b1"_s} << 0;
    QTest::newRow("another failure is told at once")
        << Script{change({happening(Event::FailReads, ENOMEM, 2), happening(Event::FailReads, ENOBUFS, 2), arrive(u"a"_s, 1)})}
        << QStringList{u"fails %1"_s.arg(ENOMEM), u"fails %1"_s.arg(ENOBUFS), u"a1"_s} << 0;
}

void TestReaderScript::plays()
{
    QFETCH(Script, script);
    QFETCH(QStringList, expected);
    QFETCH(int, ignored);

    const auto engine = std::make_shared<ScriptedEngine>();
    Owner owner(engine);
    bool held = false;
    for (const Step& step : script) {
        held = step.kind == Step::Hold || (held && step.kind != Step::Release);
        engine->together(true);
        for (const Event& e : step.events)
            play(*engine, owner, e);
        engine->together(false);
        const bool rests = held ? restsWithoutOwner(*engine) : settle(*engine, owner);
        QVERIFY2(rests, qPrintable(u"the reader never came to rest: %1 calls, told %2"_s.arg(engine->calls())
                                       .arg(owner.told.join(u" | "))));
    }
    const QStringList want = expand(expected, engine->lastReport());
    QTRY_COMPARE_WITH_TIMEOUT(owner.told, want, kTimeoutMs);
    // Nothing more comes, none twice, and the reader, done, makes no more calls.
    QVERIFY(settle(*engine, owner));
    QCOMPARE(owner.told, want);
    QCOMPARE(owner.socket.ignoredReports(), static_cast<std::uint64_t>(ignored));
    QVERIFY2(engine->calls() <= callsAllowed(script),
             qPrintable(u"%1 calls, %2 allowed"_s.arg(engine->calls()).arg(callsAllowed(script))));
}

QTEST_GUILESS_MAIN(TestReaderScript)
#include "tst_readerscript.moc"
