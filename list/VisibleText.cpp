// SPDX-License-Identifier: MIT
#include "VisibleText.h"

#include "Markers.h"

#include <QChar>

namespace wrenlow {

namespace {

constexpr char16_t ControlPictures = 0x2400; // U+2400..U+241F stand for C0 controls
constexpr char16_t DeletePicture = 0x2421;
constexpr char16_t Ellipsis = 0x2026;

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
    if (end < entry.size() && QChar::isHighSurrogate(units[end - 1])
        && QChar::isLowSurrogate(units[end]))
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
        } else if (QChar::isHighSurrogate(unit) && at + 1 < end
                   && QChar::isLowSurrogate(units[at + 1])) {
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

} // namespace wrenlow
