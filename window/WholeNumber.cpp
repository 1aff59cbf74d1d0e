// SPDX-License-Identifier: MIT
#include "WholeNumber.h"

#include "Failure.h"

#include <algorithm>
#include <limits>

namespace wrenlow {

namespace {

// A description quotes the text, which may be anything the user pasted: enough of it to
// recognise, never enough to flood a message box.
constexpr qsizetype kQuoteLimit = 40;

bool blank(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool digit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Control and format characters (line breaks, direction overrides, lone surrogates) would make
// a description span lines or reorder its words. They show as plain ASCII markers such as
// <U+000A>, which every font draws and which say which character it was.
bool needsMarker(char32_t codePoint)
{
    if (QChar::isSurrogate(codePoint))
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

QString quoted(const QString& text)
{
    qsizetype end = std::min(text.size(), kQuoteLimit);
    if (end < text.size() && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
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
        if (needsMarker(codePoint))
            shown += QStringLiteral("<U+") + QString::number(codePoint, 16).toUpper().rightJustified(4, u'0')
                + u'>';
        else
            shown += QStringView(text).mid(i, units);
        i += units - 1;
    }
    if (end < text.size())
        shown += u'…';
    shown += u'"';
    return shown;
}

} // namespace

std::int32_t WholeNumber::fromText(const QString& text)
{
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size && blank(text.at(i)))
        ++i;
    bool negative = false;
    if (i < size && (text.at(i) == u'+' || text.at(i) == u'-'))
        negative = text.at(i++) == u'-';

    // The magnitude stops growing once it is past every 32-bit value, so a long run of digits
    // costs one pass and cannot overflow.
    constexpr std::int64_t kBeyond = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 2;
    std::int64_t magnitude = 0;
    const qsizetype firstDigit = i;
    for (; i < size && digit(text.at(i)); ++i)
        magnitude = std::min(kBeyond, magnitude * 10 + (text.at(i).unicode() - u'0'));
    const bool hasDigits = i > firstDigit;
    while (i < size && blank(text.at(i)))
        ++i;

    if (!hasDigits || i != size)
        throw Failure(kNotANumber, QStringLiteral("%1 is not a whole number").arg(quoted(text)));
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw Failure(kOutOfRange, QStringLiteral("%1 does not fit in 32 bits").arg(quoted(text)));
    return static_cast<std::int32_t>(value);
}

QString WholeNumber::toText(std::int32_t value)
{
    return QString::number(value);
}

} // namespace wrenlow
