// SPDX-License-Identifier: MIT
#include "DatagramSizes.h"
#include "ReferenceUtf8.h"
#include "Utf8Decoder.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <iterator>

using namespace Qt::StringLiterals;
using wrenlow::kMaxPayloadIPv4;
using wrenlow::Utf8Decoder;

namespace {

// Hands the caller's `error` on, so that trouble in the reference shows as a failure of its own:
// each test checks that it stayed empty.
QString icuDecoded(QByteArrayView bytes, QString& error)
{
    return wrenlow::test::referenceDecoded(bytes, &error);
}

// One U+FFFD stands for each ill-formed piece, so replaced(3) as an expected text says that the
// bytes must fall into exactly three pieces, with none merged and none dropped.
QString replaced(int count)
{
    return QString(count, QChar(QChar::ReplacementCharacter));
}

QString shown(QByteArrayView bytes)
{
    // min() keeps first() within shorter arrays, as it may not be asked for more bytes than there
    // are. Its type is spelt out because size() and the literal 48 can be of different integer
    // types, which min() would not deduce. The mark after the hex tells a cut dump from a whole
    // one.
    return QString::fromLatin1(bytes.first(std::min<qsizetype>(bytes.size(), 48)).toByteArray().toHex(' '))
        + (bytes.size() > 48 ? u" …"_s : QString());
}

// Both ways over whole buffers: decode() takes the blocks of 32 wherever the processor has AVX2,
// and a machine without it reads everything by the blocks of 16.
struct Path {
    const char* name;
    QString (*decode)(QByteArrayView);
};
// The cast names the form of decode() that returns its text. The form that writes into a string it
// is given is called directly in decodesLikeTheStandard().
const Path kPaths[] = {{"as this machine decodes", static_cast<QString (*)(QByteArrayView)>(&Utf8Decoder::decode)},
                       {"without AVX2", &Utf8Decoder::decodeWithoutAvx2}};

// Where a case lands decides which of the decoder's paths reads it: the step for the last few
// bytes, the blocks of 16, the blocks of 32, and the seams between them.
constexpr int kOffsets[] = {0, 1, 2, 3, 13, 14, 15, 16, 17, 18, 29, 30, 31, 32, 33, 47, 61, 62, 63, 64, 65, 95, 127};
// How many bytes follow the case. 0 leaves it at the very end of the input, where a cut sequence
// meets the end and not another byte.
constexpr int kPaddings[] = {0, 1, 2, 3, 5, 16, 40, 100};

// The test table carries these as int, and their values go into the random seed, so reordering
// them changes which inputs each row generates.
enum class Kind { Bytes, ValidPieces, BrokenPieces, Continuations, MostlyAscii };

// Random bytes of one kind, where the kinds are chosen to reach every rule.
QByteArray randomBytes(QRandomGenerator& random, Kind kind, qsizetype size)
{
    // Mostly the first and last code points of each length and those next to the surrogates.
    // U+FFFD (EF BF BD) must stay out: decodesRandomBytesLikeIcu() takes an output that holds it
    // as a sign of broken input and allows none for this table. A piece with a NUL in it would be
    // cut there, because a view of a literal ends at the first NUL.
    static const QByteArrayView valid[] = {"a",
                                           "\x7f",
                                           "\xc2\x80",
                                           "\xdf\xbf",
                                           "\xe0\xa0\x80",
                                           "\xed\x9f\xbf",
                                           "\xee\x80\x80",
                                           "\xef\xbf\xbf",
                                           "\xef\xbb\xbf",
                                           "\xf0\x90\x80\x80",
                                           "\xf3\xbf\xbf\xbf",
                                           "\xf4\x8f\xbf\xbf",
                                           "\xc3\xa9",
                                           "\xe2\x82\xac"};
    // Broken on their own, but not always once joined: F0 9F 98 followed by the piece 80 is a
    // whole U+1F600. What a mixture should decode to is therefore left to the reference and not
    // worked out from the pieces.
    static const QByteArrayView broken[] = {"\x80",
                                            "\xbf",
                                            "\xc0\xaf",
                                            "\xc1\xbf",
                                            "\xe0\x9f\xbf",
                                            "\xed\xa0\x80",
                                            "\xf0\x8f\xbf\xbf",
                                            "\xf4\x90\x80\x80",
                                            "\xf5\x80\x80\x80",
                                            "\xfe",
                                            "\xff",
                                            "\xe2\x82",
                                            "\xf0\x9f\x98",
                                            "\xf0\x9f",
                                            "\xc2",
                                            "\xf8\x88\x80\x80\x80"};
    QByteArray bytes;
    // The last piece starts before `size` and is at most five bytes long, so the loop overshoots
    // by four at most and the slack spares a reallocation.
    bytes.reserve(size + 8);
    while (bytes.size() < size) {
        switch (kind) {
        case Kind::Bytes:
            bytes.append(static_cast<char>(random.bounded(256)));
            break;
        case Kind::ValidPieces: {
            // Never cut: these inputs stay well formed to the end.
            const QByteArrayView next = valid[random.bounded(int(std::size(valid)))];
            // A piece that does not fit gives way to a single "a". With 8 of 10 bytes filled, a
            // three-byte piece would end at 11, so "a" makes it 9 and the loop goes on until it
            // lands on 10 exactly.
            bytes.append(bytes.size() + next.size() <= size ? next : QByteArrayView("a"));
            break;
        }
        case Kind::BrokenPieces:
            // Even odds of a valid or a broken piece, so the decoder often has to find its place
            // again right after an error.
            if (random.bounded(2) == 0)
                bytes.append(valid[random.bounded(int(std::size(valid)))]);
            else
                bytes.append(broken[random.bounded(int(std::size(broken)))]);
            break;
        // One byte in four is C0 to FF, which takes in C0, C1 and F5 to FF, bytes that no
        // well-formed text contains; the others are 80 to BF.
        case Kind::Continuations:
            // Lead bytes, continuations and little else: every sequence is nearly right.
            bytes.append(
                static_cast<char>(random.bounded(4) == 0 ? 0xC0 + random.bounded(64) : 0x80 + random.bounded(64)));
            break;
        // About one byte in forty is 80 to FF, the others are 20 to 7E. The runs of ASCII average
        // 39 bytes, long enough to fill whole blocks before a high byte interrupts one.
        case Kind::MostlyAscii:
            bytes.append(
                static_cast<char>(random.bounded(40) == 0 ? 0x80 + random.bounded(128) : 0x20 + random.bounded(95)));
            break;
        }
    }
    // Only BrokenPieces can be over length here. The cut may fall inside a sequence, which gives
    // inputs that end in the middle of one.
    bytes.truncate(size);
    return bytes;
}

} // namespace

