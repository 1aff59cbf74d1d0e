// SPDX-License-Identifier: MIT
#include "DatagramSizes.h"
#include "VisibleText.h"

#include <QTest>

using namespace Qt::StringLiterals;
using wrenlow::kMaxPayloadIPv4;
using wrenlow::visibleText;
using wrenlow::wholeText;

namespace {

// Checks visibleText and wholeText, which turn text into a form that can be drawn without hidden
// or reordering characters. Qt Test fills a table from a slot ending in _data and then runs the
// slot of the same name once per row, so a new case is a new row with its expected text. The
// symbols rows get a second check from firstInvisible, which scans the result without knowing what
// was expected. The limit rows measure the shown text, while the whole rows measure the entry and
// also look at where the lines break.
QString units(std::initializer_list<char16_t> list)
{
    QString text;
    // Going unit by unit lets a row hold what a string literal cannot spell, such as the lone
    // surrogate 0xD800, and keeps 0x0 as an ordinary unit instead of an end.
    for (const char16_t unit : list)
        text += QChar(unit);
    return text;
}

// Whatever is left that could break, join, hide or reorder text when drawn.
QString firstInvisible(const QString& shown)
{
    // The first offender comes back in lower-case hex, such as 1b for an escape, so that symbols()
    // can name it; a null string means none was found.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QChar unit = shown[i];
        // The size test keeps a high surrogate at the very end from reading past the string; such
        // a unit goes on to the switch and is reported as Other_Surrogate.
        if (unit.isHighSurrogate() && i + 1 < shown.size() && shown[i + 1].isLowSurrogate()) {
            // A pair is judged as one character: DB40 DC41 gives U+E0041, a format character.
            // Judged by halves, even an emoji would be reported.
            const char32_t codePoint = QChar::surrogateToUcs4(unit, shown[i + 1]);
            if (QChar::category(codePoint) == QChar::Other_Format)
                return QString::number(static_cast<uint>(codePoint), 16);
            // Together with the loop's own step this passes both halves; otherwise the low one
            // would be taken for a lone surrogate.
            ++i;
            continue;
        }
        // Variation selectors are marks by category and pass this switch, so a stray U+FE0F is
        // left to the exact comparison in emoji().
        switch (unit.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return QString::number(unit.unicode(), 16);
        default:
            break;
        }
    }
    return QString();
}

} // namespace

class tst_VisibleText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void symbols_data();
    void symbols();
    void emoji_data();
    void emoji();
    void plainMarkers_data();
    void plainMarkers();
    void limit_data();
    void limit();
    void whole_data();
    void whole();
};

