// SPDX-License-Identifier: MIT
// "Save lines…": Ctrl+S or the row menu, Qt's file dialog, and what the file holds, read back
// with tshark for captures; cancelling, closing, and the names a save cannot write.
#include "DatagramSizes.h"
#include "LineSaver.h"
#include "OutputList.h"
#include "Peer.h"
#include "PrivateTmpfs.h"
#include "TestMain.h"
#include "Window.h"
#include "frmWrenlow.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using wrenlow::LineKind;
using wrenlow::LineSaver;
using wrenlow::test::Peer;
using wrenlow::test::PrivateTmpfs;
using wrenlow::test::Window;

namespace {

// Milliseconds allowed for a line to be listed or a save to report its end. The waits return once
// their condition is met, so a generous value does not slow a run that passes quickly.
constexpr int kTimeoutMs = 20000;

// Presses Ctrl+S on the form and polls for up to five seconds until the dialog is up. The result
// of the wait is dropped, so callers must check the pointer: it is null when the form has no such
// child at the end.
QFileDialog* openDialog(Window& w)
{
    QTest::keyClick(w.form.get(), Qt::Key_S, Qt::ControlModifier);
    QFileDialog* dialog = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            // Looked up afresh on each poll, so the pointer always reflects the form's present
            // children and never an earlier dialog.
            dialog = w.form->findChild<QFileDialog*>(QStringLiteral("saveDialog"));
            return dialog != nullptr && dialog->isVisible();
        },
        5000);
    return dialog;
}

// As the user types a full path into the dialog's name field and presses Return.
bool chooseInDialog(QFileDialog* dialog, const QString& path)
{
    // This is the object name Qt gives the field inside its own widget dialog. A dialog drawn by
    // the platform has no such child, and the false result then tells the caller so.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr)
        return false;
    // Replaces whatever the field held. With a full path, the folder the dialog opened in does not
    // matter.
    name->setText(path);
    // The save starts within this key press: cancelled() and closingCancels() check saving()
    // straight after this function returns.
    QTest::keyClick(name, Qt::Key_Return);
    return true;
}

// Saves through Ctrl+S and the dialog; the outcome's words, empty when it saved.
QString saveThroughDialog(Window& w, const QString& path, bool* saved = nullptr)
{
    // The spy is set up before the dialog opens, so that a save ending early is still recorded.
    QSignalSpy finished(&w.form->lineSaver(), &LineSaver::finished);
    QFileDialog* dialog = openDialog(w);
    if (dialog == nullptr)
        return QStringLiteral("no dialog");
    if (!chooseInDialog(dialog, path))
        return QStringLiteral("no name field");
    // wait() counts only a signal that comes after it starts, so the isEmpty() check accepts a
    // save that had already ended.
    if (!finished.wait(kTimeoutMs) && finished.isEmpty())
        return QStringLiteral("never finished");
    if (saved != nullptr)
        *saved = finished.first().at(0).toBool();
    // The signal's first argument is success and its second the reason for a failure. The early
    // returns above give words of their own, so a comparison with an empty string fails on them
    // too and shows which step broke.
    return finished.first().at(0).toBool() ? QString() : finished.first().at(1).toString();
}

// Runs tshark over a capture and returns one row per packet, the asked fields joined by '|' in the
// order given. A failed run gives a single row holding its error output, so the caller's
// comparison fails and prints the cause.
QStringList tshark(const QString& file, const QStringList& fields)
{
    QStringList args{QStringLiteral("-r"), file, QStringLiteral("-T"), QStringLiteral("fields"),
                     QStringLiteral("-E"), QStringLiteral("separator=|")};
    for (const QString& f : fields)
        args << QStringLiteral("-e") << f;
    QProcess run;
    run.start(QStringLiteral("tshark"), args);
    // waitForFinished() is false both when the program could not start and when it ran past a
    // minute.
    if (!run.waitForFinished(60000) || run.exitCode() != 0)
        return {QStringLiteral("tshark failed: ") + QString::fromLocal8Bit(run.readAllStandardError())};
    QStringList rows = QString::fromUtf8(run.readAllStandardOutput()).split(u'\n');
    // The output ends with a newline, which split() turns into an empty last element. Only that
    // one is removed.
    if (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();
    return rows;
}

// Formats a line's time as seconds and nine decimals, to match tshark's frame.time_epoch. The
// fraction is padded with zeros: 1700000000000000042 ns gives "1700000000.000000042", where
// unpadded digits would read as .42.
QString epochText(wrenlow::LineTime at)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    return QStringLiteral("%1.%2").arg(ns / 1'000'000'000).arg(ns % 1'000'000'000, 9, 10, QLatin1Char('0'));
}

