// SPDX-License-Identifier: MIT
// The program's real window under a blast: frmWrenlow binds port 1002 as it does for a user,
// and lists what arrives. Talks to the driver on stdin/stdout (Round.h). Around the window it
// measures, without changing what the window does:
//  - every line it listed, checked against the datagram the blaster made (text, sender port, order);
//  - the delay from the blaster's stamp to the moment the line was in the list;
//  - how long an event posted from another thread waits while datagrams pour in, and, on
//    request, how long a repaint of the list waits;
//  - memory per listed line (prefill);
//  - "Copy all lines" over them (copyall), or over hostile rows of 65,507 bytes (copyrows);
//  - the first paint of a view full of rows of 1,024 units, hostile or plain (paintrows);
//  - find through the find field over millions of lines, those in the spill files too
//    (findlines, find);
//  - "Save lines…" through Ctrl+S and its dialog, as text or as a capture file (savelines).
//   window_receiver --startup   prints the time to its first paint and quits (FirstPaint.h)
#include "CommandReader.h"
#include "DatagramSocket.h"
#include "ErrorText.h"
#include "FirstPaint.h"
#include "GroupedNumber.h"
#include "LineSaver.h"
#include "OutputList.h"
#include "Payload.h"
#include "PortClaim.h"
#include "ResidentMemory.h"
#include "Round.h"
#include "Utf8Decoder.h"
#include "VisibleText.h"
#include "frmWrenlow.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace wrenlow;
using namespace wrenlow::bench;