void tst_VisibleText::symbols_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("shown");

    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("b");
    // The letters on both sides show that the neighbours of a replaced character survive: the tab
    // row enters a, tab, b and expects a, U+2409, b.
    auto row = [&](const char* name, QString inner, QString symbol) {
        QTest::newRow(name) << a + inner + b << a + symbol + b;
    };
    // The code is passed as it must appear, in upper case and padded to four digits: 0x85 is 0085,
    // while U+E0041 keeps its five.
    auto marker = [](const char* code) { return u"<U+"_s + QString::fromLatin1(code) + u'>'; };

    // A C0 control's picture lies at U+2400 plus its value, so 0x0A becomes U+240A. Delete, 0x7F,
    // is the exception with U+2421.
    row("line feed", u"\n"_s, u"\u240A"_s);
    row("carriage return", u"\r"_s, u"\u240D"_s);
    row("CR LF", u"\r\n"_s, u"\u240D\u240A"_s);
    // Unicode has no control pictures for the C1 range, so U+0085 and U+009B are expected as
    // markers even with pictures on.
    row("next line", units({0x85}), marker("0085"));
    row("line separator", units({0x2028}), marker("2028"));
    row("paragraph separator", units({0x2029}), marker("2029"));
    row("tab", u"\t"_s, u"\u2409"_s);
    row("NUL", units({0x0}), u"\u2400"_s);
    row("escape", units({0x1B}), u"\u241B"_s);
    row("unit separator", units({0x1F}), u"\u241F"_s);
    row("delete", units({0x7F}), u"\u2421"_s);
    row("C1 control sequence introducer", units({0x9B}), marker("009B"));
    row("left-to-right mark", units({0x200E}), marker("200E"));
    row("right-to-left mark", units({0x200F}), marker("200F"));
    row("Arabic letter mark", units({0x061C}), marker("061C"));
    row("left-to-right embedding", units({0x202A}), marker("202A"));
    row("right-to-left embedding", units({0x202B}), marker("202B"));
    row("pop directional formatting", units({0x202C}), marker("202C"));
    row("left-to-right override", units({0x202D}), marker("202D"));
    row("right-to-left override", units({0x202E}), marker("202E"));
    row("left-to-right isolate", units({0x2066}), marker("2066"));
    row("right-to-left isolate", units({0x2067}), marker("2067"));
    row("first strong isolate", units({0x2068}), marker("2068"));
    row("pop directional isolate", units({0x2069}), marker("2069"));
    row("byte order mark", units({0xFEFF}), marker("FEFF"));
    row("zero width space", units({0x200B}), marker("200B"));
    row("zero width non-joiner", units({0x200C}), marker("200C"));
    row("zero width joiner", units({0x200D}), marker("200D"));
    row("word joiner", units({0x2060}), marker("2060"));
    row("invisible plus", units({0x2064}), marker("2064"));
    row("interlinear annotation", units({0xFFF9, 0xFFFA, 0xFFFB}), marker("FFF9") + marker("FFFA") + marker("FFFB"));
    row("inhibit symmetric swapping", units({0x206A}), marker("206A"));
    row("nominal digit shapes", units({0x206F}), marker("206F"));
    row("soft hyphen", units({0xAD}), marker("00AD"));
    // Two units but one character, hence one marker: 0x10000 + 0x340 * 0x400 + 0x41 is 0xE0041.
    row("tag character", units({0xDB40, 0xDC41}), marker("E0041"));
    row("lone high surrogate", units({0xD800}), marker("D800"));
    row("lone low surrogate", units({0xDC00}), marker("DC00"));
    // A low surrogate followed by a high one is no pair, so both are marked by their own unit
    // values.
    row("reversed surrogate pair", units({0xDC00, 0xD800}), marker("DC00") + marker("D800"));
    // Built without row(), which would append b: here the high surrogate has no unit after it to
    // look at.
    QTest::newRow("lone high surrogate last") << a + units({0xD83D}) << a + marker("D83D");

    // From here on the text must come back unchanged, including the outer spaces, right-to-left
    // letters and the no-break space.
    row("plain text", u" plain "_s, u" plain "_s);
    row("accented", u"\u00E9t\u00E9"_s, u"\u00E9t\u00E9"_s);
    row("emoji", u"\U0001F600"_s, u"\U0001F600"_s);
    row("Hebrew", u"\u05E9\u05DC\u05D5\u05DD"_s, u"\u05E9\u05DC\u05D5\u05DD"_s);
    row("no-break space", units({0xA0}), units({0xA0}));
    row("replacement character", units({0xFFFD}), units({0xFFFD}));
}

void tst_VisibleText::symbols()
{
    QFETCH(QString, entry);
    QFETCH(QString, shown);

    const QString result = visibleText(entry);
    QCOMPARE(result, shown);
    // Exact comparison alone would accept a row whose expected text is itself wrong; this scan
    // fails if that text still holds a control, format or unpaired surrogate character.
    const QString left = firstInvisible(result);
    QVERIFY2(left.isEmpty(), qPrintable(u"still shows U+"_s + left));
}