class tst_Utf8Decoder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs the function ending in _data first, then the test of the same name once for
    // each row, so the two names must stay in step.
    void decodesLikeTheStandard_data();
    void decodesLikeTheStandard();
    void decodesRandomBytesLikeIcu_data();
    void decodesRandomBytesLikeIcu();
};

void tst_Utf8Decoder::decodesLikeTheStandard_data()
{
    // QFETCH looks a column up by this name and expects this type; a change here must be made in
    // the test function too.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    // Qt compares a null and an empty string as equal, so this row accepts either from the
    // decoder.
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("ASCII") << "192.0.2.10[1001]>>ok"_ba << u"192.0.2.10[1001]>>ok"_s;
    // The length is given because the constructor would otherwise stop at the NUL: a, 00, 01, 1F,
    // 7F, CR and LF make 7.
    QTest::newRow("NUL and controls") << QByteArray("a\0\x01\x1f\x7f\r\n", 7) << QString(u"a\0\x01\x1f\x7f\r\n"_s);
    QTest::newRow("leading byte order mark kept") << "\xef\xbb\xbfok"_ba << u"\uFEFFok"_s;
    QTest::newRow("byte order mark twice") << "\xef\xbb\xbf\xef\xbb\xbf"_ba << u"\uFEFF\uFEFF"_s;
    // EF BB is a proper start of a three-byte sequence, so the two bytes give one U+FFFD together,
    // and the "o" that ended it is kept.
    QTest::newRow("byte order mark cut") << "\xef\xbbok"_ba << replaced(1) + u"ok"_s;
    QTest::newRow("smallest and largest of two bytes") << "\xc2\x80\xdf\xbf"_ba << u"\u0080\u07FF"_s;
    QTest::newRow("smallest and largest of three bytes") << "\xe0\xa0\x80\xef\xbf\xbf"_ba << u"\u0800\uFFFF"_s;
    QTest::newRow("around the surrogates") << "\xed\x9f\xbf\xee\x80\x80"_ba << u"\uD7FF\uE000"_s;
    QTest::newRow("smallest of four bytes") << "\xf0\x90\x80\x80"_ba << u"\U00010000"_s;
    QTest::newRow("largest code point") << "\xf4\x8f\xbf\xbf"_ba << u"\U0010FFFF"_s;
    QTest::newRow("emoji") << "\xf0\x9f\x98\x80"_ba << u"\U0001F600"_s;
    QTest::newRow("replacement character itself") << "\xef\xbf\xbd"_ba << u"\uFFFD"_s;
    QTest::newRow("pairs back to back") << "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\xf0\x90\x80\x80"_ba
                                        << u"\U0001F600\U0010FFFF\U00010000"_s;

    // The standard's own example of maximal subparts (Unicode chapter 3, table 3-8).
    QTest::newRow("the standard's example")
        << "\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64"_ba
        << u"a"_s + replaced(3) + u"b"_s + replaced(1) + u"c"_s + replaced(2) + u"d"_s;

    // Truncated: one U+FFFD for the whole start of a sequence, wherever it is cut.
    QTest::newRow("three bytes cut after two") << "\xe2\x82"_ba << replaced(1);
    // The A is written \x41 because a hex escape takes in every hex digit after it: \x82A would be
    // read as one number.
    QTest::newRow("three bytes cut after two, then ASCII") << "\xe2\x82\x41"_ba << replaced(1) + u"A"_s;
    QTest::newRow("four bytes cut after three") << "\xf0\x9f\x98"_ba << replaced(1);
    QTest::newRow("four bytes cut after three, then ASCII") << "\xf0\x9f\x98z"_ba << replaced(1) + u"z"_s;
    QTest::newRow("four bytes cut after two") << "ok\xf0\x9f"_ba << u"ok"_s + replaced(1);
    QTest::newRow("two-byte lead alone") << "\xc3z"_ba << replaced(1) + u"z"_s;
    QTest::newRow("two-byte lead at the end") << "ok\xc3"_ba << u"ok"_s + replaced(1);
    QTest::newRow("four-byte start, then a new sequence") << "\xf0\x9f\xc3\xa9"_ba << replaced(1) + u"\u00E9"_s;
    // Splits into E1 80, E2, F0 91 92 and F1 BF: each start is ended by the next lead, and the
    // last one by the A.
    QTest::newRow("cut sequences in a row") << "\xe1\x80\xe2\xf0\x91\x92\xf1\xbf\x41"_ba << replaced(4) + u"A"_s;
    QTest::newRow("lead bytes in a row") << "\xc3\xe2\xf0\xf4"_ba << replaced(4);

    // Overlong forms: the lead starts no sequence that could be well formed, so each byte is one.
    QTest::newRow("overlong slash") << "\xc0\xaf"_ba << replaced(2);
    QTest::newRow("overlong C1") << "\xc1\xbf"_ba << replaced(2);
    QTest::newRow("overlong NUL") << "\xc0\x80"_ba << replaced(2);
    // After E0 only A0 to BF may follow. 9F is out of that range, so E0 stands alone, and 9F and
    // BF are left as stray bytes: three in all.
    QTest::newRow("overlong three bytes") << "\xe0\x9f\xbf"_ba << replaced(3);
    QTest::newRow("overlong three bytes, cut") << "\xe0\x80"_ba << replaced(2);
    QTest::newRow("overlong four bytes") << "\xf0\x8f\xbf\xbf"_ba << replaced(4);

    // Encoded surrogates and code points past U+10FFFF are never well formed either.
    QTest::newRow("encoded high surrogate") << "\xed\xa0\x80"_ba << replaced(3);
    QTest::newRow("encoded low surrogate") << "\xed\xbf\xbf"_ba << replaced(3);
    QTest::newRow("encoded surrogate pair") << "\xed\xa0\xbd\xed\xb8\x80"_ba << replaced(6);
    // F4 takes 80 to 8F as its second byte; 90 would lead past U+10FFFF.
    QTest::newRow("past U+10FFFF") << "\xf4\x90\x80\x80"_ba << replaced(4);
    QTest::newRow("lead F5") << "\xf5\x80\x80\x80"_ba << replaced(4);
    QTest::newRow("five-byte form") << "\xf8\x88\x80\x80\x80"_ba << replaced(5);
    QTest::newRow("six-byte form") << "\xfc\x84\x80\x80\x80\x80"_ba << replaced(6);
    QTest::newRow("FE and FF") << "\xfe\xff"_ba << replaced(2);

    // Stray continuation bytes: each is one U+FFFD of its own.
    QTest::newRow("stray continuation") << "a\x80z"_ba << u"a"_s + replaced(1) + u"z"_s;
    QTest::newRow("continuations only") << "\x80\xbf\x80"_ba << replaced(3);
    QTest::newRow("continuation after a whole sequence") << "\xc3\xa9\x80"_ba << u"\u00E9"_s + replaced(1);
    QTest::newRow("valid after invalid") << "\xff\xc3\xa9\x80\xe2\x82\xac"_ba
                                         << replaced(1) + u"\u00E9"_s + replaced(1) + u"\u20AC"_s;
}