namespace {

// A probe every 2 ms gives a few hundred samples in a flood of well under a second.
constexpr auto kProbeInterval = std::chrono::milliseconds(2);
// Every fifth probe asks the list to repaint, as an expose from the window system would.
constexpr int kProbesPerRepaint = 5;
// Prefilled lines look like received ones: "127.0.0.1[40000]>>" and 32 bytes, 50 characters.
constexpr int kPrefillPayload = 32;
const QString kSenderIP = QStringLiteral("127.0.0.1");
// The rows of the first-paint measure: as long as a row's text is shown before it is cut.
constexpr qsizetype kPaintRowUnits = 1024;
// The find stage's lines: the sender's part of a received line, then this many characters.
constexpr int kFindPayloadChars = 32;

std::uint64_t mixed(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// What the process's unlinked files hold: the store's spill files, which it unlinks at once.
std::uint64_t unlinkedFileBytes()
{
    std::uint64_t total = 0;
    DIR* fds = opendir("/proc/self/fd");
    while (dirent* e = fds != nullptr ? readdir(fds) : nullptr) {
        const std::string fd = std::string("/proc/self/fd/") + e->d_name;
        char target[4096];
        const ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
        struct stat st {};
        if (n > 10 && std::string_view(target, static_cast<std::size_t>(n)).ends_with(" (deleted)")
            && stat(fd.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            total += static_cast<std::uint64_t>(st.st_size);
    }
    if (fds != nullptr)
        closedir(fds);
    return total;
}

// Bytes this process has read with read() and its kin so far: from the spill files, during a
// search.
std::uint64_t bytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// Line `index` of the find stage's datagrams, as UTF-8. Most are printable ASCII; some hold a
// control character or a format character, which show as markers, some text beyond ASCII,
// among it characters that fold to ASCII letters (the Kelvin sign, the long s). None holds a
// '-', so only the first line holds kFindNeedle, in other cases.
void findPayload(std::uint64_t index, std::string& out)
{
    static constexpr char kAscii[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789    .,:;=_/()[]#<>+";
    // The Kelvin sign and the long s fold to k and s.
    static const char* const kBeyond[] = {"é", "ß", "Ж", "ж", "Ω", "中", "😀", "\u212A", "ſ"};
    static const char* const kFormat[] = {"\u200B", "\u202E", "\uFEFF"};
    out.clear();
    if (index == 0) {
        out = "found: NeeDLE-in-HAYstack, here.";
        return;
    }
    std::uint64_t h = mixed(index);
    const unsigned kind = h % 16;
    const int special = static_cast<int>((h >> 8) % kFindPayloadChars);
    for (int i = 0; i < kFindPayloadChars; ++i) {
        const std::uint64_t r = mixed(h + static_cast<std::uint64_t>(i));
        if (kind < 2 && i == special)
            out += r % 33 == 32 ? '\x7F' : static_cast<char>(r % 32);
        else if (kind < 5 && (i == special || r % 7 == 0))
            out += kBeyond[r % std::size(kBeyond)];
        else if (kind == 5 && i == special)
            out += kFormat[r % std::size(kFormat)];
        else
            out += kAscii[r % (sizeof kAscii - 1)];
    }
}

// The line the window must list for a datagram. Broken UTF-8 reads as the socket's decoder
// reads it (one U+FFFD per maximal subpart), which its own test holds to ICU's reading.
QString receivedLine(int port, const char* payload, std::size_t size)
{
    return kSenderIP + u'[' + QString::number(port) + QStringLiteral("]>>")
        + Utf8Decoder::decode(QByteArrayView(payload, static_cast<qsizetype>(size)));
}

// The sender's port of a listed line, or -1.
int portOfLine(const QString& line)
{
    const qsizetype open = line.indexOf(u'[');
    const qsizetype close = line.indexOf(QStringLiteral("]>>"));
    bool ok = open > 0 && close > open;
    const int port = ok ? QStringView(line).mid(open + 1, close - open - 1).toInt(&ok) : -1;
    return ok ? port : -1;
}

// Copies the start of a line's text as bytes, enough for readHeader().
std::string_view headerOf(QStringView text, char (&buffer)[kStampedSize])
{
    const auto n = std::min<qsizetype>(text.size(), static_cast<qsizetype>(kStampedSize));
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        buffer[i] = c < 0x80 ? static_cast<char>(c) : '?';
    }
    return {buffer, static_cast<std::size_t>(n)};
}

// What a saved file holds, read back: its bytes, and its lines of text or the records of a
// capture file with nanosecond times. `whole`: the records run exactly to the end.
struct SavedFile {
    std::uint64_t bytes = 0;
    std::uint64_t units = 0;
    bool whole = false;
};

SavedFile readSaved(const std::string& path, bool capture)
{
    SavedFile saved;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return saved;
    std::vector<unsigned char> all;
    std::vector<unsigned char> chunk(std::size_t{1} << 20);
    ssize_t n = 0;
    while ((n = ::read(fd, chunk.data(), chunk.size())) > 0)
        all.insert(all.end(), chunk.begin(), chunk.begin() + n);
    ::close(fd);
    saved.bytes = all.size();
    if (!capture) {
        saved.units = static_cast<std::uint64_t>(std::count(all.begin(), all.end(), '\n'));
        saved.whole = n == 0 && (all.empty() || all.back() == '\n');
        return saved;
    }
    const auto word = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, all.data() + at, 4);
        return v;
    };
    constexpr std::uint32_t kNanosecondMagic = 0xA1B23C4D;
    constexpr std::size_t kFileHeader = 24;
    constexpr std::size_t kRecordHeader = 16;
    if (n != 0 || all.size() < kFileHeader || word(0) != kNanosecondMagic)
        return saved;
    std::size_t at = kFileHeader;
    while (at + kRecordHeader <= all.size()) {
        at += kRecordHeader + word(at + 8);
        ++saved.units;
    }
    saved.whole = at == all.size();
    return saved;
}

class ProbeEvent : public QEvent {
public:
    static QEvent::Type type()
    {
        static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    explicit ProbeEvent(std::uint64_t postedNs) : QEvent(type()), posted(postedNs) {}
    std::uint64_t posted;
};

class Bench : public QObject {
public:
    explicit Bench(frmWrenlow& window)
        : m_window(window), m_list(window.findChild<OutputList*>(QStringLiteral("lstOutput")))
    {
        m_list->installEventFilter(this);
        // After the window's own handler, so the line is in the list when this runs.
        connect(
            &window.Socket1(), &DatagramSocket::DataArrival, this,
            [this](std::int32_t) {
                if (m_armed && m_arrivals.size() < m_arrivals.capacity())
                    m_arrivals.push_back(monotonicNs());
            },
            Qt::DirectConnection);
        m_idle.setInterval(10);
        connect(&m_idle, &QTimer::timeout, this, &Bench::checkEnd);
        m_prober = std::thread([this] { probeLoop(); });
    }

    ~Bench() override
    {
        m_stop = true;
        m_prober.join();
    }

    void command(const Command& c)
    {
        switch (c.kind) {
        case Command::Kind::Arm:
            arm(c);
            break;
        case Command::Kind::End:
            m_idleMs = c.idleMs;
            m_endNs = monotonicNs();
            m_idle.start();
            break;
        case Command::Kind::Prefill:
            prefill(c.count);
            break;
        case Command::Kind::PaintRows:
            paintRows(c.hostile);
            break;
        case Command::Kind::CopyAll:
            copyAll();
            break;
        case Command::Kind::CopyRows:
            listRows(c.rows, c.count);
            copyAll();
            break;
        case Command::Kind::FindLines:
            listFindLines(c.count, c.budget, c.file);
            break;
        case Command::Kind::Find:
            find();
            break;
        case Command::Kind::SaveLines:
            saveLines(c.rows == "pcap", c.file);
            break;
        default:
            break;
        }
    }

    // `boundNs`: when the port was bound, for rounds timed from the bind.
    void notifyReady(std::uint64_t boundNs)
    {
        char line[192];
        std::snprintf(line, sizeof line, "ready bound=%d lines=%lld rss=%llu bound_ns=%llu",
                      m_window.Socket1().State() == 1 ? 1 : 0, static_cast<long long>(m_list->count()),
                      static_cast<unsigned long long>(residentBytes()), static_cast<unsigned long long>(boundNs));
        notifyDriver(line);
    }

    bool painted() const { return m_paints > 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_list && event->type() == QEvent::Paint) {
            ++m_paints;
            if (m_repaintAsked != 0) {
                m_repaintDelays.push_back(static_cast<std::uint32_t>(monotonicNs() - m_repaintAsked));
                m_repaintAsked = 0;
            }
        }
        return QObject::eventFilter(watched, event);
    }

    bool event(QEvent* event) override
    {
        if (event->type() != ProbeEvent::type())
            return QObject::event(event);
        const std::uint64_t now = monotonicNs();
        if (m_armed && m_probing) {
            m_probeDelays.push_back(static_cast<std::uint32_t>(now - static_cast<ProbeEvent*>(event)->posted));
            if (m_repaintProbe && ++m_probes % kProbesPerRepaint == 0 && m_repaintAsked == 0) {
                m_repaintAsked = now;
                m_list->update();
            }
        }
        return true;
    }

private:
    void probeLoop()
    {
        auto next = std::chrono::steady_clock::now();
        while (!m_stop) {
            next += kProbeInterval;
            std::this_thread::sleep_until(next);
            if (m_probeThreadOn)
                QCoreApplication::postEvent(this, new ProbeEvent(monotonicNs()));
        }
    }

    void arm(const Command& c)
    {
        m_plan = c.plan;
        m_stats.reset(c.count, c.plan, c.split);
        m_split = c.split;
        m_roundBase = m_list->count();
        m_arrivals.clear();
        m_arrivals.reserve(c.count + 1);
        m_probeDelays.clear();
        m_repaintDelays.clear();
        m_paintsAtArm = m_paints;
        m_probes = 0;
        m_repaintAsked = 0;
        m_probing = c.probe;
        m_repaintProbe = c.repaint;
        m_probeThreadOn = c.probe;
        m_rssAtArm = residentBytes();
        m_armed = true;
        notifyDriver("armed");
    }

    void checkEnd()
    {
        const std::uint64_t last = m_arrivals.empty() ? 0 : m_arrivals.back();
        const std::uint64_t quietSince = std::max(last, m_endNs);
        if (m_arrivals.size() < m_stats.expected()
            && monotonicNs() - quietSince < static_cast<std::uint64_t>(m_idleMs) * 1000000ULL)
            return;
        m_idle.stop();
        m_probeThreadOn = false;
        m_armed = false;
        finish();
    }

    // Checks every line this round listed against the datagram it stands for.
    void finish()
    {
        const std::uint64_t checkStart = monotonicNs();
        std::vector<char> expected(kMaxPayloadIPv4 + 1);
        std::uint64_t mismatches = 0;
        long long firstMismatch = -1;
        std::int64_t lastIndex = -1;
        // From several senders at once, a short datagram follows the last one of its own sender.
        std::vector<std::int64_t> lastBySource(static_cast<std::size_t>(std::max(m_plan.sources, 1)), -1);
        const qsizetype end = m_list->count();
        std::uint64_t dropLines = 0;
        for (qsizetype j = m_roundBase; j < end; ++j) {
            const QString line = m_list->line(j);
            // The socket's report of datagrams the system dropped stands for no datagram; the
            // loss itself shows in what the round received.
            if (isDropReport(line)) {
                ++dropLines;
                continue;
            }
            const int linePort = m_split ? portOfLine(line) : -1;
            const int source = linePort - m_plan.firstSourcePort;
            std::int64_t& last = m_split && source >= 0 && source < m_plan.sources
                ? lastBySource[static_cast<std::size_t>(source)]
                : lastIndex;
            const qsizetype open = line.indexOf(u'[');
            const qsizetype close = line.indexOf(QStringLiteral("]>>"));
            bool ok = open > 0 && close > open;
            const QStringView text = ok ? QStringView(line).mid(close + 3) : QStringView();
            char buffer[kStampedSize];
            const std::string_view head = headerOf(text, buffer);
            const Header h = readHeader(head);
            std::int64_t index = h.hasIndex ? static_cast<std::int64_t>(h.index) : last + 1;
            if (!h.hasIndex && ok)
                index = headerlessIndex(line, last, expected.data(), linePort);
            last = index;
            // Arrivals are the datagrams', one each.
            const auto k = static_cast<std::size_t>(j - m_roundBase) - dropLines;
            const std::uint64_t at = k < m_arrivals.size() ? m_arrivals[k] : monotonicNs();
            const std::size_t size = makePayload(m_plan, static_cast<std::uint64_t>(index), h.stampNs, expected.data());
            m_stats.add(head, size, at);
            if (ok)
                ok = line == receivedLine(sourcePort(m_plan, static_cast<std::uint64_t>(index)), expected.data(), size);
            if (!ok) {
                ++mismatches;
                if (firstMismatch < 0)
                    firstMismatch = static_cast<long long>(j);
            }
        }
        // A drop told of a round that lost nothing is false.
        if (dropLines > 0 && m_stats.received() >= m_stats.expected()) {
            mismatches += dropLines;
            if (firstMismatch < 0)
                firstMismatch = m_roundBase;
        }
        char extra[512];
        std::snprintf(extra, sizeof extra,
                      " lines=%lld exact=%d mismatches=%llu drop_lines=%llu first_mismatch=%lld arrivals=%zu "
                      "paints=%llu rss_growth=%lld check_ms=%llu ",
                      static_cast<long long>(end), mismatches == 0 ? 1 : 0, static_cast<unsigned long long>(mismatches),
                      static_cast<unsigned long long>(dropLines), firstMismatch, m_arrivals.size(),
                      static_cast<unsigned long long>(m_paints - m_paintsAtArm),
                      static_cast<long long>(residentBytes()) - static_cast<long long>(m_rssAtArm),
                      static_cast<unsigned long long>((monotonicNs() - checkStart) / 1000000));
        std::string line = "result " + m_stats.result() + extra + percentiles("probe", m_probeDelays) + ' '
            + percentiles("repaint", m_repaintDelays);
        if (firstMismatch >= 0) {
            QString shown = m_list->line(firstMismatch).left(60);
            for (QChar& ch : shown)
                if (ch.unicode() < 0x20 || ch.unicode() >= 0x7f)
                    ch = u'.';
            line += " mismatch_text=" + shown.toStdString();
        }
        notifyDriver(line);
    }

    static bool isDropReport(const QString& line)
    {
        // The count comes grouped by thousands ("12,345"): read its digits, then the words
        // it gives must be the line itself.
        QString digits;
        for (qsizetype at = 0; at < line.size() && at < 27 && (line[at].isDigit() || line[at] == u','); ++at)
            if (line[at] != u',')
                digits += line[at];
        bool number = false;
        const qulonglong count = digits.toULongLong(&number);
        return number
            && (line == wrenlow::droppedBySystemText(count, true)
                || line == wrenlow::droppedBySystemText(count, false));
    }

    // A datagram too short for a header follows the one before it, unless datagrams were lost
    // in between: then it is the next short one of the blast that reads the same.
    std::int64_t headerlessIndex(const QString& line, std::int64_t after, char* scratch, int port) const
    {
        for (auto i = static_cast<std::uint64_t>(after + 1); i < m_stats.expected(); ++i) {
            if (payloadSize(m_plan, i) >= kIndexedSize || (port >= 0 && sourcePort(m_plan, i) != port))
                continue;
            const std::size_t size = makePayload(m_plan, i, 0, scratch);
            if (line == receivedLine(sourcePort(m_plan, i), scratch, size))
                return static_cast<std::int64_t>(i);
        }
        return after + 1;
    }

    void prefill(std::uint64_t n)
    {
        BlastPlan plan;
        plan.size = kPrefillPayload;
        char payload[kPrefillPayload];
        const qsizetype base = m_list->count();
        QCoreApplication::processEvents();
        const std::uint64_t before = residentBytes();
        const std::uint64_t start = monotonicNs();
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::size_t size = makePayload(plan, i, 0, payload);
            // As the receive handler lists a datagram: the sender's part, then its bytes.
            m_list->addReceivedLine(kSenderIP + u'[' + QString::number(sourcePort(plan, i)) + QStringLiteral("]>>"),
                                    QByteArrayView(payload, static_cast<qsizetype>(size)), LineClock::now());
        }
        QCoreApplication::processEvents();
        const std::uint64_t filled = monotonicNs();
        const std::uint64_t after = residentBytes();
        // Every line must still read back exactly as it went in.
        std::uint64_t mismatches = 0;
        qsizetype length = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::size_t size = makePayload(plan, i, 0, payload);
            const QString line = m_list->line(base + static_cast<qsizetype>(i));
            length = line.size();
            if (line != receivedLine(sourcePort(plan, i), payload, size))
                ++mismatches;
        }
        char text[320];
        std::snprintf(text, sizeof text,
                      "prefilled n=%llu chars=%lld fill_ms=%llu check_ms=%llu rss_before=%llu rss_after=%llu "
                      "store_bytes=%zu exact=%d lines=%lld",
                      static_cast<unsigned long long>(n), static_cast<long long>(length),
                      static_cast<unsigned long long>((filled - start) / 1000000),
                      static_cast<unsigned long long>((monotonicNs() - filled) / 1000000),
                      static_cast<unsigned long long>(before), static_cast<unsigned long long>(after),
                      m_list->memoryBytes(), mismatches == 0 ? 1 : 0, static_cast<long long>(m_list->count()));
        notifyDriver(text);
    }