// Hidden and system entries are included so that a leftover temporary file with a dot name, or a
// dangling link, is counted. Folders, and links to folders, are not.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Drops the root's power to write anywhere, as an ordinary user lacks it, while alive.
class WithoutDacOverride {
public:
    WithoutDacOverride()
    {
        // Version 3 of the interface spreads the capability bits over two structs, hence the
        // arrays of two. The header's pid stays 0, which means the calling thread.
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        ::syscall(SYS_capget, &m_header, m_saved);
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, m_saved, sizeof lowered);
        // Only the effective set is lowered. The permitted set keeps both bits, which is what
        // allows the destructor to raise them again. They are bits 1 and 2, so both lie in the
        // first struct and the mask clears the value 6.
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ::syscall(SYS_capset, &m_header, lowered);
    }
    // Capabilities belong to a thread, so the object must be destroyed on the thread that made it.
    ~WithoutDacOverride() { ::syscall(SYS_capset, &m_header, m_saved); }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
};

// Puts lines straight into the list without any network traffic. Each has a head of 17 characters
// and a payload of 40, so 57 in all; the tests choose their line counts against memory budgets and
// disk sizes with that in mind.
void fill(Window& w, int lines)
{
    for (int i = 0; i < lines; ++i)
        w.lstOutput->addReceivedLine(QStringLiteral("192.0.2.7[1001]>>"), "0123456789012345678901234567890123456789",
                                     wrenlow::LineClock::now());
}

} // namespace

// Each test makes its own window, so no lines carry over from one to the next. Most then list some
// lines, start a save through the dialog or directly with saveTo(), and judge it by
// LineSaver::finished and by what is left in a temporary folder. The slots ending in _data supply
// the rows for the test of the same name, which runs once per row.
class TestSaveLines : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void dialogAndMenu();
    void capture_data();
    void capture();
    void text();
    void linesArriveDuringSave();
    void spilledLines_data();
    void spilledLines();
    void cancelled();
    void closingCancels();
    void symbolicLink();
    void badPaths_data();
    void badPaths();
};

void TestSaveLines::initTestCase()
{
    // Qt Test runs this slot first, and a failure here keeps the other tests from running, so a
    // missing tool is reported once and plainly.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty(),
             "tshark is needed to read captures back (scripts/packages-test.txt)");
}

void TestSaveLines::dialogAndMenu()
{
    Window w;
    QVERIFY(w.show());
    // The row menu further down needs a row 0 to open on.
    w.lstOutput->addLine(QStringLiteral("one"), LineKind::Error);
    QFileDialog* dialog = openDialog(w);
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name != nullptr);
    QTRY_VERIFY(name->hasFocus());
    dialog->reject();
    // The rejected dialog must be gone before the menu is tried, or the last check would find this
    // one and pass without the menu having opened anything.
    QTRY_VERIFY(w.form->findChild<QFileDialog*>(QStringLiteral("saveDialog")) == nullptr);
    // The row menu offers it after the copy items, and opens the same dialog.
    const QStringList menu = w.rowMenu(0, QStringLiteral("Save lines…"));
    QCOMPARE(menu.last(), QStringLiteral("Save lines…"));
    QTRY_VERIFY(w.form->findChild<QFileDialog*>(QStringLiteral("saveDialog")) != nullptr);
}

