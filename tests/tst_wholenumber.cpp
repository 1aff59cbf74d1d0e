// SPDX-License-Identifier: MIT
// Port texts to whole numbers and back: what counts as a number, what fits, and how a
// failure quotes the text it refused.
#include "Failure.h"
#include "Markers.h"
#include "WholeNumber.h"

#include <QTest>

#include <cerrno>
#include <cstdint>
#include <limits>

using wrenlow::Failure;
using wrenlow::WholeNumber;

using namespace Qt::StringLiterals;

namespace {

// Drives WholeNumber through tables of texts and numbers and checks both the converted values and
// the Failure thrown for a refused text. A table slot streams its rows column by column, and the
// slot it serves fetches them by name, converts, and compares either the result or the caught
// Failure with the row. The slots share no state, so a row or slot can run alone. The zero below
// marks a row that must convert, which works because EINVAL and ERANGE are never zero.
constexpr std::int32_t kNone = 0;

} // namespace

// QtTest finds the private slots through the meta-object and runs each as a test. A slot ending in
// _data is not a test itself: it runs first, and its partner is then called once per row, so the
// two names must stay in step.
class TestWholeNumber : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fromText_data();
    void fromText();
    void description_data();
    void description();
    void namesTheBox_data();
    void namesTheBox();
    void toText_data();
    void toText();
};

