// SPDX-License-Identifier: MIT
#include "DatagramSizes.h"
#include "Failure.h"
#include "LineStore.h"
#include "ListText.h"
#include "ProgramStart.h"
#include "StoreShape.h"
#include "Utf8Decoder.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using wrenlow::Failure;
using wrenlow::kMaxPayloadIPv4;
using wrenlow::LineKind;
using wrenlow::LineStore;
using wrenlow::LineTime;
using wrenlow::test::shapeOf;
using wrenlow::test::StoreShape;

namespace {

// A received line of exactly 50 ASCII characters, different for every number.
QString sample(int number)
{
    const QString head = u"192.0.2.%1[%2]>>"_s.arg(number % 250).arg(1000 + number % 9000);
    return head + QString::number(number).rightJustified(50 - head.size(), u'.');
}

// Lines of every kind and of many lengths, some held as UTF-8 and some as raw UTF-16.
QString varied(int number)
{
    switch (number % 5) {
    case 0:
        return sample(number);
    case 1:
        return QString(number % 700, QChar(0x00E9 + number % 7));
    case 2:
        return u"\U0001F600 %1 \u05E9\u05DC\u05D5\u05DD"_s.arg(number);
    case 3:
        return u"lone "_s + QChar(0xD800 + number % 1024) + QString::number(number);
    default:
        return QString();
    }
}

// The store keeps its text in chunks of 1 MiB; lines are encoded straight into a chunk when
// three bytes a unit, and one more, fit there.
constexpr std::uint64_t kChunk = LineStore::kChunkBytes;
static_assert(kChunk == std::uint64_t{1} << 20);
constexpr int kTimeoutMs = 10000;

// What the budget spends on the index while fewer than 2,048 lines are kept: one block in
// memory and the two held for when the index goes to disk.
constexpr std::size_t kIndexOverhead = 3 * LineStore::kIndexBlockBytes;

std::uint64_t room(const QString& text)
{
    return std::uint64_t(text.size()) * 3 + 1;
}

// Appends ASCII lines of `bytes` bytes in all; returns how many lines that took.
int fill(LineStore& store, std::uint64_t bytes)
{
    int lines = 0;
    while (bytes > 0) {
        const auto size = static_cast<qsizetype>(std::min<std::uint64_t>(bytes, 60000));
        store.append(QString(size, QChar(u'a' + lines % 26)));
        bytes -= static_cast<std::uint64_t>(size);
        ++lines;
    }
    return lines;
}

QString cannotKeep(int line, int error)
{
    return u"Cannot keep line %1: %2"_s.arg(line).arg(QString::fromLocal8Bit(std::strerror(error)));
}

// Open descriptors of this process that refer to something inside `directory`.
int openFilesIn(const QString& directory)
{
    const QString prefix = QFileInfo(directory).canonicalFilePath() + u'/';
    int found = 0;
    const QDir fds(u"/proc/self/fd"_s);
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget().startsWith(prefix))
            ++found;
    }
    return found;
}

// What a forked child reports through its exit status.
enum ChildResult {
    ChildPassed,
    ChildEarlyAppendFailed,
    ChildAppendDidNotFail,
    ChildWrongFailure,
    ChildCountChanged,
    ChildReportNotKept,
    ChildLostALine,
    ChildCannotCarryOn,
};

QStringList samples(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(sample(i));
    return lines;
}

// After a refusal: a report still fits, and once the limit is lifted the store carries on with
// `more`, every line where it belongs.
int reportsAndCarriesOn(LineStore& store, const rlimit& lifted, const QStringList& kept, const QStringList& more)
{
    const QString report(100, u'r');
    try {
        store.appendReport(report);
    } catch (const Failure&) {
        return ChildReportNotKept;
    }
    ::setrlimit(RLIMIT_FSIZE, &lifted);
    try {
        for (const QString& line : more)
            store.append(line);
    } catch (const Failure&) {
        return ChildCannotCarryOn;
    }
    const QStringList expected = kept + QStringList{report} + more;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (store.at(i) != expected.at(i))
            return ChildLostALine;
    }
    return store.size() == expected.size() ? ChildPassed : ChildCountChanged;
}

// Fills a spill file to just short of a file size limit, less the room held back for reports,
// so that the next line is refused while a report still fits; then lifts the limit and carries
// on. The child sets the process up as the program does, nothing more: if that did not ignore
// SIGXFSZ, the signal would end it.
int fileSizeLimitChild(const QString& directory)
{
    wrenlow::prepareProgram();
    LineStore store(0, directory);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit lifted = limit;
    limit.rlim_cur = LineStore::kReportRoom + 20 * 50 + 20;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
        for (int i = 0; i < 20; ++i)
            store.append(sample(i));
    } catch (const Failure&) {
        return ChildEarlyAppendFailed;
    }
    try {
        store.append(sample(20));
        return ChildAppendDidNotFail;
    } catch (const Failure& failure) {
        if (failure.number() != EFBIG || failure.description() != cannotKeep(21, EFBIG)
            || store.lastFailureReason() != QString::fromLocal8Bit(std::strerror(EFBIG)))
            return ChildWrongFailure;
    }
    if (store.size() != 20)
        return ChildCountChanged;
    return reportsAndCarriesOn(store, lifted, samples(20), {sample(20), sample(21)});
}

// Spills lines with no file size limit, so that the file has blocks well past them, then
// lowers the limit below those blocks: a line whose room for reports would lie past it is
// refused, an empty one too, and a report still fits.
int lowerFileSizeLimitChild(const QString& directory)
{
    wrenlow::prepareProgram();
    LineStore store(0, directory);
    try {
        for (int i = 0; i < 20; ++i)
            store.append(sample(i));
    } catch (const Failure&) {
        return ChildEarlyAppendFailed;
    }
    if (store.spillFileBytes() <= LineStore::kReportRoom + 21 * 50)
        return ChildCannotCarryOn;
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit lifted = limit;
    limit.rlim_cur = LineStore::kReportRoom + 20 * 50 + 20;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
        store.append(sample(20));
        return ChildAppendDidNotFail;
    } catch (const Failure& failure) {
        if (failure.number() != EFBIG || failure.description() != cannotKeep(21, EFBIG))
            return ChildWrongFailure;
    }
    // An empty line needs only the room after it, which is there yet.
    try {
        store.append(QString());
    } catch (const Failure&) {
        return ChildEarlyAppendFailed;
    }
    limit.rlim_cur = LineStore::kReportRoom + 20 * 50 - 1;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
        store.append(QString());
        return ChildAppendDidNotFail;
    } catch (const Failure& failure) {
        if (failure.number() != EFBIG || failure.description() != cannotKeep(22, EFBIG))
            return ChildWrongFailure;
    }
    return reportsAndCarriesOn(store, lifted, samples(20) + QStringList{QString()}, {sample(20)});
}