    // "Copy all lines" over what is listed: the whole time until the clipboard has it, and the
    // longest the window went without serving an event meanwhile, the slice run at the click
    // included. A timer that fires at every pass of the event loop sees each hold.
    void copyAll()
    {
        QCoreApplication::processEvents();
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        bool done = false;
        const auto connection = connect(m_list, &OutputList::allLinesCopied, this, [&] { done = true; });
        std::uint64_t last = 0;
        std::uint64_t longest = 0;
        std::uint64_t ticks = 0;
        QTimer ticker;
        ticker.setInterval(0);
        connect(&ticker, &QTimer::timeout, this, [&] {
            const std::uint64_t now = monotonicNs();
            longest = std::max(longest, now - last);
            last = now;
            ++ticks;
        });
        ticker.start();
        const std::uint64_t start = monotonicNs();
        last = start;
        m_list->copyAllLines();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const std::uint64_t finished = monotonicNs();
        longest = std::max(longest, finished - last);
        ticker.stop();
        disconnect(connection);
        const QString copied = clipboard->text();
        // Past the limit the copy keeps the newest lines whole, after a line that counts the ones
        // left out.
        const qsizetype lines = m_list->count();
        qsizetype first = 0;
        qsizetype body = 0;
        bool noted = true;
        if (copied.startsWith(QChar(0x2026))) {
            body = copied.indexOf(u'\n') + 1;
            first = lines - (copied.count(u'\n') - 1);
            noted = QStringView(copied).left(body).startsWith(
                QString(QChar(0x2026)) + u' ' + groupedNumber(static_cast<std::uint64_t>(first))
                + (first == 1 ? QStringLiteral(" earlier line ") : QStringLiteral(" earlier lines ")));
        }
        const bool exact = noted && copied.size() <= m_list->copyLimit()
            && QStringView(copied).mid(body) == m_list->allLinesText(first, lines);
        char text[320];
        std::snprintf(text, sizeof text,
                      "copied lines=%lld units=%lld left_out=%lld total_ms=%.1f longest_hold_ms=%.1f ticks=%llu "
                      "exact=%d",
                      static_cast<long long>(lines), static_cast<long long>(copied.size()),
                      static_cast<long long>(first), static_cast<double>(finished - start) / 1e6,
                      static_cast<double>(longest) / 1e6, static_cast<unsigned long long>(ticks), exact ? 1 : 0);
        notifyDriver(text);
    }