void TestWholeNumber::fromText_data()
{
    // Each row must stream its values in this column order and with exactly these types, and
    // QFETCH must name the same types; a mismatch stops the run instead of converting.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("value");

    const QString manyDigits(100000, u'9');
    const QString manyZeros(100000, u'0');

    QTest::newRow("zero") << QStringLiteral("0") << kNone << 0;
    QTest::newRow("port") << QStringLiteral("1001") << kNone << 1001;
    QTest::newRow("leading zeros") << QStringLiteral("01001") << kNone << 1001;
    // Length alone must not decide what fits: these 100004 characters are still 1001.
    QTest::newRow("a hundred thousand leading zeros") << manyZeros + QStringLiteral("1001") << kNone << 1001;
    QTest::newRow("plus sign") << QStringLiteral("+1001") << kNone << 1001;
    QTest::newRow("minus sign") << QStringLiteral("-1001") << kNone << -1001;
    QTest::newRow("minus zero") << QStringLiteral("-0") << kNone << 0;
    QTest::newRow("largest") << QStringLiteral("2147483647") << kNone << std::numeric_limits<int>::max();
    // The magnitude 2147483648 is one more than the largest int, so building the positive value in
    // 32 bits and negating it afterwards would overflow.
    QTest::newRow("smallest") << QStringLiteral("-2147483648") << kNone << std::numeric_limits<int>::min();
    QTest::newRow("smallest with leading zeros")
        << QStringLiteral("-0002147483648") << kNone << std::numeric_limits<int>::min();
    QTest::newRow("spaces around") << QStringLiteral("  1001  ") << kNone << 1001;
    QTest::newRow("tabs around") << QStringLiteral("\t1001\t") << kNone << 1001;
    QTest::newRow("blanks before the sign") << QStringLiteral(" \t-7") << kNone << -7;

    // From here on the value column is only a filler, since fromText() compares nothing but the
    // failure number once a Failure is caught.
    QTest::newRow("empty") << QString() << EINVAL << 0;
    QTest::newRow("spaces only") << QStringLiteral("   ") << EINVAL << 0;
    QTest::newRow("tab only") << QStringLiteral("\t") << EINVAL << 0;
    QTest::newRow("plus alone") << QStringLiteral("+") << EINVAL << 0;
    QTest::newRow("minus alone") << QStringLiteral(" - ") << EINVAL << 0;
    QTest::newRow("blank between sign and digits") << QStringLiteral("- 5") << EINVAL << 0;
    QTest::newRow("blank inside the digits") << QStringLiteral("10 01") << EINVAL << 0;
    QTest::newRow("two signs") << QStringLiteral("--5") << EINVAL << 0;
    QTest::newRow("plus then minus") << QStringLiteral("+-5") << EINVAL << 0;
    QTest::newRow("sign after the digits") << QStringLiteral("5-") << EINVAL << 0;
    QTest::newRow("letters") << QStringLiteral("abc") << EINVAL << 0;
    QTest::newRow("trailing letter") << QStringLiteral("12a") << EINVAL << 0;
    QTest::newRow("fraction") << QStringLiteral("1.5") << EINVAL << 0;
    QTest::newRow("trailing point") << QStringLiteral("1001.") << EINVAL << 0;
    QTest::newRow("zero fraction") << QStringLiteral("1001.0") << EINVAL << 0;
    QTest::newRow("thousands separator") << QStringLiteral("1,001") << EINVAL << 0;
    QTest::newRow("underscore separator") << QStringLiteral("1_001") << EINVAL << 0;
    QTest::newRow("hexadecimal") << QStringLiteral("0x10") << EINVAL << 0;
    QTest::newRow("exponent") << QStringLiteral("1e3") << EINVAL << 0;
    // QChar::isDigit accepts these and the full-width digits, so a check built on it would let
    // them through; only '0' to '9' count.
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("\u0661\u0660\u0660\u0661") << EINVAL << 0;
    QTest::newRow("full-width digits") << QStringLiteral("\uff11\uff10\uff10\uff11") << EINVAL << 0;
    QTest::newRow("superscript digit") << QStringLiteral("\u00b9") << EINVAL << 0;
    QTest::newRow("minus sign character") << QStringLiteral("\u22125") << EINVAL << 0;
    // QString::trimmed would strip the no-break space, and the line break and carriage return of
    // the next rows too. Only spaces and tabs may surround a number.
    QTest::newRow("no-break space around") << QStringLiteral("\u00a01001\u00a0") << EINVAL << 0;
    QTest::newRow("line break after") << QStringLiteral("1001\n") << EINVAL << 0;
    QTest::newRow("carriage return before") << QStringLiteral("\r1001") << EINVAL << 0;
    // The length is passed because the text would otherwise end at the NUL: 1, 0, NUL, 0, 1 make
    // five units.
    QTest::newRow("embedded NUL") << QString::fromUtf16(u"10\u000001", 5) << EINVAL << 0;
    // Being no number outranks being too big: the text has to be read to its end even after the
    // digits have gone out of range.
    QTest::newRow("huge digits then a letter") << manyDigits + u'x' << EINVAL << 0;

    QTest::newRow("one above the largest") << QStringLiteral("2147483648") << ERANGE << 0;
    QTest::newRow("one below the smallest") << QStringLiteral("-2147483649") << ERANGE << 0;
    QTest::newRow("largest unsigned") << QStringLiteral("4294967295") << ERANGE << 0;
    // This is 2^32 + 1001, so arithmetic that wraps at 32 bits would return a believable 1001. The
    // next row is 2^64 + 1001 and catches the same at 64 bits.
    QTest::newRow("wraps to a port in 32 bits") << QStringLiteral("4294968297") << ERANGE << 0;
    QTest::newRow("wraps to a port in 64 bits") << QStringLiteral("18446744073709552617") << ERANGE << 0;
    QTest::newRow("a hundred thousand digits") << manyDigits << ERANGE << 0;
    QTest::newRow("a hundred thousand digits, negative") << u'-' + manyDigits << ERANGE << 0;
}

void TestWholeNumber::fromText()
{
    QFETCH(QString, text);
    QFETCH(int, failure);
    QFETCH(int, value);

    try {
        const std::int32_t got = WholeNumber::fromText(text);
        // Reached only when nothing was thrown, so a row that expects a failure reports here the
        // number it wrongly got.
        QVERIFY2(failure == kNone, qPrintable(QStringLiteral("converted to %1").arg(got)));
        QCOMPARE(got, value);
    } catch (const Failure& f) {
        // A refused text that should have converted fails with the Failure's own words as the
        // message.
        QVERIFY2(failure != kNone, qPrintable(f.description()));
        QCOMPARE(f.number(), failure);
    }
}

