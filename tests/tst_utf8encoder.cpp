// SPDX-License-Identifier: MIT
#include "DatagramSizes.h"
#include "Utf8Encoder.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;
using wrenlow::kMaxPayloadIPv4;
using wrenlow::Utf8Encoder;

namespace {

// Bytes after the room encode() has, which it must leave alone.
constexpr qsizetype kGuard = 32;
// No text in these tests contains this character, and the bytes of longer sequences are all 80 or
// above, so an encoded byte written past the room cannot pass for an untouched one.
constexpr char kUntouched = '\x5A';

// The encoder's answer for `text`: its bytes, or a null array for -1. Fails the test when it
// wrote past its room or returned a length that does not fit it.
QByteArray encoded(QStringView text, bool& ok)
{
    // encode() is given a pointer and no size, so room() is the only limit it can be held to. The
    // guard also keeps the buffer from being empty when the room is 0.
    const auto room = static_cast<qsizetype>(Utf8Encoder::room(text.size()));
    std::vector<char> out(static_cast<std::size_t>(room + kGuard), kUntouched);
    const std::int64_t length = Utf8Encoder::encode(text, out.data());
    // -1 is the one negative answer allowed, and the room itself is the greatest length. `ok` says
    // nothing about whether the bytes are right; the callers compare those.
    ok = length >= -1 && length <= room
        && std::all_of(out.begin() + room, out.end(), [](char c) { return c == kUntouched; });
    // A length of 0 gives an array that is empty but not null, which keeps the answer for an empty
    // text apart from a refusal.
    return length < 0 ? QByteArray() : QByteArray(out.data(), static_cast<qsizetype>(length));
}

// Steps over a high surrogate together with the low one after it; any surrogate met otherwise is
// unpaired. In D800 D800 DC00 the first unit is followed by another high, so the answer is true
// although the last two form a pair.
bool unpaired(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
            ++i;
        else if (QChar::isSurrogate(unit))
            return true;
    }
    return false;
}

QString shown(QStringView text)
{
    // Units in hex and not the text itself, since an unpaired surrogate has no character to print.
    // An "a" shows as 0061.
    QString units;
    for (qsizetype i = 0; i < std::min<qsizetype>(text.size(), 24); ++i)
        units += u"%1 "_s.arg(text[i].unicode(), 4, 16, QChar(u'0'));
    return units + (text.size() > 24 ? u"…"_s : QString());
}

// Where a case lands decides which of the encoder's paths reads it: blocks of 16 units, of 8,
// the step for the last few, and the seams between them.
constexpr int kOffsets[] = {0, 1, 2, 6, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33, 40, 47, 63, 64};
constexpr int kPaddings[] = {0, 1, 2, 7, 8, 9, 17, 40};

} // namespace

// Well-formed text is compared with QString::toUtf8(). That function does not report unpaired
// surrogates, so for those the tests look for the null array from encoded() instead.
class tst_Utf8Encoder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void encodesLikeQt_data();
    void encodesLikeQt();
    void refusesUnpairedSurrogates_data();
    void refusesUnpairedSurrogates();
    void staysWithinItsRoom_data();
    void staysWithinItsRoom();
    void encodesRandomTextLikeQt_data();
    void encodesRandomTextLikeQt();
};

void tst_Utf8Encoder::encodesLikeQt_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QString();
    QTest::newRow("ASCII") << u"192.0.2.10[1001]>>ok"_s;
    // The literal carries its length, so the NUL does not end it and all 7 units arrive.
    QTest::newRow("NUL and controls") << QString(u"a\0\x01\x1f\x7f\r\n"_s);
    QTest::newRow("two bytes, smallest and largest") << u"\u0080\u07FF"_s;
    QTest::newRow("three bytes, smallest and largest") << u"\u0800\uFFFF"_s;
    QTest::newRow("around the surrogates") << u"\uD7FF\uE000"_s;
    QTest::newRow("byte order mark") << u"\uFEFFtext"_s;
    QTest::newRow("replacement characters") << u"\uFFFD\uFFFD\uFFFD"_s;
    QTest::newRow("smallest pair") << u"\U00010000"_s;
    QTest::newRow("largest pair") << u"\U0010FFFF"_s;
    QTest::newRow("pairs back to back") << u"\U0001F600\U0001F468\U0010FFFF\U00010000"_s;
    // Lengths of 1, 2, 3 and 4 bytes, twice over: 10 units become 20 bytes.
    QTest::newRow("every length in turn") << u"a\u00E9\u20AC\U0001F600b\u07FF\u0800\U00010000"_s;
}