// Emoji sequences keep their joiners and presentation selectors, so they draw as one picture;
// the same characters anywhere else still show as markers.
void tst_VisibleText::emoji_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("shown");

    const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;
    const QString heart = u"\u2764\uFE0F"_s;
    // The selector follows a plain digit here and must stay, as U+20E3 completes the keycap; after
    // the letter in a later row it becomes a marker.
    const QString keycap = u"1\uFE0F\u20E3"_s;
    const QString developer = u"\U0001F469\U0001F3FD\u200D\U0001F4BB"_s; // skin tone before the joiner
    const QString eyeInBubble = u"\U0001F441\uFE0F\u200D\U0001F5E8\uFE0F"_s;
    QTest::newRow("family joined") << family << family;
    QTest::newRow("emoji presentation") << heart << heart;
    QTest::newRow("text presentation") << u"\u2764\uFE0E"_s << u"\u2764\uFE0E"_s;
    QTest::newRow("keycap") << keycap << keycap;
    QTest::newRow("skin tone then joiner") << developer << developer;
    QTest::newRow("selector then joiner") << eyeInBubble << eyeInBubble;
    QTest::newRow("joiner between letters") << u"a\u200Db"_s << u"a<U+200D>b"_s;
    // A joiner needs an emoji on both sides to be kept; this row and the next each lack one of
    // them.
    QTest::newRow("joiner after an emoji, before a letter") << u"\U0001F600\u200Dx"_s << u"\U0001F600<U+200D>x"_s;
    QTest::newRow("joiner before an emoji, after a letter") << u"x\u200D\U0001F600"_s << u"x<U+200D>\U0001F600"_s;
    // The leading joiner has nothing before it and is marked, without costing the family behind it
    // its own two joiners.
    QTest::newRow("lone joiner next to a family") << u"\u200D"_s + family << u"<U+200D>"_s + family;
    QTest::newRow("joiner at the end") << u"\U0001F600\u200D"_s << u"\U0001F600<U+200D>"_s;
    QTest::newRow("two joiners in a row")
        << u"\U0001F600\u200D\u200D\U0001F600"_s << u"\U0001F600<U+200D><U+200D>\U0001F600"_s;
    QTest::newRow("selector after a letter") << u"a\uFE0Fb"_s << u"a<U+FE0F>b"_s;
    QTest::newRow("selector first") << u"\uFE0F"_s << u"<U+FE0F>"_s;
    // Of the 20 selectors the first belongs to the emoji and stays, and the other 19 become
    // markers. They also cut the joiner off from the first emoji, so it is marked although another
    // emoji follows it.
    QTest::newRow("joiner far behind a long run of selectors")
        << u"\U0001F600"_s + QString(20, QChar(0xFE0F)) + u"\u200D\U0001F600"_s
        << u"\U0001F600\uFE0F"_s + QString(19, u'x').replace(u"x"_s, u"<U+FE0F>"_s) + u"<U+200D>\U0001F600"_s;
}

void tst_VisibleText::emoji()
{
    QFETCH(QString, entry);
    QFETCH(QString, shown);
    // firstInvisible cannot be used here: a joiner that is rightly kept is a format character, and
    // it would report it.
    QCOMPARE(visibleText(entry), shown);
}

void tst_VisibleText::plainMarkers_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("shown");

    QTest::newRow("line feed") << u"a\nb"_s << u"a<U+000A>b"_s;
    QTest::newRow("CR LF") << u"a\r\nb"_s << u"a<U+000D><U+000A>b"_s;
    QTest::newRow("NUL") << units({0x0}) << u"<U+0000>"_s;
    QTest::newRow("delete") << units({0x7F}) << u"<U+007F>"_s;
    QTest::newRow("next line") << units({0x85}) << u"<U+0085>"_s;
    QTest::newRow("right-to-left override") << units({0x202E}) << u"<U+202E>"_s;
    QTest::newRow("plain text") << u"plain"_s << u"plain"_s;
}

void tst_VisibleText::plainMarkers()
{
    QFETCH(QString, entry);
    QFETCH(QString, shown);

    // The rows lie far below 1024, so the limit plays no part; it is passed because the flag that
    // turns pictures off comes after it.
    QCOMPARE(visibleText(entry, 1024, false), shown);
}

void tst_VisibleText::limit_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<qsizetype>("limit");
    QTest::addColumn<QString>("shown");

    const QString ellipsis = u"\u2026"_s;
    QTest::newRow("shorter than the limit") << u"abc"_s << qsizetype(10) << u"abc"_s;
    QTest::newRow("exactly the limit") << u"abcde"_s << qsizetype(5) << u"abcde"_s;
    // The ellipsis comes on top of the limit, so a limit of 5 can give 6 units.
    QTest::newRow("longer than the limit") << u"abcdefg"_s << qsizetype(5) << u"abcde"_s + ellipsis;
    // The pair would take units 5 and 6. Half of it may not be shown, so the result stops one
    // short of the limit.
    QTest::newRow("surrogate pair across the limit") << u"abcd\U0001F600"_s << qsizetype(5) << u"abcd"_s + ellipsis;
    QTest::newRow("surrogate pair inside the limit")
        << u"abc\U0001F600d"_s << qsizetype(5) << u"abc\U0001F600"_s + ellipsis;
    // The limit counts what is shown, not what is entered: a marker is 8 units long, so 16 leaves
    // room for two of the 100.
    QTest::newRow("markers stop at the limit")
        << QString(100, QChar(0x202E)) << qsizetype(16) << u"<U+202E><U+202E>"_s + ellipsis;
    QTest::newRow("longest datagram") << QString(kMaxPayloadIPv4, u'x') << qsizetype(1024)
                                      << QString(1024, u'x') + ellipsis;
}