void TestWholeNumber::description_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("description");

    // Both lengths follow kQuoteLimit: the first fills a quote exactly, the second leaves room for
    // one more UTF-16 unit.
    const QString sixty(wrenlow::kQuoteLimit, u'x');
    const QString fiftyNine(wrenlow::kQuoteLimit - 1, u'a');
    const QString smile = QStringLiteral("\U0001F600");

    QTest::newRow("letters") << QStringLiteral("12a") << QStringLiteral("\"12a\" is not a whole number");
    QTest::newRow("empty") << QString() << QStringLiteral("\"\" is not a whole number");
    QTest::newRow("too big") << QStringLiteral("2147483648")
                             << QStringLiteral("\"2147483648\" does not fit in 32 bits");
    QTest::newRow("sixty characters in full") << sixty << u'"' + sixty + QStringLiteral("\" is not a whole number");
    // The ellipsis stands inside the quotes and comes on top of the limit; a text of exactly the
    // limit, as in the row above, gets none.
    QTest::newRow("long text cut after sixty")
        << sixty + QStringLiteral("yyyy") << u'"' + sixty + QStringLiteral("…\" is not a whole number");
    QTest::newRow("a hundred thousand digits cut")
        << QString(100000, u'9')
        << u'"' + QString(wrenlow::kQuoteLimit, u'9') + QStringLiteral("…\" does not fit in 32 bits");
    // The emoji takes two units, so a cut at the limit would fall between them. The quote ends one
    // unit early instead and drops the whole pair.
    QTest::newRow("surrogate pair at the cut stays whole")
        << fiftyNine + smile + QStringLiteral("b") << u'"' + fiftyNine + QStringLiteral("…\" is not a whole number");
    QTest::newRow("surrogate pair inside")
        << smile + QStringLiteral("1") << u'"' + smile + QStringLiteral("1\" is not a whole number");
    auto notANumber = [](const QString& quote) { return u'"' + quote + QStringLiteral("\" is not a whole number"); };
    QTest::newRow("line breaks shown as markers")
        << QStringLiteral("1\r\n2") << notANumber(QStringLiteral("1<U+000D><U+000A>2"));
    QTest::newRow("tab shown as a marker") << QStringLiteral("1\t2") << notANumber(QStringLiteral("1<U+0009>2"));
    QTest::newRow("NUL shown as a marker")
        << QString::fromUtf16(u"1\u00002", 3) << notANumber(QStringLiteral("1<U+0000>2"));
    QTest::newRow("delete shown as a marker") << QStringLiteral("1\u007f") << notANumber(QStringLiteral("1<U+007F>"));
    QTest::newRow("C1 control shown as a marker")
        << QStringLiteral("1\u0085") << notANumber(QStringLiteral("1<U+0085>"));
    QTest::newRow("direction override shown as a marker")
        << QStringLiteral("\u202e12") << notANumber(QStringLiteral("<U+202E>12"));
    QTest::newRow("line separator shown as a marker")
        << QStringLiteral("1\u20282") << notANumber(QStringLiteral("1<U+2028>2"));
    // \U takes eight hex digits, so this is U+E0041 and then a 1. Its two surrogates give one
    // marker with the full code point, not two.
    QTest::newRow("tag character shown as a marker")
        << QStringLiteral("\U000E00411") << notANumber(QStringLiteral("<U+E0041>1"));
    // A string literal cannot name a surrogate by its code, so the text is built from a QChar.
    QTest::newRow("lone surrogate shown as a marker")
        << QString(QChar(0xd800)) + u'1' << notANumber(QStringLiteral("<U+D800>1"));
    // The joiner is kept between two emoji, where it forms one picture, but the next row has it
    // between digits, where it would be invisible and so becomes a marker.
    QTest::newRow("emoji sequence kept whole")
        << u"\U0001F468\u200D\U0001F469"_s << notANumber(u"\U0001F468\u200D\U0001F469"_s);
    QTest::newRow("lone joiner shown as a marker") << u"1\u200D2"_s << notANumber(u"1<U+200D>2"_s);
    // The limit counts characters of the text, not of the quote: a hundred line breaks give
    // kQuoteLimit markers of eight characters each, then the ellipsis.
    QTest::newRow("line breaks stay bounded")
        << QString(100, u'\n')
        << notANumber(QString(wrenlow::kQuoteLimit, u'x').replace(u'x', QStringLiteral("<U+000A>")) + u'…');
}