// Spills lines well short of a file size limit that is no multiple of anything, with the
// signal for crossing it left to end the process, as it does in the program.
int belowFileSizeLimitChild(const QString& directory)
{
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Room for every line and for the reports held back after them.
    limit.rlim_cur = 100001 + LineStore::kReportRoom;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    LineStore store(0, directory);
    try {
        for (int i = 0; i < 2000; ++i)
            store.append(sample(i));
    } catch (const Failure&) {
        return ChildEarlyAppendFailed;
    }
    for (int i = 0; i < 2000; ++i) {
        if (store.at(i) != sample(i))
            return ChildLostALine;
    }
    return ChildPassed;
}

} // namespace

class tst_LineStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void exactText_data();
    void exactText();
    void receivedBytes_data();
    void receivedBytes();
    void linesAcrossChunks();
    void placesLinesAtTheSeams_data();
    void placesLinesAtTheSeams();
    void placesDatagramsAtTheSeams_data();
    void placesDatagramsAtTheSeams();
    void randomLinesComeBackExact();
    void linesThroughPreparedChunks();
    void refusalAfterTakingAPreparedChunk();
    void preparedChunksStayInsideTheBudget_data();
    void preparedChunksStayInsideTheBudget();
    void destroyedWhileChunksAreMade();
    void budgetSendsLaterLinesToDisk();
    void spillFileLeavesNothing();
    void failingSpill_data();
    void failingSpill();
    void fileSizeLimit();
    void belowFileSizeLimit();
    void fileSizeLimitLoweredAfterAllocating();
    void spillCap_data();
    void spillCap();
    void pairIsWholeOrNothing();
    void pairRefusedAfterReportEndsIndexBlock();
    void refusalChangesNothing_data();
    void refusalChangesNothing();
    void memory_data();
    void memory();
    void memoryAfterSpilling();
    void keptDatagramsPointIntoTheKeeper_data();
    void keptDatagramsPointIntoTheKeeper();
    void keeperGrowsInStepsWithinTheCap();
    void startOfIsAStartLongEnough_data();
    void startOfIsAStartLongEnough();

private:
    QTemporaryDir m_dir;
};

namespace {

// As the socket keeps a datagram: a reservation in order, then the bytes.
std::uint64_t keepInKeeper(wrenlow::DatagramKeeper& keeper, const QByteArray& bytes)
{
    const std::optional<wrenlow::DatagramKeeper::Reservation> reservation =
        keeper.reserve(static_cast<std::size_t>(bytes.size()));
    if (!reservation)
        return wrenlow::kNotKept;
    std::memcpy(reservation->bytes, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    keeper.copied(reservation->at, static_cast<std::size_t>(bytes.size()));
    return reservation->at;
}

QByteArray bigDatagram(int number, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(static_cast<quint32>(number));
    for (char& c : bytes)
        c = static_cast<char>(random.generate());
    return bytes;
}

} // namespace

void tst_LineStore::initTestCase()
{
    QVERIFY2(m_dir.isValid(), qPrintable(m_dir.errorString()));
}

void tst_LineStore::exactText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::size_t>("budget");

    const QList<std::pair<const char*, QString>> texts = {
        {"ASCII", u"192.0.2.10[1001]>>ok"_s},
        {"empty", QString()},
        {"accented", u"d\u00E9j\u00E0 vu \u00C5ngstr\u00F6m"_s},
        {"emoji", u"\U0001F600\U0001F468\u200D\U0001F469\u200D\U0001F467"_s},
        {"NUL inside", QString(u"a\0b"_s)},
        {"CR LF", u"one\r\ntwo\rthree\nfour"_s},
        {"lone high surrogate", u"a"_s + QChar(0xD800) + u"b"_s},
        {"lone low surrogate", u"a"_s + QChar(0xDFFF)},
        {"reversed surrogate pair", QString(QChar(0xDC00)) + QChar(0xD800)},
        {"leading byte order mark", QChar(0xFEFF) + u"text"_s},
        {"replacement character", u"\uFFFD"_s},
        {"noncharacters", QString(QChar(0xFFFE)) + QChar(0xFFFF)},
        {"longest datagram", QString(kMaxPayloadIPv4, u'x')},
        {"longest datagram of three-byte characters", QString(kMaxPayloadIPv4, QChar(0x20AC))},
    };
    for (const auto& [name, text] : texts) {
        QTest::addRow("%s, in memory", name) << text << LineStore::kDefaultRamBudget;
        QTest::addRow("%s, on disk", name) << text << std::size_t{0};
    }
}

void tst_LineStore::exactText()
{
    QFETCH(QString, text);
    QFETCH(std::size_t, budget);

    LineStore store(budget, m_dir.path());
    // Each line's kind rides with its place in the store: neither may spoil the other.
    store.append(u"before"_s, LineKind::Error);
    store.append(text, LineKind::Sent);
    store.append(u"after"_s, LineKind::Received);

    QCOMPARE(store.size(), 3);
    QCOMPARE(store.at(0), u"before"_s);
    QCOMPARE(store.at(1), text);
    QCOMPARE(store.at(2), u"after"_s);
    QCOMPARE(store.kindAt(0), LineKind::Error);
    QCOMPARE(store.kindAt(1), LineKind::Sent);
    QCOMPARE(store.kindAt(2), LineKind::Received);
    QCOMPARE(store.spilledBytes() > 0, budget == 0);
}

void tst_LineStore::receivedBytes_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<std::size_t>("budget");

    QByteArray hostile;
    for (int i = 0; i < int(kMaxPayloadIPv4); ++i)
        hostile += static_cast<char>((i * 37 + i / 251) & 0xFF);
    const QList<std::pair<const char*, QByteArray>> datagrams = {
        {"ASCII", "ok"_ba},
        {"empty", QByteArray()},
        {"broken UTF-8", "\xFF\xFE a \xE2\x82 b \xF0\x9F\x98"_ba},
        {"byte order mark", "\xEF\xBB\xBFtext"_ba},
        {"NUL and line breaks", QByteArray("a\0b\r\nc", 6)},
        {"encoded surrogate", "\xED\xA0\x80"_ba},
        {"largest, hostile", hostile},
    };
    for (const auto& [name, bytes] : datagrams) {
        QTest::addRow("%s, in memory", name) << bytes << LineStore::kDefaultRamBudget;
        QTest::addRow("%s, on disk", name) << bytes << std::size_t{0};
    }
}