void TestSaveLines::capture_data()
{
    QTest::addColumn<QString>("peerAddress");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("IPv4, the biggest datagram") << QStringLiteral("127.0.0.1") << QStringLiteral(".pcap");
    QTest::newRow("IPv6, the biggest datagram") << QStringLiteral("::1") << QStringLiteral(".pcap");
    // The suffix chooses the format whatever its case: this row's file must also be readable as a
    // capture.
    QTest::newRow("upper-case suffix") << QStringLiteral("127.0.0.1") << QStringLiteral(".PCAP");
}

void TestSaveLines::capture()
{
    QFETCH(QString, peerAddress);
    QFETCH(QString, suffix);
    const bool v6 = peerAddress.contains(u':');
    QTemporaryDir folder;
    Window w;
    QVERIFY(w.show());
    Peer peer(0, peerAddress);
    QVERIFY(peer.ok());
    // An ordinary payload, an empty one, one that is not valid UTF-8, and the largest the address
    // family can carry. The length of 14 takes in the literal's terminating NUL, so the third
    // payload ends in a zero byte.
    const QList<QByteArray> payloads{QByteArray("hello"), QByteArray(), QByteArray("\xff\xfe\x80 not UTF-8", 14),
                                     QByteArray(v6 ? wrenlow::kMaxPayloadIPv6 : wrenlow::kMaxPayloadIPv4, 'x')};
    for (const QByteArray& p : payloads) {
        QVERIFY(peer.sendTo(peerAddress, 1002, p));
        const qsizetype before = w.lstOutput->count();
        // Waiting for each line before sending the next fixes the order: row i of the list holds
        // payloads[i], which the expected rows below rely on.
        QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), before + 1, kTimeoutMs);
    }
    // A sent line whose datagram left, and one whose name never resolved: no packet.
    w.press(peerAddress, QString::number(peer.port()), QStringLiteral("answer é"));
    QVERIFY(peer.receive().has_value());
    w.press(QStringLiteral("no-such-host.invalid"), QStringLiteral("1001"), QStringLiteral("never leaves"));
    w.lstOutput->addLine(QStringLiteral("an error line"), LineKind::Error);
    // Four received lines, the delivered one and the error line make six. At least one more must
    // come from the name that does not resolve, so that the save meets a line without a packet.
    QTRY_VERIFY_WITH_TIMEOUT(w.lstOutput->count() >= 7, kTimeoutMs);

    const QString file = folder.filePath(QStringLiteral("conversation") + suffix);
    QCOMPARE(saveThroughDialog(w, file), QString());
    const QString ip = v6 ? QStringLiteral("ipv6") : QStringLiteral("ip");
    const QStringList rows = tshark(file, {ip + QStringLiteral(".src"), ip + QStringLiteral(".dst"),
                                           QStringLiteral("udp.srcport"), QStringLiteral("udp.dstport"),
                                           QStringLiteral("frame.time_epoch"), QStringLiteral("udp.payload"),
                                           QStringLiteral("udp.checksum.status")});
    QStringList expected;
    const QString peerPort = QString::number(peer.port());
    // The local address as the window shows it for IPv4; for IPv6, the one this machine answers from.
    const QString here = v6 ? QStringLiteral("::1") : w.txtLocalHost->text();
    // Received datagrams run from the peer's port to the window's port 1002, each with the time
    // the list holds for its row.
    for (qsizetype i = 0; i < 4; ++i)
        expected << QStringList{peerAddress, here, peerPort, QStringLiteral("1002"), epochText(w.lstOutput->time(i)),
                                QString::fromLatin1(payloads[i].toHex()), QStringLiteral("2")}
                        .join(u'|');
    // Row 4 is the sent line, so source and destination change places. Its IPv4 source is expected
    // to be the loopback address, not the one in "here".
    expected << QStringList{v6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1"), peerAddress, QStringLiteral("1002"),
                            peerPort, epochText(w.lstOutput->time(4)),
                            QString::fromLatin1(QStringLiteral("answer é").toUtf8().toHex()), QStringLiteral("2")}
                    .join(u'|');
    // tshark leaves a checksum it was not asked to verify unverified (2); the payloads and
    // addresses are what this compares.
    for (QString& row : expected)
        row = row.section(u'|', 0, 5);
    QStringList got;
    for (const QString& row : rows)
        got << row.section(u'|', 0, 5);
    // This also fixes the number of packets at five: the unresolved name and the error line must
    // have left none.
    QCOMPARE(got, expected);
    // The checksums are right, when asked to check them.
    QProcess check;
    // The filter prints only packets whose UDP checksum is neither good (1) nor unverified (2), or
    // whose IPv4 header checksum is bad, so no output means none was found. IPv6 has no header
    // checksum, so the second part matches nothing there.
    check.start(QStringLiteral("tshark"), {QStringLiteral("-r"), file, QStringLiteral("-o"),
                                           QStringLiteral("udp.check_checksum:TRUE"), QStringLiteral("-o"),
                                           QStringLiteral("ip.check_checksum:TRUE"), QStringLiteral("-Y"),
                                           QStringLiteral("udp.checksum.status != 2 && udp.checksum.status != 1 || "
                                                          "ip.checksum.status == 0")});
    QVERIFY(check.waitForFinished(60000));
    QCOMPARE(check.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(check.readAllStandardOutput()), QString());
    // The bad ones would show: 0 is "bad" for both.
    QProcess good;
    // The filter above lets an unverified checksum through. This run asks for the status itself
    // and wants a 1 for each of the five packets.
    good.start(QStringLiteral("tshark"), {QStringLiteral("-r"), file, QStringLiteral("-o"),
                                          QStringLiteral("udp.check_checksum:TRUE"), QStringLiteral("-T"),
                                          QStringLiteral("fields"), QStringLiteral("-e"),
                                          QStringLiteral("udp.checksum.status")});
    QVERIFY(good.waitForFinished(60000));
    QCOMPARE(QString::fromUtf8(good.readAllStandardOutput()), QStringLiteral("1\n").repeated(int(expected.size())));
    // The sent line keeps its bytes, as received ones do.
    QCOMPARE(w.lstOutput->datagram(4), std::optional<QByteArray>(QStringLiteral("answer é").toUtf8()));
    QVERIFY(w.lstOutput->rowActions(4).contains(QStringLiteral("Copy bytes as hex")));
}