    // Lists `n` received rows of the biggest datagram, each a repeat of one hostile character.
    void listRows(const std::string& kind, std::uint64_t n)
    {
        const QByteArray unit = kind == "zwsp" ? QByteArray("\xE2\x80\x8B")
            : kind == "c0"                     ? QByteArray(1, '\x01')
                                               : QByteArray("\xE2\x80\xAE\xD7\x90");
        QByteArray datagram;
        while (static_cast<std::size_t>(datagram.size() + unit.size()) <= kMaxPayloadIPv4)
            datagram += unit;
        for (std::uint64_t i = 0; i < n; ++i)
            m_list->addReceivedLine(kSenderIP + u'[' + QString::number(40000 + i % 1000) + QStringLiteral("]>>"),
                                    datagram, LineClock::now());
    }

    // Fills the view with rows of kPaintRowUnits units, each a different line as a peer would
    // send it, and times their first paint, with nothing of them laid out or shaped before.
    void paintRows(bool hostile)
    {
        const int rows = m_list->visibleRows() + 1;
        std::vector<char> bytes(4 * kPaintRowUnits);
        QCoreApplication::processEvents();
        for (int i = 0; i < rows; ++i) {
            const auto seed = static_cast<std::uint64_t>(i) + 1;
            if (hostile)
                fillHostile(seed, bytes.data(), bytes.size());
            else
                fillPrintable(seed, bytes.data(), bytes.size());
            // Four bytes make at least one unit, so this always has enough.
            QString line = receivedLine(40000 + i, bytes.data(), bytes.size());
            line.truncate(kPaintRowUnits);
            m_list->addLine(line);
        }
        const std::uint64_t paintsBefore = m_paints;
        const std::uint64_t start = monotonicNs();
        m_list->repaint();
        const std::uint64_t took = monotonicNs() - start;
        char text[160];
        std::snprintf(text, sizeof text, "painted ns=%llu rows=%d paints=%llu", static_cast<unsigned long long>(took),
                      rows, static_cast<unsigned long long>(m_paints - paintsBefore));
        notifyDriver(text);
    }