void TestWholeNumber::description()
{
    QFETCH(QString, text);
    QFETCH(QString, description);

    try {
        WholeNumber::fromText(text);
        // QFAIL records the failure and leaves the slot without throwing a Failure, so the catch
        // below cannot hide it.
        QFAIL("the text converted");
    } catch (const Failure& f) {
        QCOMPARE(f.description(), description);
    }
}

void TestWholeNumber::namesTheBox_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("failure");

    // The column holds an int, so the constant is turned into one before it is streamed. The text
    // "12a" expects EINVAL in fromText_data(), so both tables pass only while kNotANumber equals
    // EINVAL.
    const int notANumber = WholeNumber::kNotANumber;
    QTest::newRow("letters") << QStringLiteral("12a") << QStringLiteral("Remote port: \"12a\" is not a whole number")
                             << notANumber;
    // Only a text with no characters gets this wording, without a quote; the failure number stays
    // that of any other non-number.
    QTest::newRow("empty") << QString() << QStringLiteral("Remote port is empty") << notANumber;
    QTest::newRow("only blanks are no number, shown as typed")
        << QStringLiteral("  ") << QStringLiteral("Remote port: \"  \" is not a whole number") << notANumber;
    QTest::newRow("too big") << QStringLiteral("2147483648")
                             << QStringLiteral("Remote port: \"2147483648\" does not fit in 32 bits")
                             << int(WholeNumber::kOutOfRange);
}

void TestWholeNumber::namesTheBox()
{
    QFETCH(QString, text);
    QFETCH(QString, description);
    QFETCH(int, failure);

    try {
        WholeNumber::fromText(text, u"Remote port");
        QFAIL("the text converted");
    } catch (const Failure& f) {
        QCOMPARE(f.description(), description);
        QCOMPARE(f.number(), failure);
    }
    // A text that converts converts the same whatever box it comes from.
    QCOMPARE(WholeNumber::fromText(QStringLiteral(" 01001 "), u"Remote port"), 1001);
}

void TestWholeNumber::toText_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << 0 << QStringLiteral("0");
    QTest::newRow("port") << 1001 << QStringLiteral("1001");
    QTest::newRow("negative") << -1 << QStringLiteral("-1");
    QTest::newRow("largest") << std::numeric_limits<int>::max() << QStringLiteral("2147483647");
    // This value has no positive counterpart in an int, so writing a minus and then the negated
    // value would overflow.
    QTest::newRow("smallest") << std::numeric_limits<int>::min() << QStringLiteral("-2147483648");
}

void TestWholeNumber::toText()
{
    QFETCH(int, value);
    QFETCH(QString, text);

    QCOMPARE(WholeNumber::toText(value), text);
    // Appended after text already there, as a received line's port is.
    QString line = QStringLiteral("192.0.2.10[");
    WholeNumber::appendText(line, value);
    QCOMPARE(line, QStringLiteral("192.0.2.10[") + text);
}

// Supplies main(). The moc output is included after it because the Q_OBJECT class is declared in
// this source file, not in a header.
QTEST_MAIN(TestWholeNumber)
#include "tst_wholenumber.moc"