void TestSaveLines::text()
{
    QTemporaryDir folder;
    Window w;
    QVERIFY(w.show());
    Peer peer;
    QVERIFY(peer.ok());
    // Line breaks and control characters, a character that reverses the reading direction, valid
    // UTF-8 beyond ASCII, and a byte that is not UTF-8.
    const QList<QByteArray> payloads{QByteArray("plain"), QByteArray("two\nlines\t\x01"),
                                     QByteArray("\xe2\x80\xae" "reversed"), QByteArray("caf\xc3\xa9"),
                                     QByteArray("\xff broken")};
    for (const QByteArray& p : payloads) {
        QVERIFY(peer.sendTo(QStringLiteral("127.0.0.1"), 1002, p));
        const qsizetype before = w.lstOutput->count();
        QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), before + 1, kTimeoutMs);
    }
    w.press(QStringLiteral("127.0.0.1"), QString::number(peer.port()), QStringLiteral("sent\r"));
    w.lstOutput->addLine(QStringLiteral("error\u2028line"), LineKind::Error);
    const QString file = folder.filePath(QStringLiteral("lines.txt"));
    QCOMPARE(saveThroughDialog(w, file), QString());
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray all = saved.readAll();
    QVERIFY(all.endsWith('\n'));
    // The last newline is cut off first, as split() would otherwise add an empty line and upset
    // the count.
    const QList<QByteArray> lines = all.first(all.size() - 1).split('\n');
    const QString from = QStringLiteral("127.0.0.1[%1]>>").arg(peer.port());
    // Control and direction characters are spelled out as <U+XXXX>, so every listed line stays one
    // line in the file. Ordinary letters such as é are kept, and an invalid byte becomes the
    // replacement character itself.
    const QStringList texts{from + QStringLiteral("plain"),
                            from + QStringLiteral("two<U+000A>lines<U+0009><U+0001>"),
                            from + QStringLiteral("<U+202E>reversed"),
                            from + QStringLiteral("café"),
                            from + QStringLiteral("\uFFFD broken"),
                            QStringLiteral("127.0.0.1[%1]<<sent<U+000D>").arg(peer.port()),
                            QStringLiteral("error<U+2028>line")};
    QCOMPARE(lines.size(), texts.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(w.lstOutput->time(i).time_since_epoch()).count();
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms);
        // The offset name reads like "UTC+02:00", and mid(3) leaves "+02:00". It is taken for the
        // line's own moment, so a change to summer time does not matter. The stamp is 23
        // characters and the offset 6, so with the space the text starts at 30, the figure
        // spilledLines() skips.
        const QString time = at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
            + QTimeZone::systemTimeZone().displayName(at, QTimeZone::OffsetName).mid(3);
        QCOMPARE(QString::fromUtf8(lines[i]), time + u' ' + texts[i]);
    }
}