void tst_Utf8Decoder::decodesLikeTheStandard()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);

    QString icuError;
    QCOMPARE(Utf8Decoder::decode(bytes), text);
    QCOMPARE(Utf8Decoder::decodeWithoutAvx2(bytes), text);
    // Into a string that held a longer text, and into one shared with a copy, which must keep
    // what it held.
    QString reused(200, u'x');
    Utf8Decoder::decode(bytes, reused);
    QCOMPARE(reused, text);
    QString shared = u"held before"_s;
    const QString copy = shared;
    Utf8Decoder::decode(bytes, shared);
    QCOMPARE(shared, text);
    QCOMPARE(copy, u"held before"_s);
    // Holds the table and the reference against each other, because the placed inputs below take
    // their expected text from the reference.
    QCOMPARE(icuDecoded(bytes, icuError), text);
    QVERIFY2(icuError.isEmpty(), qPrintable(icuError));

    // 23 offsets, 8 paddings, 2 fills and 2 paths make 736 decodes for each row of the table.
    for (const int offset : kOffsets) {
        for (const int padding : kPaddings) {
            // The same bytes with ASCII before and after, and with continuation bytes after,
            // which must not be pulled into the case's last sequence.
            const QByteArray before(offset, 'a');
            for (const QByteArray& after : {QByteArray(padding, 'z'), QByteArray(padding, '\x80')}) {
                const QByteArray placed = before + bytes + after;
                // The table's text is not enough here, since continuation bytes can complete a cut
                // case: E2 82 followed by 80 is U+2080 and no longer U+FFFD.
                const QString expected = icuDecoded(placed, icuError);
                QVERIFY2(icuError.isEmpty(), qPrintable(icuError));
                for (const Path& path : kPaths) {
                    const QString got = path.decode(placed);
                    QVERIFY2(got == expected,
                             qPrintable(u"%1, after %2 bytes, before %3: %4"_s.arg(QLatin1StringView(path.name))
                                            .arg(offset)
                                            .arg(padding)
                                            .arg(shown(placed))));
                    // With ASCII after it the case keeps its own meaning, so the answer can also
                    // be put together from the table without the reference: C3 A9 after 3 bytes
                    // and before 2 must give "aaaézz".
                    if (after.startsWith('z'))
                        QCOMPARE(got, QString(offset, u'a') + text + QString(padding, u'z'));
                }
            }
        }
    }
}