void tst_Utf8Encoder::encodesLikeQt()
{
    QFETCH(QString, text);

    for (const int offset : kOffsets) {
        for (const int padding : kPaddings) {
            // An offset of 15 puts the two halves of a leading pair at units 15 and 16, on either
            // side of a seam between blocks of 16. The é after the case keeps what follows from
            // being plain ASCII.
            const QString placed = QString(offset, u'a') + text + QString(padding, u'\u00E9');
            bool ok = false;
            const QByteArray bytes = encoded(placed, ok);
            QVERIFY2(ok, qPrintable(u"wrote past its room: %1"_s.arg(shown(placed))));
            // The null check is needed for the empty text: a null array equals an empty one, so a
            // refusal would otherwise pass.
            QVERIFY2(!bytes.isNull() && bytes == placed.toUtf8(),
                     qPrintable(u"after %1 units, before %2: %3"_s.arg(offset).arg(padding).arg(shown(placed))));
        }
    }
}

void tst_Utf8Encoder::refusesUnpairedSurrogates_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("high alone") << QString(QChar(0xD800));
    QTest::newRow("low alone") << QString(QChar(0xDFFF));
    QTest::newRow("high before ASCII") << QChar(0xDBFF) + u"x"_s;
    QTest::newRow("low after ASCII") << u"x"_s + QChar(0xDC00);
    QTest::newRow("reversed pair") << QString(QChar(0xDC00)) + QChar(0xD800);
    // Only the first unit is unpaired; the other two form a proper pair, which must not make up
    // for it.
    QTest::newRow("two highs, then a low") << QString(QChar(0xD800)) + QChar(0xD800) + QChar(0xDC00);
    QTest::newRow("a pair, then a low") << u"\U0001F600"_s + QChar(0xDC00);
    QTest::newRow("high before a three-byte character") << QChar(0xD800) + u"\u20AC"_s;
}

void tst_Utf8Encoder::refusesUnpairedSurrogates()
{
    QFETCH(QString, text);

    for (const int offset : kOffsets) {
        for (const int padding : kPaddings) {
            // ASCII on both sides cannot complete a surrogate, so the text stays ill-formed at
            // every offset and the whole of it must be refused.
            const QString placed = QString(offset, u'a') + text + QString(padding, u'z');
            bool ok = false;
            const QByteArray bytes = encoded(placed, ok);
            QVERIFY2(ok, qPrintable(u"wrote past its room: %1"_s.arg(shown(placed))));
            QVERIFY2(
                bytes.isNull(),
                qPrintable(u"after %1 units, before %2, encoded: %3"_s.arg(offset).arg(padding).arg(shown(placed))));
        }
    }
}

void tst_Utf8Encoder::staysWithinItsRoom_data()
{
    QTest::addColumn<QString>("fill");
    QTest::addColumn<bool>("pairEverywhere");

    // Three bytes a unit is the most there is; a pair split between two blocks adds one.
    QTest::newRow("three-byte characters") << u"\u20AC"_s << false;
    QTest::newRow("three-byte characters and one pair") << u"\u20AC"_s << true;
    QTest::newRow("replacement characters and one pair") << u"\uFFFD"_s << true;
    QTest::newRow("two-byte characters and one pair") << u"\u00E9"_s << true;
    QTest::newRow("ASCII and one pair") << u"x"_s << true;
}

