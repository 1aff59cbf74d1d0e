// SPDX-License-Identifier: MIT
#include "Markers.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace wrenlow {

namespace {

// Finds characters that would disturb the text around them and writes visible markers in their
// place. quoted() walks the text by code point and asks needsMarkerAt() about each; that starts
// from needsMarker() and then spares joiners and presentation selectors whose neighbours give them
// a use. Positions count UTF-16 units, and unpaired surrogates pass through as code points of
// their own.
constexpr char16_t kZeroWidthJoiner = 0x200D;
constexpr char16_t kTextPresentation = 0xFE0E;
constexpr char16_t kEmojiPresentation = 0xFE0F;

} // namespace

bool needsMarker(char32_t codePoint)
{
    // The selectors are nonspacing marks and surrogates have their own category, so the switch
    // below would miss both.
    if (QChar::isSurrogate(codePoint) || codePoint == kTextPresentation || codePoint == kEmojiPresentation)
        return true;
    switch (QChar::category(codePoint)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

namespace {

// Between a pictograph and its joiner only presentation selectors and skin tones may stand;
// this many UTF-16 units cover them, and bound the look back for any text.
constexpr qsizetype kJoinerLookBack = 8;

bool pictographic(char32_t codePoint)
{
    return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_EXTENDED_PICTOGRAPHIC) != 0;
}

bool emojiDecoration(char32_t codePoint)
{
    return codePoint == kTextPresentation || codePoint == kEmojiPresentation
        || (codePoint >= 0x1F3FB && codePoint <= 0x1F3FF);
}

char32_t codePointAt(QStringView text, qsizetype at, qsizetype& units)
{
    units = 1;
    const QChar c = text.at(at);
    if (c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
        units = 2;
        return QChar::surrogateToUcs4(c, text.at(at + 1));
    }
    return c.unicode();
}

// `at` must be at least 1: the character read ends just before it.
char32_t codePointBefore(QStringView text, qsizetype at, qsizetype& units)
{
    units = 1;
    const QChar c = text.at(at - 1);
    if (c.isLowSurrogate() && at >= 2 && text.at(at - 2).isHighSurrogate()) {
        units = 2;
        return QChar::surrogateToUcs4(text.at(at - 2), c);
    }
    return c.unicode();
}

} // namespace

bool joinsEmoji(QStringView text, qsizetype at)
{
    // A joiner at the very end has nothing to join.
    if (at < 0 || at >= text.size() || text.at(at) != QChar(kZeroWidthJoiner) || at + 1 >= text.size())
        return false;
    qsizetype units = 0;
    if (!pictographic(codePointAt(text, at + 1, units)))
        return false;
    qsizetype back = at;
    // Steps back over decorations, and the first other character decides. In U+2764 U+FE0F U+200D
    // U+1F525 the joiner is at 2: U+FE0F is skipped, and U+2764 is a pictograph, so it joins.
    while (back > 0 && at - back <= kJoinerLookBack) {
        const char32_t before = codePointBefore(text, back, units);
        back -= units;
        if (!emojiDecoration(before))
            return pictographic(before);
    }
    return false;
}

bool selectsPresentation(QStringView text, qsizetype at)
{
    if (at <= 0 || at >= text.size()
        || (text.at(at) != QChar(kTextPresentation) && text.at(at) != QChar(kEmojiPresentation)))
        return false;
    qsizetype units = 0;
    const char32_t before = codePointBefore(text, at, units);
    // Keycaps and the few older symbols that have an emoji form count as well as pictographs.
    return pictographic(before) || u_hasBinaryProperty(static_cast<UChar32>(before), UCHAR_EMOJI) != 0;
}

bool needsMarkerAt(QStringView text, qsizetype at, char32_t codePoint)
{
    if (!needsMarker(codePoint))
        return false;
    if (codePoint == kZeroWidthJoiner)
        return !joinsEmoji(text, at);
    if (codePoint == kTextPresentation || codePoint == kEmojiPresentation)
        return !selectsPresentation(text, at);
    return true;
}

void appendMarker(QString& shown, char32_t codePoint)
{
    shown += u"<U+";
    // Pads to four digits but never cuts: U+000A shows as 000A, U+E0001 as E0001.
    shown += QString::number(static_cast<uint>(codePoint), 16).toUpper().rightJustified(4, u'0');
    shown += u'>';
}

QString quoted(const QString& text)
{
    // The limit counts units of `text`; markers can make the result longer.
    qsizetype end = std::min(text.size(), kQuoteLimit);
    // Keeps a surrogate pair whole: with its halves at 59 and 60, the quote ends at 59 rather than
    // showing half a character as a marker.
    if (end > 0 && end < text.size() && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
        --end;
    QString shown;
    shown += u'"';
    for (qsizetype i = 0; i < end; ++i) {
        char32_t codePoint = text.at(i).unicode();
        qsizetype units = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < end && text.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            units = 2;
        }
        // Only the quoted part is passed, so a joiner whose second emoji was cut off shows as a
        // marker.
        if (needsMarkerAt(QStringView(text).first(end), i, codePoint))
            appendMarker(shown, codePoint);
        else
            shown += QStringView(text).mid(i, units);
        // Skips the second half of a pair; the loop itself adds the other step.
        i += units - 1;
    }
    if (end < text.size())
        shown += u'…';
    shown += u'"';
    return shown;
}

} // namespace wrenlow