// A datagram is kept as the bytes it carried: its line reads as the socket's decoder reads
// them, and the bytes and the moment come back exactly, beside lines of text that carry none.
void tst_LineStore::receivedBytes()
{
    QFETCH(QByteArray, datagram);
    QFETCH(std::size_t, budget);

    LineStore store(budget, m_dir.path());
    const LineTime sent(std::chrono::nanoseconds(1798200000123456789));
    const LineTime arrived(std::chrono::nanoseconds(1798200001987654321));
    const QString sender = u"192.0.2.10[1001]>>"_s;
    store.append(u"192.0.2.10[1001]<<hello"_s, LineKind::Sent, sent);
    store.appendReceived(sender, datagram, arrived);
    store.appendReceivedPair(u"report"_s, sender, datagram, arrived + std::chrono::seconds(1));

    QCOMPARE(store.size(), 4);
    const QString text = sender + wrenlow::Utf8Decoder::decode(datagram);
    for (const int line : {1, 3}) {
        QCOMPARE(store.at(line), text);
        QCOMPARE(store.kindAt(line), LineKind::Received);
        QCOMPARE(store.datagramAt(line), std::optional<QByteArray>(datagram));
    }
    QCOMPARE(store.at(2), u"report"_s);
    QCOMPARE(store.kindAt(2), LineKind::Error);
    QCOMPARE(store.datagramAt(0), std::nullopt);
    QCOMPARE(store.datagramAt(2), std::nullopt);
    QVERIFY(!store.hasDatagramAt(0));
    QVERIFY(store.hasDatagramAt(1));
    QVERIFY(!store.hasDatagramAt(2));
    QVERIFY(store.hasDatagramAt(3));
    QVERIFY(!store.hasDatagramAt(4));
    QCOMPARE(store.timeAt(0), sent);
    QCOMPARE(store.timeAt(1), arrived);
    // A report takes the time of the line it is about.
    QCOMPARE(store.timeAt(2), arrived + std::chrono::seconds(1));
    QCOMPARE(store.timeAt(3), arrived + std::chrono::seconds(1));
    QCOMPARE(store.spilledBytes() > 0, budget == 0);
}

void tst_LineStore::linesAcrossChunks()
{
    LineStore store;
    int lines = 0;
    std::uint64_t units = 0;
    // Well past two chunks, with lines of every kind straddling their ends.
    while (units < 3 * (1u << 20)) {
        const QString text = lines % 3 == 0 ? QString(40000 + lines, QChar(0x0800 + lines)) : varied(lines);
        store.append(text);
        units += static_cast<std::uint64_t>(text.size());
        ++lines;
    }
    QCOMPARE(store.size(), lines);
    for (int i = 0; i < lines; ++i) {
        const QString expected = i % 3 == 0 ? QString(40000 + i, QChar(0x0800 + i)) : varied(i);
        QVERIFY2(store.at(i) == expected, qPrintable(u"line %1"_s.arg(i)));
    }
}

void tst_LineStore::placesLinesAtTheSeams_data()
{
    QTest::addColumn<std::size_t>("budget");
    QTest::addColumn<std::uint64_t>("before");
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::uint64_t>("spilled");

    const std::size_t roomy = 4 * kChunk;
    const QString ascii(5000, u'x');
    const QString euros(5000, QChar(0x20AC));
    const QString unpaired = QString(5000, u'x') + QChar(0xD800);
    QTest::newRow("room just fits the chunk") << roomy << kChunk - room(ascii) << ascii << std::uint64_t{0};
    QTest::newRow("room one byte past the chunk") << roomy << kChunk - room(ascii) + 1 << ascii << std::uint64_t{0};
    QTest::newRow("three-byte text ends one byte short of the chunk")
        << roomy << kChunk - room(euros) << euros << std::uint64_t{0};
    QTest::newRow("three-byte text runs into the next chunk")
        << roomy << kChunk - room(euros) + 100 << euros << std::uint64_t{0};
    QTest::newRow("starts a chunk") << roomy << kChunk << euros << std::uint64_t{0};
    // The budget is weighed against the line's real size, never its room.
    QTest::newRow("text fills the budget exactly")
        << std::size_t{kChunk} + kIndexOverhead << kChunk - 5000 << ascii << std::uint64_t{0};
    QTest::newRow("text one byte over the budget")
        << std::size_t{kChunk} + kIndexOverhead << kChunk - 4999 << ascii << std::uint64_t{5000};
    QTest::newRow("budget ends inside the first chunk")
        << std::size_t{kChunk / 2} + kIndexOverhead << kChunk / 2 - 15000 << euros << std::uint64_t{0};
    QTest::newRow("unpaired surrogate at the end, room fits")
        << roomy << std::uint64_t{100} << unpaired << std::uint64_t{0};
    QTest::newRow("unpaired surrogate at the end, room does not fit")
        << roomy << kChunk - room(unpaired) + 1 << unpaired << std::uint64_t{0};
    QTest::newRow("unpaired surrogate over the budget")
        << std::size_t{kChunk} + kIndexOverhead << kChunk - 10001 << unpaired << std::uint64_t{10002};
}

void tst_LineStore::placesLinesAtTheSeams()
{
    QFETCH(std::size_t, budget);
    QFETCH(std::uint64_t, before);
    QFETCH(QString, text);
    QFETCH(std::uint64_t, spilled);

    LineStore store(budget, m_dir.path());
    const int filled = fill(store, before);
    QCOMPARE(store.spilledBytes(), std::uint64_t{0});
    store.append(text);
    QCOMPARE(store.spilledBytes(), spilled);
    // Whatever the line left past its end in the chunk, the next line writes over.
    const QString after = u"after \U0001F600"_s;
    store.append(after);

    QCOMPARE(store.size(), filled + 2);
    for (int i = 0; i < filled; ++i)
        QVERIFY2(store.at(i) == QString(store.at(i).size(), QChar(u'a' + i % 26)), qPrintable(u"line %1"_s.arg(i)));
    QCOMPARE(store.at(filled), text);
    QCOMPARE(store.at(filled + 1), after);
}

namespace {

const QString kSender = u"192.0.2.10[1001]>>"_s;

// Bytes of every value, a different run for every seed.
QByteArray hostileBytes(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 37 + i / 251 + seed) & 0xFF);
    return bytes;
}

} // namespace