void TestSaveLines::linesArriveDuringSave()
{
    // Most lines in the temporary files; the save reads them while the window lists more.
    QTemporaryDir folder;
    Window w;
    QVERIFY(w.show());
    // 200,000 lines of 57 characters come to about 11.4 MB, far above this budget of 2 MiB.
    w.lstOutput->setRamBudget(2 << 20);
    w.lstOutput->setSpillDirectory(folder.path());
    fill(w, 200'000);
    // The save must hold exactly the lines listed at this point, whatever is added afterwards.
    const qsizetype listed = w.lstOutput->count();
    QSignalSpy finished(&w.form->lineSaver(), &LineSaver::finished);
    const QString file = folder.filePath(QStringLiteral("during.txt"));
    w.form->lineSaver().saveTo(file);
    QVERIFY(w.form->lineSaver().saving());
    int more = 0;
    // The upper limit keeps the loop finite should the save be slow to end.
    while (w.form->lineSaver().saving() && more < 100'000) {
        w.lstOutput->addLine(QStringLiteral("arrived during the save"), LineKind::Error);
        if (++more % 1000 == 0)
            QCoreApplication::processEvents();
    }
    // The signal may already have come while the loop above ran events, which wait() alone would
    // not notice.
    QVERIFY(finished.wait(kTimeoutMs) || !finished.isEmpty());
    QCOMPARE(finished.first().at(0).toBool(), true);
    QVERIFY2(more > 0, "no line arrived during the save");
    QCOMPARE(w.lstOutput->count(), listed + more);
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray all = saved.readAll();
    QCOMPARE(all.count('\n'), listed);
    QVERIFY(all.endsWith(">>0123456789012345678901234567890123456789\n"));
    QVERIFY(!all.contains("arrived during the save"));
}

void TestSaveLines::spilledLines_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("text") << QStringLiteral("spilled.txt");
    QTest::newRow("capture") << QStringLiteral("spilled.pcap");
}

void TestSaveLines::spilledLines()
{
    // Lines of many lengths from senders that change every line, most of them in the spill
    // file: each is read back whole and in its place.
    QFETCH(QString, name);
    QTemporaryDir folder;
    Window w;
    QVERIFY(w.show());
    w.lstOutput->setRamBudget(1 << 20);
    w.lstOutput->setSpillDirectory(folder.path());
    constexpr int kLines = 60'000;
    QStringList heads;
    QList<QByteArray> payloads;
    std::size_t textBytes = 0;
    for (int i = 0; i < kLines; ++i) {
        heads << QStringLiteral("192.0.2.7[%1]>>").arg(1000 + i % 3);
        payloads << QByteArray::number(i).repeated(1 + i % 13);
        textBytes += std::size_t(heads.back().size() + payloads.back().size());
        w.lstOutput->addReceivedLine(heads.back(), payloads.back(), wrenlow::LineClock::now());
    }
    // Guards the test's premise: if the list still held most of the text in memory, the comparison
    // below would prove nothing about the spill file.
    QVERIFY2(w.lstOutput->memoryBytes() < textBytes / 2, "the lines were not spilled");
    const QString file = folder.filePath(name);
    QCOMPARE(saveThroughDialog(w, file), QString());
    QStringList got;
    QStringList expected;
    if (name.endsWith(QStringLiteral(".pcap"))) {
        got = tshark(file, {QStringLiteral("udp.srcport"), QStringLiteral("udp.payload")});
        for (int i = 0; i < kLines; ++i)
            expected << QString::number(1000 + i % 3) + u'|' + QString::fromLatin1(payloads[i].toHex());
    } else {
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray all = saved.readAll();
        QVERIFY(all.endsWith('\n'));
        // After the time and its space.
        for (const QByteArray& line : all.first(all.size() - 1).split('\n'))
            got << QString::fromUtf8(line.mid(30));
        for (int i = 0; i < kLines; ++i)
            expected << heads[i] + QString::fromLatin1(payloads[i]);
    }
    QCOMPARE(got.size(), expected.size());
    // Compared one at a time so that a failure names the line. The size check before it keeps the
    // index within both lists.
    for (qsizetype i = 0; i < got.size(); ++i)
        QVERIFY2(got[i] == expected[i], qPrintable(QStringLiteral("line %1: %2").arg(i).arg(got[i])));
}

