// SPDX-License-Identifier: MIT
#include "VisibleText.h"

#include "GroupedNumber.h"
#include "Markers.h"

#include <QChar>

#include <algorithm>

namespace wrenlow {

namespace {

constexpr char16_t ControlPictures = 0x2400; // U+2400..U+241F stand for C0 controls
constexpr char16_t DeletePicture = 0x2421;
constexpr char16_t Ellipsis = 0x2026;
// More units than the longest marker takes, so that a limit of this many per character
// never cuts the text short.
constexpr qsizetype kLongestMarker = 16;

qsizetype pairSafeCut(QStringView text, qsizetype at)
{
    if (at > 0 && at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate())
        return at - 1;
    return at;
}

qsizetype codePoints(QStringView text)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()))
            ++n;
    }
    return n;
}

} // namespace

QString visibleText(const QString& entry, qsizetype limit)
{
    return visibleText(entry, limit, true);
}

QString visibleText(const QString& entry, qsizetype limit, bool controlPictures)
{
    limit = qMax<qsizetype>(limit, 1);
    qsizetype end = qMin(entry.size(), limit);
    const char16_t* units = QStringView(entry).utf16();
    if (end < entry.size() && QChar::isHighSurrogate(units[end - 1]) && QChar::isLowSurrogate(units[end]))
        --end;

    QString shown;
    shown.reserve(end + 1);
    qsizetype at = 0;
    // Markers are longer than what they stand for; the output is bounded too, so that a line of
    // nothing but controls costs no more to lay out than any other.
    while (at < end && shown.size() < limit) {
        const char16_t unit = units[at];
        if ((unit < 0x20 || unit == 0x7F) && !controlPictures) {
            appendMarker(shown, unit);
            ++at;
        } else if (unit < 0x20) {
            shown += QChar(char16_t(ControlPictures + unit));
            ++at;
        } else if (unit == 0x7F) {
            shown += QChar(DeletePicture);
            ++at;
        } else if (QChar::isHighSurrogate(unit) && at + 1 < end && QChar::isLowSurrogate(units[at + 1])) {
            const char32_t codePoint = QChar::surrogateToUcs4(unit, units[at + 1]);
            if (needsMarker(codePoint))
                appendMarker(shown, codePoint);
            else
                shown.append(QStringView(units + at, 2));
            at += 2;
        } else {
            if (needsMarkerAt(QStringView(units, end), at, unit))
                appendMarker(shown, unit);
            else
                shown += QChar(unit);
            ++at;
        }
    }
    if (at < entry.size())
        shown += QChar(Ellipsis);
    return shown;
}

QString allVisibleText(const QString& entry, bool controlPictures)
{
    return visibleText(entry, entry.size() * kLongestMarker + 1, controlPictures);
}

QString wholeText(const QString& entry, bool controlPictures)
{
    const qsizetype kept = pairSafeCut(entry, std::min(entry.size(), kWholeTextUnits));
    const QStringView head = QStringView(entry).left(kept);
    const QString shown = visibleText(head.toString(), kept * kLongestMarker + 1, controlPictures);

    QString wrapped;
    wrapped.reserve(shown.size() + shown.size() / kWholeTextColumns + 64);
    qsizetype at = 0;
    while (shown.size() - at > kWholeTextColumns) {
        qsizetype cut = at + kWholeTextColumns;
        // A break after a space in the second half of the line, so that words stay whole.
        const qsizetype space = shown.lastIndexOf(u' ', cut - 1);
        if (space >= at + kWholeTextColumns / 2)
            cut = space + 1;
        else
            cut = pairSafeCut(shown, cut);
        wrapped += QStringView(shown).mid(at, cut - at);
        wrapped += u'\n';
        at = cut;
    }
    wrapped += QStringView(shown).mid(at);

    const qsizetype left = codePoints(QStringView(entry).mid(kept));
    if (left > 0) {
        wrapped += u'\n';
        wrapped += QChar(Ellipsis);
        wrapped += left == 1
            ? QStringLiteral(" 1 more character")
            : QStringLiteral(" %1 more characters").arg(groupedNumber(static_cast<std::uint64_t>(left)));
    }
    return wrapped;
}

} // namespace wrenlow

namespace wrenlow {

namespace {

QString moreCharactersText(qsizetype left)
{
    return QString(QChar(Ellipsis))
        + (left == 1 ? QStringLiteral(" 1 more character")
                     : QStringLiteral(" %1 more characters").arg(groupedNumber(static_cast<std::uint64_t>(left))));
}

// Breaks `shown` into at most `maxLines` lines as wholeText() does, each narrow enough for
// `fits`; returns where the lines end in `shown`.
qsizetype wrapInto(QStringList& lines, const QString& shown, qsizetype maxLines,
                   const std::function<bool(QStringView)>& fits)
{
    qsizetype at = 0;
    while (at < shown.size() && lines.size() < maxLines) {
        qsizetype cut = pairSafeCut(shown, std::min(shown.size(), at + kWholeTextColumns));
        if (cut < shown.size()) {
            const qsizetype space = shown.lastIndexOf(u' ', cut - 1);
            if (space >= at + kWholeTextColumns / 2)
                cut = space + 1;
        }
        if (!fits(QStringView(shown).mid(at, cut - at))) {
            // The widest start that fits; never less than one character, so that it ends.
            qsizetype low = at + 1;
            qsizetype high = cut;
            while (low < high) {
                const qsizetype middle = (low + high + 1) / 2;
                if (fits(QStringView(shown).mid(at, middle - at)))
                    low = middle;
                else
                    high = middle - 1;
            }
            cut = pairSafeCut(shown, low);
            if (cut <= at)
                cut = std::min(shown.size(), at + 2);
        }
        lines += shown.mid(at, cut - at);
        at = cut;
    }
    return at;
}

} // namespace

QStringList boundedWholeText(const QString& entry, bool controlPictures, qsizetype maxLines,
                             const std::function<bool(QStringView)>& fits)
{
    maxLines = std::max<qsizetype>(maxLines, 2);
    // Markers only ever lengthen the text, so this start of it fills every line there is.
    const qsizetype head = pairSafeCut(entry, std::min(entry.size(), maxLines * kWholeTextColumns));
    const QString shown = visibleText(entry.left(head), head * kLongestMarker + 1, controlPictures);

    QStringList lines;
    qsizetype end = wrapInto(lines, shown, maxLines, fits);
    if (end == shown.size() && head == entry.size()) {
        if (lines.isEmpty())
            lines += QString();
        return lines;
    }
    // Not all of it fits: the last line says how much is left out.
    lines.clear();
    end = wrapInto(lines, shown, maxLines - 1, fits);
    // The characters of the entry whose markers the lines show.
    qsizetype low = 0;
    qsizetype high = head;
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        const qsizetype cut = pairSafeCut(entry, middle);
        if (visibleText(entry.left(cut), cut * kLongestMarker + 1, controlPictures).size() <= end)
            low = middle;
        else
            high = middle - 1;
    }
    lines += moreCharactersText(codePoints(QStringView(entry).mid(pairSafeCut(entry, low))));
    return lines;
}

} // namespace wrenlow