void tst_LineStore::placesDatagramsAtTheSeams_data()
{
    QTest::addColumn<std::size_t>("budget");
    QTest::addColumn<std::uint64_t>("before");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<std::uint64_t>("spilled");

    // A datagram entry is a length byte, the sender's part, then the datagram's bytes.
    const std::size_t roomy = 4 * kChunk;
    const QByteArray datagram = hostileBytes(3000, 1);
    const auto head = std::uint64_t(kSender.size()) + 1;
    const std::uint64_t whole = head + std::uint64_t(datagram.size());
    const std::uint64_t none = 0;
    QTest::newRow("ends at the chunk's end") << roomy << kChunk - whole << kSender << datagram << none;
    QTest::newRow("length byte ends the chunk") << roomy << kChunk - 1 << kSender << datagram << none;
    QTest::newRow("seam inside the sender") << roomy << kChunk - 5 << kSender << datagram << none;
    QTest::newRow("seam before the datagram") << roomy << kChunk - head << kSender << datagram << none;
    QTest::newRow("seam inside the datagram") << roomy << kChunk - head - 1234 << kSender << datagram << none;
    QTest::newRow("last byte in the next chunk") << roomy << kChunk - whole + 1 << kSender << datagram << none;
    QTest::newRow("starts a chunk") << roomy << kChunk << kSender << datagram << none;
    QTest::newRow("no sender, seam inside the datagram") << roomy << kChunk - 10 << QString() << datagram << none;
    QTest::newRow("empty datagram across the seam") << roomy << kChunk - 3 << kSender << QByteArray() << none;
    QTest::newRow("largest datagram across the seam")
        << roomy << kChunk - 40000 << kSender << hostileBytes(kMaxPayloadIPv4, 2) << none;
    QTest::newRow("fills the budget exactly")
        << std::size_t{kChunk} + kIndexOverhead << kChunk - whole << kSender << datagram << none;
    QTest::newRow("one byte over the budget")
        << std::size_t{kChunk} + kIndexOverhead << kChunk - whole + 1 << kSender << datagram << whole;
    QTest::newRow("no sender, to disk") << std::size_t{0} << none << QString() << datagram
                                        << std::uint64_t(datagram.size()) + 1;
    QTest::newRow("empty datagram, to disk") << std::size_t{0} << none << kSender << QByteArray() << head;
}

// Wherever a datagram's parts fall, across a chunk's end or in the file, it reads back as it
// came, and the line after it too.
void tst_LineStore::placesDatagramsAtTheSeams()
{
    QFETCH(std::size_t, budget);
    QFETCH(std::uint64_t, before);
    QFETCH(QString, sender);
    QFETCH(QByteArray, datagram);
    QFETCH(std::uint64_t, spilled);

    LineStore store(budget, m_dir.path());
    const int filled = fill(store, before);
    QCOMPARE(store.spilledBytes(), std::uint64_t{0});
    const LineTime arrived(std::chrono::nanoseconds(1798200001987654321));
    store.appendReceived(sender, datagram, arrived);
    QCOMPARE(store.spilledBytes(), spilled);
    const QByteArray next = hostileBytes(100, 3);
    store.appendReceived(kSender, next, arrived);

    QCOMPARE(store.size(), filled + 2);
    for (int i = 0; i < filled; ++i)
        QVERIFY2(store.at(i) == QString(store.at(i).size(), QChar(u'a' + i % 26)), qPrintable(u"line %1"_s.arg(i)));
    QCOMPARE(store.datagramAt(filled), std::optional<QByteArray>(datagram));
    QCOMPARE(store.at(filled), sender + wrenlow::Utf8Decoder::decode(datagram));
    QCOMPARE(store.timeAt(filled), arrived);
    QCOMPARE(store.datagramAt(filled + 1), std::optional<QByteArray>(next));
    QCOMPARE(store.at(filled + 1), kSender + wrenlow::Utf8Decoder::decode(next));
}

void tst_LineStore::randomLinesComeBackExact()
{
    // Small enough a budget that lines go in place, through the scratch buffer, across chunk
    // seams and to disk.
    LineStore store(3 * kChunk + 12345, m_dir.path());
    QRandomGenerator random(20240611);
    const char16_t units[] = {u'a', 0x00, 0x0A, 0x7F, 0xE9, 0x7FF, 0x800, 0x20AC, 0xFEFF, 0xFFFD, 0xD800, 0xDC00};
    QList<QString> lines;
    for (int i = 0; i < 400; ++i) {
        const qsizetype size = random.bounded(i % 7 == 0 ? qsizetype(kMaxPayloadIPv4) + 1 : 3000);
        QString text;
        text.reserve(size + 1);
        while (text.size() < size) {
            const int pick = random.bounded(int(std::size(units)) + 2);
            if (pick < int(std::size(units)))
                text += QChar(units[pick]);
            else if (pick == int(std::size(units)))
                text += u"\U0001F600"_s;
            else
                text += QString(random.bounded(50), u'z');
        }
        store.append(text);
        lines.append(text);
    }
    QVERIFY(store.spilledBytes() > 0);
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(store.at(i) == lines.at(i), qPrintable(u"line %1 of %2 units"_s.arg(i).arg(lines.at(i).size())));
}

// Datagrams and lines of text of all sizes through chunks made ready ahead: before each, the
// test waits until one is ready, so that every chunk the store goes on to need comes from
// there, with lines across its ends.
void tst_LineStore::linesThroughPreparedChunks()
{
    LineStore store(LineStore::kDefaultRamBudget, m_dir.path());
    QRandomGenerator random(20261225);
    QList<QByteArray> datagrams;
    std::uint64_t bytes = 0;
    for (int i = 0; bytes < 10 * kChunk; ++i) {
        if (bytes > kChunk + LineStore::kReportRoom)
            QTRY_VERIFY_WITH_TIMEOUT(store.preparedBytes() > 0, kTimeoutMs);
        if (i % 4 == 3) {
            const QString text(random.bounded(30000), QChar(0x20AC));
            store.append(text);
            datagrams.append(text.toUtf8());
            bytes += std::uint64_t(datagrams.last().size());
        } else {
            datagrams.append(hostileBytes(random.bounded(qsizetype(kMaxPayloadIPv4) + 1), i));
            store.appendReceived(kSender, datagrams.last(), LineTime());
            bytes += std::uint64_t(datagrams.last().size() + kSender.size() + 1);
        }
    }
    QCOMPARE(store.spilledBytes(), std::uint64_t{0});
    QCOMPARE(store.size(), datagrams.size());
    for (qsizetype i = 0; i < datagrams.size(); ++i) {
        if (i % 4 == 3)
            QVERIFY2(store.at(i) == QString::fromUtf8(datagrams.at(i)), qPrintable(u"line %1"_s.arg(i)));
        else
            QVERIFY2(store.datagramAt(i) == datagrams.at(i), qPrintable(u"line %1"_s.arg(i)));
    }
}

// A pair whose report takes a chunk made ready ahead and whose line is refused: the chunk goes,
// the store's memory is as it was, and the lines after it still read back.
void tst_LineStore::refusalAfterTakingAPreparedChunk()
{
    LineStore store(8 * kChunk, m_dir.filePath(u"missing"_s));
    // Up to where a report of 50,000 characters needs the third chunk. Lines of 60,000
    // characters cross the first chunk's end through the working buffer, which then has room
    // for the report's.
    QList<QString> kept;
    const int filled = fill(store, 2 * kChunk - 250000);
    for (int i = 0; i < filled; ++i)
        kept.append(store.at(i));
    while (std::uint64_t(kept.size() - filled) * 50 < 200000) {
        kept.append(sample(int(kept.size())));
        store.append(kept.last());
    }
    const QString report(50000, u'r');
    const QByteArray tooBig(int(16 * kChunk), 'b');
    for (int attempt = 0; attempt < 3; ++attempt) {
        QTRY_VERIFY_WITH_TIMEOUT(store.preparedBytes() > 0, kTimeoutMs);
        const StoreShape before = shapeOf(store);
        const std::size_t memory = store.memoryBytes();
        QVERIFY_THROWS_EXCEPTION(Failure, store.appendReceivedPair(report, kSender, tooBig, LineTime()));
        QCOMPARE(shapeOf(store), before);
        // The first refusal leaves its reason, which takes memory of its own.
        if (attempt > 0)
            QCOMPARE(store.memoryBytes(), memory);
    }
    store.append(report);
    kept.append(report);
    for (int i = 0; i < 100; ++i) {
        kept.append(QString(i * 100, QChar(u'a' + i % 26)));
        store.append(kept.last());
    }
    QCOMPARE(store.size(), kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i)
        QVERIFY2(store.at(i) == kept.at(i), qPrintable(u"line %1"_s.arg(i)));
}