void TestSaveLines::cancelled()
{
    QTemporaryDir folder;
    Window w;
    QVERIFY(w.show());
    // About 23 MB of text, to give the save enough work to be caught under way.
    fill(w, 400'000);
    const qsizetype listed = w.lstOutput->count();
    QSignalSpy finished(&w.form->lineSaver(), &LineSaver::finished);
    QFileDialog* dialog = openDialog(w);
    QVERIFY(dialog != nullptr);
    QVERIFY(chooseInDialog(dialog, folder.filePath(QStringLiteral("big.txt"))));
    // The save is under way until the window hears of its end, which it cannot before the next
    // pass of its event loop. A second Ctrl+S starts none: it shows the save's progress.
    QVERIFY(w.form->lineSaver().saving());
    QTest::keyClick(w.form.get(), Qt::Key_S, Qt::ControlModifier);
    // The first dialog may still exist hidden after being accepted, so either no dialog or an
    // invisible one will do.
    QVERIFY(w.form->findChild<QFileDialog*>(QStringLiteral("saveDialog")) == nullptr
            || !w.form->findChild<QFileDialog*>(QStringLiteral("saveDialog"))->isVisible());
    auto* progress = w.form->findChild<QProgressDialog*>(QStringLiteral("saveProgress"));
    QVERIFY(progress != nullptr);
    QVERIFY(progress->isVisible());
    auto* cancel = progress->findChild<QPushButton*>();
    QVERIFY(cancel != nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(finished.wait(kTimeoutMs) || !finished.isEmpty());
    // Cancelling must report the end once, as a failure.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).toBool(), false);
    // Neither the chosen file nor a temporary one may remain.
    QCOMPARE(filesIn(folder.path()), QStringList());
    QCOMPARE(w.lstOutput->count(), listed);
}

void TestSaveLines::closingCancels()
{
    QTemporaryDir folder;
    // Held by pointer so that the window can be destroyed inside the test while the folder lives
    // on to be inspected.
    auto w = std::make_unique<Window>();
    QVERIFY(w->show());
    fill(*w, 400'000);
    QFileDialog* dialog = openDialog(*w);
    QVERIFY(dialog != nullptr);
    QVERIFY(chooseInDialog(dialog, folder.filePath(QStringLiteral("big.pcap"))));
    QVERIFY(w->form->lineSaver().saving());
    // Shows that there is something to clean up; without it the empty folder at the end could also
    // mean that nothing had been written.
    QCOMPARE(filesIn(folder.path()).size(), 1); // the temporary file
    w->form->close();
    // No event loop runs between here and the check, so closing and destroying the window must
    // have removed the temporary file by the time this returns.
    w.reset();
    QCOMPARE(filesIn(folder.path()), QStringList());
}

void TestSaveLines::symbolicLink()
{
    // A link's target is replaced, as editors do, and the link stays a link.
    QTemporaryDir folder;
    Window w;
    QVERIFY(w.show());
    w.lstOutput->addLine(QStringLiteral("kept"), LineKind::Error);
    const QString target = folder.filePath(QStringLiteral("target.txt"));
    const QString link = folder.filePath(QStringLiteral("link.txt"));
    // The link is relative, so it resolves within its own folder, and its target does not exist
    // yet: the save has to create the file the link points to.
    QVERIFY(QFile::link(QStringLiteral("target.txt"), link));
    QCOMPARE(saveThroughDialog(w, link), QString());
    QVERIFY(QFileInfo(link).isSymLink());
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll().endsWith(" kept\n"));
    // The target and the link, which counts as a file because it leads to one. A third entry would
    // be a leftover.
    QCOMPARE(filesIn(folder.path()).size(), 2);
}

void TestSaveLines::badPaths_data()
{
    QTest::addColumn<QString>("name");
    // The errno whose message the warning must contain. 0 marks the row refused without a system
    // error, where the warning is searched for ".pcap" instead.
    QTest::addColumn<int>("error");
    QTest::newRow("folder that does not exist") << QStringLiteral("missing/lines.txt") << ENOENT;
    QTest::newRow("folder without permission") << QStringLiteral("locked/lines.pcap") << EACCES;
    QTest::newRow("full disk, text") << QStringLiteral("full/lines.txt") << ENOSPC;
    QTest::newRow("full disk, capture") << QStringLiteral("full/lines.pcap") << ENOSPC;
    QTest::newRow("a name that is a folder") << QStringLiteral("folder") << EISDIR;
    QTest::newRow("pcapng") << QStringLiteral("lines.pcapng") << 0;
}

void TestSaveLines::badPaths()
{
    QFETCH(QString, name);
    QFETCH(int, error);
    QTemporaryDir folder;
    // 262,144 bytes, while the payloads of the 20,000 lines alone take 800,000, so neither format
    // fits.
    PrivateTmpfs small(256 * 1024);
    QVERIFY2(small.ok(), qPrintable(small.error()));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("locked")));
    // Readable and searchable but not writable. Root would get past this, which is why
    // WithoutDacOverride is needed below.
    QVERIFY(::chmod(QFile::encodeName(folder.filePath(QStringLiteral("locked"))).constData(), 0555) == 0);
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("folder")));
    // The "full/" rows reach the small file system through this link, so their paths still begin
    // with the test's folder.
    QVERIFY(QFile::link(small.path(), folder.filePath(QStringLiteral("full"))));
    Window w;
    QVERIFY(w.show());
    fill(w, 20'000);
    const qsizetype listed = w.lstOutput->count();

    // Declared after the folder, the file system and the window, so it is destroyed before them
    // and they are cleaned up with the full capabilities restored.
    WithoutDacOverride user;
    QSignalSpy finished(&w.form->lineSaver(), &LineSaver::finished);
    // Through the method the dialog calls: the dialog itself opens a folder typed as the name.
    w.form->lineSaver().saveTo(folder.filePath(name));
    QVERIFY(finished.wait(kTimeoutMs) || !finished.isEmpty());
    QCOMPARE(finished.first().at(0).toBool(), false);
    auto* warning = w.form->findChild<QMessageBox*>(QStringLiteral("saveWarning"));
    QVERIFY(warning != nullptr);
    QVERIFY(warning->isVisible());
    const QString words = error != 0 ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral(".pcap");
    QVERIFY2(warning->text().contains(words), qPrintable(warning->text()));
    QVERIFY2(warning->text().contains(folder.filePath(name)), qPrintable(warning->text()));
    QCOMPARE(w.lstOutput->count(), listed);
    // A failed save leaves nothing behind. The subfolders and the link to the small file system do
    // not count as files here, and the small file system gets a check of its own.
    QCOMPARE(filesIn(folder.path()), QStringList());
    QCOMPARE(filesIn(small.path()), QStringList());
    QCOMPARE(filesIn(folder.filePath(QStringLiteral("folder"))), QStringList());
}

WRENLOW_TEST_MAIN(TestSaveLines)
#include "tst_savelines.moc"