    // Lists the find stage's lines as the socket lists datagrams, checks that each reads back
    // as it went in, and writes their text with its markers to `path`, as grep is to read it.
    void listFindLines(std::uint64_t n, std::uint64_t budget, const std::string& path)
    {
        if (budget > 0)
            m_list->setRamBudget(static_cast<std::size_t>(budget));
        QString senders[4];
        for (int i = 0; i < 4; ++i)
            senders[i] = kSenderIP + u'[' + QString::number(40000 + i) + QStringLiteral("]>>");
        const qsizetype base = m_list->count();
        std::string payload;
        QCoreApplication::processEvents();
        const std::uint64_t before = residentBytes();
        const std::uint64_t start = monotonicNs();
        for (std::uint64_t i = 0; i < n; ++i) {
            findPayload(i, payload);
            m_list->addReceivedLine(senders[i % 4], QByteArrayView(payload.data(), qsizetype(payload.size())),
                                    LineClock::now());
        }
        QCoreApplication::processEvents();
        const std::uint64_t filled = monotonicNs();
        const std::uint64_t after = residentBytes();
        const std::size_t memory = m_list->memoryBytes();
        std::FILE* file = std::fopen(path.c_str(), "w");
        std::uint64_t mismatches = 0;
        std::uint64_t fileBytes = 0;
        std::uint64_t markedLines = 0;
        std::uint64_t beyondAscii = 0;
        for (std::uint64_t i = 0; file != nullptr && i < n; ++i) {
            findPayload(i, payload);
            const QString line = m_list->line(base + static_cast<qsizetype>(i));
            if (line != senders[i % 4] + Utf8Decoder::decode(QByteArrayView(payload.data(), qsizetype(payload.size()))))
                ++mismatches;
            const QByteArray text = allVisibleText(line, false).toUtf8() + '\n';
            markedLines += text.contains("<U+") ? 1 : 0;
            beyondAscii += std::any_of(text.begin(), text.end(), [](char c) { return c & 0x80; }) ? 1 : 0;
            fileBytes += static_cast<std::uint64_t>(text.size());
            if (std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), file)
                != static_cast<std::size_t>(text.size()))
                break;
        }
        const bool written = file != nullptr && std::fflush(file) == 0 && !std::ferror(file);
        if (file != nullptr)
            std::fclose(file);
        char text[400];
        std::snprintf(text, sizeof text,
                      "listed n=%llu lines=%lld fill_ms=%llu rss_before=%llu rss_after=%llu memory_bytes=%zu "
                      "spilled_bytes=%llu file_bytes=%llu marked=%llu beyond_ascii=%llu written=%d exact=%d",
                      static_cast<unsigned long long>(n), static_cast<long long>(m_list->count()),
                      static_cast<unsigned long long>((filled - start) / 1000000),
                      static_cast<unsigned long long>(before), static_cast<unsigned long long>(after), memory,
                      static_cast<unsigned long long>(unlinkedFileBytes()), static_cast<unsigned long long>(fileBytes),
                      static_cast<unsigned long long>(markedLines), static_cast<unsigned long long>(beyondAscii),
                      written ? 1 : 0, mismatches == 0 ? 1 : 0);
        notifyDriver(text);
    }

    // One search as a user makes it: Ctrl+F, the text typed once, then with the view at the end
    // again (Esc, Ctrl+F) Shift+Return, which looks back through every line to the first. The
    // time runs from the key to the found line's selection; posted events are probed meanwhile.
    void find()
    {
        QApplication::setActiveWindow(&m_window);
        auto* field = m_window.findChild<QLineEdit*>(QStringLiteral("findField"));
        std::uint64_t answers = 0;
        qsizetype row = -1;
        const auto connection = connect(m_list, &OutputList::lineSearched, this, [&](qsizetype found) {
            ++answers;
            row = found;
        });
        const auto waitForAnswer = [&](std::uint64_t after) {
            const std::uint64_t until = monotonicNs() + 120'000'000'000ULL;
            while (answers == after && monotonicNs() < until)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
            return answers > after;
        };
        bool typed = true;
        if (field != nullptr && field->text().isEmpty()) {
            QTest::keyClick(&m_window, Qt::Key_F, Qt::ControlModifier);
            const std::uint64_t before = answers;
            QTest::keyClicks(field, QString::fromLatin1(kFindNeedle));
            // Only the last keystroke's search answers: each replaces the one before.
            typed = waitForAnswer(before) && row == 0;
            QTest::keyClick(field, Qt::Key_Escape);
        }
        QTest::keyClick(&m_window, Qt::Key_F, Qt::ControlModifier);
        const bool opened = field != nullptr && field->isVisible() && field->hasFocus();
        QCoreApplication::processEvents();
        m_probeDelays.clear();
        m_probing = true;
        m_armed = true;
        m_probeThreadOn = true;
        row = -1;
        const std::uint64_t before = answers;
        const std::uint64_t readBefore = bytesRead();
        const std::uint64_t start = monotonicNs();
        if (opened)
            QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
        const bool answered = opened && waitForAnswer(before);
        const std::uint64_t took = monotonicNs() - start;
        const std::uint64_t read = bytesRead() - readBefore;
        m_probeThreadOn = false;
        m_armed = false;
        m_probing = false;
        disconnect(connection);
        const bool selected = answered && row == 0 && m_list->foundLine() == 0;
        if (field != nullptr)
            QTest::keyClick(field, Qt::Key_Escape);
        char text[200];
        std::snprintf(text, sizeof text, "found row=%lld ns=%llu read_bytes=%llu typed=%d selected=%d lines=%lld ",
                      static_cast<long long>(row), static_cast<unsigned long long>(took),
                      static_cast<unsigned long long>(read), typed ? 1 : 0, selected ? 1 : 0,
                      static_cast<long long>(m_list->count()));
        notifyDriver(text + percentiles("probe", m_probeDelays));
    }

    // One save as a user makes it: Ctrl+S, the name typed into the dialog, Return. The time runs
    // from the key to the saver's end, the temporary file synced and renamed; posted events are
    // probed meanwhile. The file is read back after.
    void saveLines(bool capture, const std::string& path)
    {
        QApplication::setActiveWindow(&m_window);
        LineSaver& saver = m_window.lineSaver();
        bool ended = false;
        bool saved = false;
        QEventLoop waiting;
        const auto connection = connect(&saver, &LineSaver::finished, this, [&](bool ok, const QString&) {
            ended = true;
            saved = ok;
            waiting.quit();
        });
        QTest::keyClick(&m_window, Qt::Key_S, Qt::ControlModifier);
        QLineEdit* name = nullptr;
        const std::uint64_t opening = monotonicNs() + 10'000'000'000ULL;
        while (name == nullptr && monotonicNs() < opening) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // An earlier dialog may linger, closed, until it is deleted.
            for (auto* dialog : m_window.findChildren<QFileDialog*>(QStringLiteral("saveDialog")))
                if (dialog->isVisible())
                    name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        }
        if (name != nullptr)
            name->setText(QString::fromStdString(path));
        QCoreApplication::processEvents();
        m_probeDelays.clear();
        m_probing = true;
        m_armed = true;
        m_probeThreadOn = true;
        const std::uint64_t start = monotonicNs();
        if (name != nullptr)
            QTest::keyClick(name, Qt::Key_Return);
        // A loop that sleeps between events: one that polls would take a core from the save.
        QTimer::singleShot(300'000, &waiting, &QEventLoop::quit);
        if (name != nullptr && !ended)
            waiting.exec();
        const std::uint64_t took = monotonicNs() - start;
        m_probeThreadOn = false;
        m_armed = false;
        m_probing = false;
        disconnect(connection);
        const SavedFile file = readSaved(path, capture);
        const auto lines = static_cast<std::uint64_t>(m_list->count());
        char text[240];
        std::snprintf(text, sizeof text, "saved ns=%llu dialog=%d ended=%d saved=%d bytes=%llu units=%llu complete=%d "
                                         "lines=%llu ",
                      static_cast<unsigned long long>(took), name != nullptr ? 1 : 0, ended ? 1 : 0, saved ? 1 : 0,
                      static_cast<unsigned long long>(file.bytes), static_cast<unsigned long long>(file.units),
                      file.whole && file.units == lines ? 1 : 0, static_cast<unsigned long long>(lines));
        notifyDriver(text + percentiles("probe", m_probeDelays));
    }

    frmWrenlow& m_window;
    OutputList* m_list;
    BlastPlan m_plan;
    RoundStats m_stats;
    qsizetype m_roundBase = 0;
    std::vector<std::uint64_t> m_arrivals;
    std::vector<std::uint32_t> m_probeDelays;
    std::vector<std::uint32_t> m_repaintDelays;
    std::uint64_t m_paints = 0;
    std::uint64_t m_paintsAtArm = 0;
    std::uint64_t m_repaintAsked = 0;
    std::uint64_t m_rssAtArm = 0;
    std::uint64_t m_endNs = 0;
    int m_probes = 0;
    int m_idleMs = 0;
    bool m_armed = false;
    bool m_split = false;
    bool m_probing = false;
    bool m_repaintProbe = false;
    QTimer m_idle;
    std::atomic<bool> m_probeThreadOn{false};
    std::atomic<bool> m_stop{false};
    std::thread m_prober;
};

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t mainNs = monotonicNs();
    // As the program does: the port is bound before the toolkit starts.
    PortClaim port = frmWrenlow::claimLocalPort();
    const std::uint64_t boundNs = monotonicNs();
    QApplication app(argc, argv);
    const bool startup = argc > 1 && std::strcmp(argv[1], "--startup") == 0;
    if (startup)
        quitOnFirstPaint(app, mainNs);

    frmWrenlow window(std::move(port));
    if (startup) {
        window.show();
        return app.exec();
    }

    Bench bench(window);
    CommandReader reader([&bench](const Command& c) { bench.command(c); });
    window.show();
    // Ready once the window has painted, so no blast races the first layout.
    QTimer waitForPaint;
    waitForPaint.setInterval(5);
    int waited = 0;
    QObject::connect(&waitForPaint, &QTimer::timeout, &app, [&] {
        if (bench.painted() || ++waited > 400) {
            waitForPaint.stop();
            bench.notifyReady(boundNs);
        }
    });
    waitForPaint.start();
    return app.exec();
}
