// SPDX-License-Identifier: MIT
#include "WholeNumber.h"

#include "Failure.h"
#include "Markers.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

namespace wrenlow {

namespace {

// Converts between text and 32-bit whole numbers. Reading is a single pass over blanks, a sign,
// digits and blanks again, and the form is judged before the range, so malformed text with too
// many digits is reported as no number. Writing produces the digits from last to first.
bool blank(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool digit(QChar c)
{
    // Digits of other scripts are excluded, since subtracting u'0' gives a value only for these
    // ten.
    return c >= u'0' && c <= u'9';
}

} // namespace

std::int32_t WholeNumber::fromText(const QString& text)
{
    return fromText(text, QStringView());
}

std::int32_t WholeNumber::fromText(const QString& text, QStringView box)
{
    const QString about = box.isEmpty() ? QString() : box.toString() + QStringLiteral(": ");
    // Without a box name, empty text falls through to the check for missing digits.
    if (text.isEmpty() && !box.isEmpty())
        throw Failure(kNotANumber, QStringLiteral("%1 is empty").arg(box));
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

    // A lone "+" has no digits, and "12 3" stops at the 3, before the end.
    if (!hasDigits || i != size)
        throw Failure(kNotANumber, QStringLiteral("%1%2 is not a whole number").arg(about, quoted(text)));
    // The cap is 2147483649, one above the largest magnitude that fits, so "-2147483648" passes
    // while a capped value fails with either sign.
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw Failure(kOutOfRange, QStringLiteral("%1%2 does not fit in 32 bits").arg(about, quoted(text)));
    return static_cast<std::int32_t>(value);
}

QString WholeNumber::toText(std::int32_t value)
{
    return QString::number(value);
}

void WholeNumber::appendText(QString& text, std::int32_t value)
{
    char16_t digits[11];
    char16_t* at = std::end(digits);
    // In unsigned arithmetic, so that the most negative value has a magnitude too.
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    // Fills the buffer from its end: 1002 is stored as 2, 0, 0, 1. Testing after the first digit
    // makes zero come out as "0".
    do {
        *--at = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        text.append(u'-');
    text.append(QStringView(at, std::end(digits)));
}

} // namespace wrenlow