void tst_VisibleText::limit()
{
    QFETCH(QString, entry);
    QFETCH(qsizetype, limit);
    QFETCH(QString, shown);

    QCOMPARE(visibleText(entry, limit), shown);
}

void tst_VisibleText::whole_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("controlPictures");
    // What the lines read once joined again, and the last line on what is left out (if any).
    QTest::addColumn<QString>("joined");
    QTest::addColumn<QString>("rest");
    QTest::addColumn<bool>("breaksAfterSpaces");

    const QString address = u"192.0.2.10[1001]>>"_s;
    const QString more = u"\u2026 %1 more characters"_s;
    QTest::newRow("short line") << address + u"ok"_s << true << address + u"ok"_s << QString() << false;
    // The address takes 18 units, so 4078 of the x's fit into 4096, and 10018 - 4096 leaves 5922,
    // written with a group separator.
    QTest::newRow("long line without spaces")
        << address + QString(10000, u'x') << true << address + QString(4096 - address.size(), u'x')
        << more.arg(u"5,922"_s) << false;
    // 32 units repeated 20 times make 640, well below the bound, so nothing is left out and the
    // wrapping alone is tested.
    const QString sentence = u"a word and then some more words "_s.repeated(20);
    QTest::newRow("words break after spaces") << sentence << true << sentence << QString() << true;
    QTest::newRow("control characters as pictures")
        << address + u"one\ntwo\tthree\u0007"_s << true << address + u"one\u240Atwo\u2409three\u2407"_s << QString()
        << false;
    QTest::newRow("control characters as markers")
        << address + u"one\r\ntwo"_s << false << address + u"one<U+000D><U+000A>two"_s << QString() << false;
    QTest::newRow("direction override") << address + u"abc\u202Edef"_s << true << address + u"abc<U+202E>def"_s
                                        << QString() << false;
    QTest::newRow("exactly the bound") << QString(4096, u'y') << true << QString(4096, u'y') << QString() << false;
    QTest::newRow("one past the bound") << QString(4097, u'y') << true << QString(4096, u'y')
                                        << u"\u2026 1 more character"_s << false;
    // The bound counts UTF-16 units, so the pair does not fit after 4095 of them. The rest counts
    // characters: the emoji and the four letters of tail make 5, not 6.
    QTest::newRow("surrogate pair across the bound")
        << QString(4095, u'z') + u"\U0001F600tail"_s << true << QString(4095, u'z') << more.arg(u"5"_s) << false;
    // The pair takes units 80 and 81, so a break placed after 80 units would split it.
    QTest::newRow("surrogate pair across a line end")
        << QString(79, u'z') + u"\U0001F600"_s + QString(100, u'z') << true
        << QString(79, u'z') + u"\U0001F600"_s + QString(100, u'z') << QString() << false;
    // The bound applies to the entry and not to the markers: 4096 overrides are shown as 32768
    // units, and 5000 - 4096 leaves 904.
    QTest::newRow("a line of nothing but controls")
        << QString(5000, QChar(0x202E)) << true << u"<U+202E>"_s.repeated(4096) << more.arg(u"904"_s) << false;
}

void tst_VisibleText::whole()
{
    QFETCH(QString, entry);
    QFETCH(bool, controlPictures);
    QFETCH(QString, joined);
    QFETCH(QString, rest);
    QFETCH(bool, breaksAfterSpaces);

    QStringList lines = wholeText(entry, controlPictures).split(u'\n');
    // The closing line is taken off first, since it is not part of the text that is joined below.
    // If one turns up where none is expected, the joined text no longer matches.
    if (!rest.isEmpty())
        QCOMPARE(lines.takeLast(), rest);
    // Joining with nothing between the lines proves that wrapping neither drops a space nor adds a
    // character.
    QCOMPARE(lines.join(QString()), joined);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        QVERIFY2(line.size() <= wrenlow::kWholeTextColumns,
                 qPrintable(u"line %1 is %2 long"_s.arg(i).arg(line.size())));
        // The test for an empty line must come first, as back() needs at least one character.
        QVERIFY2(line.isEmpty() || !line.back().isHighSurrogate(), qPrintable(u"line %1 splits a pair"_s.arg(i)));
        // The last line is exempt, because it ends where the text ends and not at a break.
        if (breaksAfterSpaces && i + 1 < lines.size())
            QVERIFY2(line.endsWith(u' '), qPrintable(u"line %1 breaks inside a word: %2"_s.arg(i).arg(line)));
    }
}

QTEST_MAIN(tst_VisibleText)
#include "tst_visibletext.moc"