void tst_LineStore::preparedChunksStayInsideTheBudget_data()
{
    QTest::addColumn<std::size_t>("budget");
    QTest::addColumn<bool>("ahead");
    QTest::addColumn<int>("emptyLines");

    QTest::newRow("too small a budget to make any ahead") << std::size_t{3 * kChunk} + kIndexOverhead << false << 0;
    QTest::newRow("room for a few") << std::size_t{7 * kChunk} + 12345 << true << 0;
    // Empty lines cost the index alone: its blocks take the room of those made ahead.
    QTest::newRow("the index grows into them") << std::size_t{8 * kChunk} << true << 400000;
}

// Chunks made ahead count as memory the store holds, and never take it past the budget, nor
// when the index takes more of the budget meanwhile.
void tst_LineStore::preparedChunksStayInsideTheBudget()
{
    QFETCH(std::size_t, budget);
    QFETCH(bool, ahead);
    QFETCH(int, emptyLines);

    LineStore store(budget, m_dir.path());
    // The room held back for reports, the spare index block and the small fixed parts.
    const std::size_t bound = budget + LineStore::kReportRoom + LineStore::kIndexBlockBytes + 4096;
    const auto held = [&](int line) {
        return u"%1 bytes held at line %2, %3 allowed"_s.arg(store.memoryBytes()).arg(line).arg(bound);
    };
    bool seen = false;
    int line = 0;
    std::uint64_t appended = 0;
    for (; line < 1000 && store.spilledBytes() == 0; ++line) {
        store.appendReceived(kSender, hostileBytes(60000, line), LineTime());
        appended += 60000;
        QVERIFY2(store.memoryBytes() <= bound, qPrintable(held(line)));
        // Past the first chunk, the store asks for more ahead where the budget has room.
        if (ahead && appended > 3 * kChunk / 2 && !seen)
            QTRY_VERIFY_WITH_TIMEOUT(store.preparedBytes() > 0, kTimeoutMs);
        seen = seen || store.preparedBytes() > 0;
        // Leaves room for the index to grow into.
        if (emptyLines > 0 && store.memoryBytes() >= budget / 2)
            break;
    }
    QCOMPARE(seen, ahead);
    for (int i = 0; i < emptyLines; ++i) {
        store.append(QString());
        if (i % 512 == 0)
            QVERIFY2(store.memoryBytes() <= bound, qPrintable(held(line + i)));
    }
    // And all of it goes once the text goes to disk.
    for (; store.spilledBytes() == 0; ++line) {
        store.appendReceived(kSender, hostileBytes(60000, line), LineTime());
        QVERIFY2(store.memoryBytes() <= bound, qPrintable(held(line)));
    }
    QCOMPARE(store.preparedBytes(), std::size_t{0});
    QVERIFY2(store.memoryBytes() <= bound, qPrintable(held(line)));
}

// Stores dropped while their chunks are being made ahead: the sanitizers see every chunk
// freed, the thread joined, and no test hangs.
void tst_LineStore::destroyedWhileChunksAreMade()
{
    for (int round = 0; round < 4; ++round) {
        LineStore store;
        const std::size_t before = store.memoryBytes();
        const QByteArray datagram = hostileBytes(kMaxPayloadIPv4, round);
        std::uint64_t appended = 0;
        for (; appended < 3 * kChunk; appended += std::uint64_t(datagram.size()))
            store.appendReceived(kSender, datagram, LineTime());
        // Those asked for ahead already count.
        QVERIFY2(store.memoryBytes() - before >= appended + kChunk,
                 qPrintable(u"%1 bytes held for %2 appended"_s.arg(store.memoryBytes() - before).arg(appended)));
        QCOMPARE(store.datagramAt(store.size() - 1), std::optional<QByteArray>(datagram));
    }
}

void tst_LineStore::budgetSendsLaterLinesToDisk()
{
    const std::size_t budget = 64 * 1024;
    LineStore store(budget, m_dir.path());
    const int lines = 20000;
    for (int i = 0; i < lines; ++i)
        store.append(varied(i));

    QCOMPARE(store.size(), lines);
    for (int i = 0; i < lines; ++i)
        QVERIFY2(store.at(i) == varied(i), qPrintable(u"line %1"_s.arg(i)));
    QVERIFY(store.spilledBytes() > 0);
    const std::size_t index = std::size_t{1} << 19;
    QVERIFY2(store.memoryBytes() <= budget + index + 64 * 1024,
             qPrintable(u"%1 bytes held"_s.arg(store.memoryBytes())));
}