void tst_Utf8Decoder::decodesRandomBytesLikeIcu_data()
{
    // `count` is the number of inputs, `longest` their greatest size in bytes. Rows of long inputs
    // have fewer of them to keep the run short.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("longest");

    QTest::newRow("any bytes, short") << int(Kind::Bytes) << 20000 << 80;
    QTest::newRow("any bytes, long") << int(Kind::Bytes) << 300 << 4000;
    QTest::newRow("valid sequences") << int(Kind::ValidPieces) << 5000 << 600;
    QTest::newRow("valid and broken sequences") << int(Kind::BrokenPieces) << 10000 << 600;
    QTest::newRow("leads and continuations") << int(Kind::Continuations) << 10000 << 300;
    QTest::newRow("ASCII with stray high bytes") << int(Kind::MostlyAscii) << 5000 << 600;
    QTest::newRow("largest datagrams") << int(Kind::BrokenPieces) << 20 << int(kMaxPayloadIPv4);
}

void tst_Utf8Decoder::decodesRandomBytesLikeIcu()
{
    QFETCH(int, kind);
    QFETCH(int, count);
    QFETCH(int, longest);

    // The seed depends on the row alone, so a failing "input %2" comes up again in the next run.
    // Rows with the same count still differ by kind: 310002 and 310003 for the two with 10000.
    QRandomGenerator random(static_cast<quint32>(count) * 31u + static_cast<quint32>(kind));
    int differentFromValid = 0;
    for (int i = 0; i < count; ++i) {
        // The first eight inputs take the greatest lengths in turn, 80 down to 73 for a `longest`
        // of 80, so these are reached whatever the generator gives. The rest run from 0 to
        // `longest`, as bounded() leaves out its upper limit. `longest` must be at least 7 to keep
        // the sizes from going negative.
        const qsizetype size = i < 8 ? longest - i : random.bounded(longest + 1);
        const QByteArray bytes = randomBytes(random, static_cast<Kind>(kind), size);
        QString icuError;
        const QString expected = icuDecoded(bytes, icuError);
        QVERIFY2(icuError.isEmpty(), qPrintable(icuError));
        for (const Path& path : kPaths)
            if (path.decode(bytes) != expected)
                QFAIL(qPrintable(u"%1, input %2 of %3 bytes: %4"_s.arg(QLatin1StringView(path.name))
                                     .arg(i)
                                     .arg(bytes.size())
                                     .arg(shown(bytes))));
        // Counts inputs, not errors. The check after the loop wants more than a twentieth of them:
        // over 1000 of 20000, and at least 2 of the 20 largest.
        differentFromValid += expected.contains(QChar(QChar::ReplacementCharacter)) ? 1 : 0;
    }
    // The inputs of every kind but the well-formed one must reach the rules for broken bytes.
    if (static_cast<Kind>(kind) == Kind::ValidPieces)
        QCOMPARE(differentFromValid, 0);
    else
        QVERIFY2(differentFromValid > count / 20, qPrintable(u"only %1 inputs were broken"_s.arg(differentFromValid)));
}

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(tst_Utf8Decoder)
#include "tst_utf8decoder.moc"