void tst_Utf8Encoder::staysWithinItsRoom()
{
    QFETCH(QString, fill);
    QFETCH(bool, pairEverywhere);

    for (qsizetype size = 0; size <= 100; ++size) {
        // A pair needs two units, so sizes 0 and 1 have no round when pairs are asked for; sizes 2
        // to 100 give 4950 texts. Without a pair there is one round for each size.
        for (qsizetype pairAt = 0; pairAt < (pairEverywhere ? size - 1 : 1); ++pairAt) {
            QString text = fill.repeated(size);
            // Two units replace two, so the text keeps its size, and its room with it, wherever
            // the pair stands.
            if (pairEverywhere)
                text.replace(pairAt, 2, u"\U0001F600"_s);
            bool ok = false;
            const QByteArray bytes = encoded(text, ok);
            QVERIFY2(ok, qPrintable(u"%1 units, pair at %2, wrote past its room"_s.arg(size).arg(pairAt)));
            QCOMPARE(bytes, text.toUtf8());
        }
    }
}

void tst_Utf8Encoder::encodesRandomTextLikeQt_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("longest");
    // About one piece in this many is a surrogate picked at random; 0 means none.
    QTest::addColumn<int>("unpairedOneIn");

    QTest::newRow("short texts") << 20000 << 60 << 0;
    QTest::newRow("long texts") << 500 << 3000 << 0;
    QTest::newRow("texts with rare unpaired surrogates") << 10000 << 200 << 150;
    QTest::newRow("largest datagrams") << 20 << int(kMaxPayloadIPv4) << 0;
}

void tst_Utf8Encoder::encodesRandomTextLikeQt()
{
    QFETCH(int, count);
    QFETCH(int, longest);
    QFETCH(int, unpairedOneIn);

    // These 11 units belong to picks 0 to 10 below, so a new entry means moving the limits there.
    // None of them is a surrogate.
    static const char16_t kUnits[] = {u'a', 0x00, 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x20AC, 0xFEFF, 0xFFFD, 0xFFFF};
    QRandomGenerator random(static_cast<quint32>(count + longest));
    for (int i = 0; i < count; ++i) {
        const qsizetype size = i < 8 ? longest - i : random.bounded(longest + 1);
        QString text;
        text.reserve(size + 1);
        // The text may end up longer than `size`: from 59 of 60 units a run of 39 leads to 98. It
        // is not cut back, as a cut could split a pair and leave an unpaired surrogate in a row
        // meant to have none.
        while (text.size() < size) {
            const int pick = random.bounded(16);
            if (unpairedOneIn > 0 && random.bounded(unpairedOneIn) == 0) {
                // D800 to DFFF, either half. Two of these in a row can happen to form a pair, so
                // unpaired() judges the finished text and no flag is set here.
                text += QChar(char16_t(0xD800 + random.bounded(0x800)));
            } else if (pick < 11) {
                text += QChar(kUnits[pick]);
            } else if (pick < 14) {
                // Reaches from U+10000 to U+10FFFF, all the code points that take a pair.
                const char32_t codePoint = 0x10000 + random.bounded(0x100000);
                text += QChar(QChar::highSurrogate(codePoint));
                text += QChar(QChar::lowSurrogate(codePoint));
            } else {
                // Runs of 0 to 39 ASCII units, so that whole blocks without a longer character
                // come up as well.
                text += QString(random.bounded(40), u'x');
            }
        }
        bool ok = false;
        const QByteArray bytes = encoded(text, ok);
        QVERIFY2(ok, qPrintable(u"text %1 wrote past its room: %2"_s.arg(i).arg(shown(text))));
        const bool refused = bytes.isNull();
        // Fails both ways: when a well-formed text is refused and when an ill-formed one is
        // encoded. The bytes are compared only for texts that were encoded.
        if (refused != unpaired(text) || (!refused && bytes != text.toUtf8()))
            QFAIL(qPrintable(u"text %1 of %2 units: %3"_s.arg(i).arg(text.size()).arg(shown(text))));
    }
}

QTEST_GUILESS_MAIN(tst_Utf8Encoder)
#include "tst_utf8encoder.moc"