void tst_LineStore::spillFileLeavesNothing()
{
    QTemporaryDir spill;
    QVERIFY(spill.isValid());
    {
        LineStore store(0, spill.path());
        store.append(sample(1));
        QCOMPARE(store.at(0), sample(1));
        QCOMPARE(openFilesIn(spill.path()), 1);
        QCOMPARE(QDir(spill.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
    QCOMPARE(openFilesIn(spill.path()), 0);
}

void tst_LineStore::failingSpill_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<int>("error");

    QTest::newRow("missing directory") << m_dir.filePath(u"missing"_s) << ENOENT;
    QFile plain(m_dir.filePath(u"plain file"_s));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    QTest::newRow("not a directory") << plain.fileName() << ENOTDIR;
}

void tst_LineStore::failingSpill()
{
    QFETCH(QString, directory);
    QFETCH(int, error);

    LineStore store(std::size_t{256} << 10, directory);
    int kept = 0;
    try {
        for (; kept < 100000; ++kept)
            store.append(sample(kept));
        QFAIL("the budget never ran out");
    } catch (const Failure& failure) {
        QCOMPARE(failure.number(), error);
        QCOMPARE(failure.description(), cannotKeep(kept + 1, error));
    }
    QVERIFY2(kept > 1000, qPrintable(u"only %1 lines in memory"_s.arg(kept)));
    QCOMPARE(store.spilledBytes(), std::uint64_t{0});
    QVERIFY2(store.memoryBytes() <= (std::size_t{256} << 10) + LineStore::kReportRoom + 4096,
             qPrintable(u"%1 bytes held"_s.arg(store.memoryBytes())));

    // A second try fails the same way and changes nothing.
    try {
        store.append(sample(kept));
        QFAIL("the line that does not fit in memory was kept");
    } catch (const Failure& failure) {
        QCOMPARE(failure.description(), cannotKeep(kept + 1, error));
    }
    QCOMPARE(store.size(), kept);
    for (int i = 0; i < kept; ++i)
        QCOMPARE(store.at(i), sample(i));

    // Once a directory can take the file, the store carries on where it stopped.
    store.setSpillDirectory(m_dir.path());
    store.append(sample(kept));
    store.append(sample(kept + 1));
    QCOMPARE(store.size(), kept + 2);
    for (int i = 0; i < kept + 2; ++i)
        QCOMPARE(store.at(i), sample(i));
    QCOMPARE(store.spilledBytes(), std::uint64_t{100});
}

// The file size limit is the process's own: each case lowers it in a child of its own, which
// must pass and exit, not die of a signal.
static void passesInChild(int (*child)(const QString&), const QString& directory)
{
    const pid_t pid = ::fork();
    QVERIFY2(pid >= 0, std::strerror(errno));
    if (pid == 0)
        ::_exit(child(directory));
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY2(!WIFSIGNALED(status), qPrintable(u"the child ended by signal %1"_s.arg(WTERMSIG(status))));
    QVERIFY2(WIFEXITED(status), "the child did not exit");
    QCOMPARE(static_cast<ChildResult>(WEXITSTATUS(status)), ChildPassed);
}

void tst_LineStore::fileSizeLimit()
{
    passesInChild(fileSizeLimitChild, m_dir.path());
}

void tst_LineStore::belowFileSizeLimit()
{
    passesInChild(belowFileSizeLimitChild, m_dir.path());
}

void tst_LineStore::fileSizeLimitLoweredAfterAllocating()
{
    passesInChild(lowerFileSizeLimitChild, m_dir.path());
}

void tst_LineStore::memory_data()
{
    QTest::addColumn<std::size_t>("budget");
    QTest::addColumn<std::size_t>("bound");

    const std::size_t lines = 200000;
    // Each line's entry: where its bytes start and when it was listed.
    const std::size_t index = lines * LineStore::kIndexEntryBytes + (std::size_t{1} << 19);
    const std::size_t slack = 64 * 1024;
    // All text in memory: the text itself, the index, at most one chunk not yet filled and
    // those made ready ahead.
    QTest::newRow("default budget") << LineStore::kDefaultRamBudget
                                    << lines * 50 + index + (1 + LineStore::kMostChunksAhead) * kChunk + slack;
    const std::size_t small = std::size_t{1} << 20;
    QTest::newRow("small budget") << small << small + index + slack;
}

void tst_LineStore::memory()
{
    QFETCH(std::size_t, budget);
    QFETCH(std::size_t, bound);

    LineStore store(budget, m_dir.path());
    const int lines = 200000;
    for (int i = 0; i < lines; ++i)
        store.append(sample(i));
    QCOMPARE(store.size(), lines);
    for (int i = 0; i < lines; i += 997)
        QCOMPARE(store.at(i), sample(i));
    QCOMPARE(store.at(lines - 1), sample(lines - 1));
    QVERIFY2(store.memoryBytes() <= bound,
             qPrintable(u"%1 bytes held, %2 allowed"_s.arg(store.memoryBytes()).arg(bound)));
}

void tst_LineStore::spillCap_data()
{
    QTest::addColumn<std::uint64_t>("cap");

    QTest::newRow("a few regions") << (std::uint64_t{3} << 20);
    QTest::newRow("less than one region") << std::uint64_t{200000};
}

// Big lines of 60,000 characters until the store refuses one: it must refuse before the files
// pass the cap, keep a report after that, and refuse the next line the same way.
void tst_LineStore::spillCap()
{
    QFETCH(std::uint64_t, cap);

    LineStore store(0, m_dir.path());
    store.setSpillCap(cap);
    const auto big = [](int number) { return QString(60000, QChar(u'a' + number % 26)); };
    int kept = 0;
    try {
        for (; kept < 1000; ++kept)
            store.append(big(kept));
        QFAIL("the temporary file was never refused room");
    } catch (const Failure& failure) {
        QCOMPARE(failure.number(), ENOSPC);
        QCOMPARE(store.lastFailureReason(), wrenlow::spillCapText(cap));
    }
    const std::uint64_t fits = (cap - LineStore::kReportRoom) / 60000;
    QCOMPARE(std::uint64_t(kept), fits);
    QVERIFY2(store.spillFileBytes() <= cap,
             qPrintable(u"%1 bytes on disk, %2 allowed"_s.arg(store.spillFileBytes()).arg(cap)));

    store.appendReport(u"report"_s);
    QVERIFY_THROWS_EXCEPTION(Failure, store.append(big(kept)));
    QVERIFY(store.spillFileBytes() <= cap);
    QCOMPARE(store.size(), kept + 1);
    for (int i = 0; i < kept; ++i)
        QVERIFY2(store.at(i) == big(i), qPrintable(u"line %1"_s.arg(i)));
    QCOMPARE(store.at(kept), u"report"_s);
}

void tst_LineStore::pairIsWholeOrNothing()
{
    LineStore store(0, m_dir.path());
    store.setSpillCap(std::uint64_t{1} << 20);
    store.append(sample(0));
    // The first line of the pair fits, the second does not: neither stays.
    QVERIFY_THROWS_EXCEPTION(Failure, store.appendPair(sample(1), QString(1 << 20, u'x')));
    QCOMPARE(store.size(), 1);
    store.appendPair(sample(1), sample(2), LineKind::Sent);
    QCOMPARE(store.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(store.at(i), sample(i));
    // The first of a pair is the report about the second.
    QCOMPARE(store.kindAt(1), LineKind::Error);
    QCOMPARE(store.kindAt(2), LineKind::Sent);
}

namespace {

// Lines in one index block.
constexpr int kBlockLines = int(LineStore::kIndexBlockBytes / LineStore::kIndexEntryBytes);

} // namespace

// A report kept in the last slot of an index block, then the pair whose line is refused after
// its room-making wrote that block to the index file: the next line must still find its slot.
void tst_LineStore::pairRefusedAfterReportEndsIndexBlock()
{
    LineStore store(0, m_dir.path());
    store.setSpillCap((std::uint64_t{1} << 20) + LineStore::kIndexBlockBytes);
    QList<QString> kept;
    for (int i = 0; i < kBlockLines - 2; ++i) {
        store.append(u"x"_s);
        kept.append(u"x"_s);
    }
    const QString big(2000000, u'b');
    QVERIFY_THROWS_EXCEPTION(Failure, store.append(big));
    store.appendReport(u"report"_s);
    kept.append(u"report"_s);

    const StoreShape before = shapeOf(store);
    QVERIFY_THROWS_EXCEPTION(Failure, store.appendPair(u"pair report"_s, big));
    QCOMPARE(shapeOf(store), before);
    store.appendPair(u"pair report"_s, u"small"_s);
    kept.append(u"pair report"_s);
    kept.append(u"small"_s);

    QCOMPARE(store.size(), kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i)
        QVERIFY2(store.at(i) == kept.at(i), qPrintable(u"line %1"_s.arg(i)));
    QCOMPARE(store.kindAt(kBlockLines - 2), LineKind::Error);
    QCOMPARE(store.kindAt(kBlockLines - 1), LineKind::Error);
    QCOMPARE(store.kindAt(kBlockLines), LineKind::Received);
}

void tst_LineStore::refusalChangesNothing_data()
{
    QTest::addColumn<std::size_t>("budget");
    QTest::addColumn<int>("missing");
    QTest::addColumn<bool>("pair");

    // With no budget the index is on disk from the first line; with some, its first blocks
    // stay in memory and only the text goes to disk.
    for (const std::size_t budget : {std::size_t{0}, std::size_t{1} << 20}) {
        for (int missing = 0; missing <= 3; ++missing) {
            for (const bool pair : {false, true}) {
                QTest::addRow("budget %zu, %d short of an index block, %s", budget, missing, pair ? "pair" : "line")
                    << budget << missing << pair;
            }
        }
    }
}

// Whatever a refused line or pair had already made room for, in memory or on disk, the store
// afterwards is as it was, and the lines that follow it across the index block's end read back.
void tst_LineStore::refusalChangesNothing()
{
    QFETCH(std::size_t, budget);
    QFETCH(int, missing);
    QFETCH(bool, pair);

    LineStore store(budget, m_dir.path());
    store.setSpillCap((std::uint64_t{1} << 20) + 4 * LineStore::kIndexBlockBytes);
    QList<QString> kept;
    const auto add = [&](const QString& text) {
        store.append(text);
        kept.append(text);
    };
    for (int i = 0; i < 2 * kBlockLines - missing; ++i)
        add(QString::number(i));
    const QString big(2000000, QChar(0x20AC));
    for (int attempt = 0; attempt < 4; ++attempt) {
        const StoreShape before = shapeOf(store);
        if (pair)
            QVERIFY_THROWS_EXCEPTION(Failure, store.appendPair(u"report"_s, big));
        else
            QVERIFY_THROWS_EXCEPTION(Failure, store.append(big));
        QCOMPARE(shapeOf(store), before);
        add(u"after %1"_s.arg(attempt));
    }
    for (int i = 0; i < kBlockLines; ++i)
        add(QString(i % 50, QChar(u'a' + i % 26)));

    QCOMPARE(store.size(), kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i) {
        QVERIFY2(store.at(i) == kept.at(i), qPrintable(u"line %1"_s.arg(i)));
        QVERIFY2(store.kindAt(i) == LineKind::Received, qPrintable(u"kind of line %1"_s.arg(i)));
    }
}

// Small lines long after the text went to disk: the index must follow it there, so that the
// store's memory stays inside the budget however many lines come.
void tst_LineStore::memoryAfterSpilling()
{
    const std::size_t budget = std::size_t{1} << 20;
    LineStore store(budget, m_dir.path());
    int line = 0;
    while (store.spilledBytes() == 0 && line < 1000000)
        store.append(sample(line++));
    QVERIFY(store.spilledBytes() > 0);
    const int more = 1 << 20;
    // Kinds ride in the index entries, on disk too.
    const auto kindOf = [](int i) { return static_cast<LineKind>(i % 3); };
    // So do the times, each its own.
    const auto timeOf = [](int i) { return LineTime(std::chrono::milliseconds(1798200000000 + i)); };
    for (int i = 0; i < more; ++i, ++line)
        store.append(sample(line), kindOf(line), timeOf(line));
    QCOMPARE(store.size(), line);

    // The budget, the room held back for reports, the spare index block and the small fixed
    // parts of the store.
    const std::size_t bound = budget + LineStore::kReportRoom + 32 * 1024 + 4096;
    QVERIFY2(store.memoryBytes() <= bound,
             qPrintable(u"%1 bytes held, %2 allowed"_s.arg(store.memoryBytes()).arg(bound)));
    for (int i = 0; i < line; i += 4099)
        QVERIFY2(store.at(i) == sample(i), qPrintable(u"line %1"_s.arg(i)));
    for (int i = line - more; i < line; i += 4099) {
        QVERIFY2(store.kindAt(i) == kindOf(i), qPrintable(u"kind of line %1"_s.arg(i)));
        QVERIFY2(store.timeAt(i) == timeOf(i), qPrintable(u"time of line %1"_s.arg(i)));
    }
    QCOMPARE(store.at(line - 1), sample(line - 1));
}

void tst_LineStore::keptDatagramsPointIntoTheKeeper_data()
{
    QTest::addColumn<std::size_t>("budget");
    QTest::addColumn<QString>("where");
    // Where the socket says the bytes lie: in the keeper; past what the keeper allowed, a word
    // the store must not trust; or the keeper was never asked for.
    for (const auto& [name, budget] :
         {std::pair{"in memory", LineStore::kDefaultRamBudget}, {"on disk", std::size_t{0}}}) {
        QTest::addRow("%s, kept", name) << budget << u"kept"_s;
        QTest::addRow("%s, past the allowed", name) << budget << u"past"_s;
        QTest::addRow("%s, no keeper", name) << budget << u"none"_s;
    }
}

// A kept datagram's line holds only where its bytes lie; it reads back as any other, and a
// place the store did not allow is not believed.
void tst_LineStore::keptDatagramsPointIntoTheKeeper()
{
    QFETCH(std::size_t, budget);
    QFETCH(QString, where);
    LineStore store(budget, m_dir.path());
    std::shared_ptr<wrenlow::DatagramKeeper> keeper;
    if (where != u"none"_s) {
        keeper = store.datagramKeeper();
        QVERIFY(keeper);
        QCOMPARE(keeper->allowed(), LineStore::kKeeperStep);
    }
    const QString sender = u"192.0.2.10[1001]>>"_s;
    const LineTime arrived(std::chrono::nanoseconds(1798200001987654321));
    std::vector<QByteArray> datagrams;
    const std::size_t memoryBefore = store.memoryBytes();
    for (int i = 0; i < 200; ++i) {
        datagrams.push_back(bigDatagram(i, 4096 + (i * 7919) % 61000));
        std::uint64_t at = wrenlow::kNotKept;
        if (where == u"kept"_s)
            at = keepInKeeper(*keeper, datagrams.back());
        else if (where == u"past"_s)
            at = keeper->allowed() - 100;
        else
            at = 0;
        if (i % 2 == 0)
            store.appendReceived(sender, datagrams.back(), arrived, at);
        else
            store.appendReceivedPair(u"report"_s, sender, datagrams.back(), arrived, at);
    }
    std::size_t total = 0;
    for (const QByteArray& d : datagrams)
        total += static_cast<std::size_t>(d.size());
    qsizetype line = 0;
    for (int i = 0; i < 200; ++i, ++line) {
        if (i % 2 == 1) {
            QCOMPARE(store.at(line), u"report"_s);
            ++line;
        }
        QCOMPARE(store.at(line), sender + wrenlow::Utf8Decoder::decode(datagrams[static_cast<std::size_t>(i)]));
        QCOMPARE(store.datagramAt(line), std::optional<QByteArray>(datagrams[static_cast<std::size_t>(i)]));
        QVERIFY(store.hasDatagramAt(line));
        QCOMPARE(store.timeAt(line), arrived);
    }
    // Kept, the bytes cost the store nothing of its own, in memory or on disk, beyond its
    // first chunk.
    const std::uint64_t held = store.memoryBytes() - memoryBefore + store.spilledBytes();
    if (where == u"kept"_s)
        QVERIFY2(held < total / 4, qPrintable(u"%1 of %2 bytes"_s.arg(held).arg(total)));
    else
        QVERIFY2(held >= total, qPrintable(u"%1 of %2 bytes"_s.arg(held).arg(total)));
}

// The keeper may grow a step ahead of the lines that point into it, and no further than the
// store's cap allows for its own files and the keeper's together.
void tst_LineStore::keeperGrowsInStepsWithinTheCap()
{
    {
        LineStore store(LineStore::kDefaultRamBudget, m_dir.path());
        store.setSpillCap(LineStore::kKeeperStep - 1);
        const auto keeper = store.datagramKeeper();
        QVERIFY(keeper);
        QCOMPARE(keeper->allowed(), std::uint64_t{0});
        QVERIFY(!keeper->reserve(4096));
    }
    LineStore store(LineStore::kDefaultRamBudget, m_dir.path());
    store.setSpillCap(2 * LineStore::kKeeperStep);
    const auto keeper = store.datagramKeeper();
    QVERIFY(keeper);
    const QByteArray datagram = bigDatagram(1, 60000);
    const QString sender = u"192.0.2.10[1001]>>"_s;
    int kept = 0;
    // Until no room comes for a while: the writer frees chunks within milliseconds, the cap
    // never.
    for (int misses = 0; misses < 200;) {
        const std::uint64_t at = keepInKeeper(*keeper, datagram);
        if (at == wrenlow::kNotKept) {
            ++misses;
            QTest::qWait(1);
            continue;
        }
        misses = 0;
        store.appendReceived(sender, datagram, wrenlow::LineClock::now(), at);
        ++kept;
    }
    QCOMPARE(keeper->allowed(), 2 * LineStore::kKeeperStep);
    QVERIFY2(kept > int(LineStore::kKeeperStep / 60000), qPrintable(QString::number(kept)));
    QVERIFY(std::uint64_t(kept) * 60000 <= 2 * LineStore::kKeeperStep);
    QCOMPARE(store.datagramAt(store.size() - 1), std::optional<QByteArray>(datagram));
}

void tst_LineStore::startOfIsAStartLongEnough_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("how");

    // The most bytes a unit takes, cut anywhere: three-byte characters, pairs of four, and
    // broken sequences of every length.
    QByteArray wide;
    QByteArray pairs;
    QByteArray broken;
    QByteArray strays;
    for (int i = 0; i < 16000; ++i) {
        strays += "\xF0\x9F\x98\x80\x80"_ba;
        wide += "\xE4\xB8\x80"_ba;
        pairs += "\xF0\x9F\x98\x80"_ba;
        broken += (i % 3 == 0 ? "\xE2\x82"_ba : i % 3 == 1 ? "\xF0\x9F\x98"_ba : "\xC3"_ba);
    }
    const QList<std::pair<const char*, QByteArray>> contents = {
        {"three-byte characters", wide},
        {"surrogate pairs", pairs},
        {"broken sequences", broken},
        {"pairs with a stray after each", strays.first(60000)},
        {"hostile", bigDatagram(7, kMaxPayloadIPv4)},
        {"short", "ok \xF0\x9F\x98\x80"_ba},
    };
    for (const auto& [name, bytes] : contents)
        for (const char* how : {"received, in memory", "received, on disk", "kept", "text", "text, on disk"})
            QTest::addRow("%s, %s", name, how) << bytes << QString::fromLatin1(how);
    // Text the store keeps as UTF-16, for its lone surrogates.
    QTest::addRow("lone surrogates, text") << QByteArray("\xED\xA0\x80"_ba.repeated(5000)) << u"utf-16"_s;
}

// What a row shows is read from the start of its line alone: for any length asked, that start
// is the line's own, and holds what was asked or the whole line.
void tst_LineStore::startOfIsAStartLongEnough()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, how);
    LineStore store(how.contains(u"on disk"_s) ? 0 : LineStore::kDefaultRamBudget, m_dir.path());
    const QString sender = u"192.0.2.10[1001]>>"_s;
    const LineTime arrived(std::chrono::nanoseconds(1798200001987654321));
    if (how == u"text"_s || how == u"text, on disk"_s) {
        store.append(u"192.0.2.10[1001]<<"_s + wrenlow::Utf8Decoder::decode(bytes), LineKind::Sent);
    } else if (how == u"utf-16"_s) {
        QString text;
        for (qsizetype i = 0; i < bytes.size() / 3; ++i)
            text += QChar(char16_t(0xD800 + i % 0x400));
        store.append(text, LineKind::Sent);
    } else {
        std::uint64_t at = wrenlow::kNotKept;
        if (how == u"kept"_s) {
            const std::shared_ptr<wrenlow::DatagramKeeper> keeper = store.datagramKeeper();
            QVERIFY(keeper);
            at = keepInKeeper(*keeper, bytes);
            QVERIFY(at != wrenlow::kNotKept);
        }
        store.appendReceived(sender, bytes, arrived, at);
    }
    const QString whole = store.at(0);
    QVERIFY(!whole.isEmpty());
    for (const qsizetype units : {qsizetype{0}, qsizetype{1}, qsizetype{2}, qsizetype{19}, qsizetype{1024},
                                  qsizetype{1025}, qsizetype{4097}, whole.size() - 1, whole.size(), whole.size() + 1}) {
        const QString start = store.startOf(0, units);
        QVERIFY2(whole.startsWith(start), qPrintable(u"%1 units"_s.arg(units)));
        QVERIFY2(start.size() >= std::min(units, whole.size()),
                 qPrintable(u"%1 units asked, %2 given"_s.arg(units).arg(start.size())));
    }
}

QTEST_MAIN(tst_LineStore)
#include "tst_linestore.moc"
