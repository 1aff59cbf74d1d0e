// SPDX-License-Identifier: MIT
// The port conversion against a plain re-implementation, on any text a user can paste.
#include "Failure.h"
#include "Markers.h"
#include "Properties.h"
#include "WholeNumber.h"

#include <cstdint>
#include <limits>
#include <string>

using wrenlow::Failure;
using wrenlow::WholeNumber;
using namespace wrenlow::fuzz;

namespace {

// A description quotes at most kQuoteLimit characters of the text, each shown as itself or as a
// marker of at most 10 ("<U+10FFFF>"), among a few words of its own: bounded whatever was pasted.
constexpr qsizetype kLongestDescription = wrenlow::kQuoteLimit * 10 + 64;

struct Expected {
    std::int32_t error = 0; // 0: converts to `value`
    std::int32_t value = 0;
};

bool blank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Trim spaces and tabs, demand plain ASCII, then sign and digits accumulated in 64 bits.
Expected reference(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    std::string ascii;
    for (qsizetype i = begin; i < end; ++i) {
        if (text.at(i).unicode() > 0x7F)
            return {WholeNumber::kNotANumber, 0};
        ascii += static_cast<char>(text.at(i).unicode());
    }
    std::size_t i = 0;
    bool negative = false;
    if (i < ascii.size() && (ascii[i] == '+' || ascii[i] == '-'))
        negative = ascii[i++] == '-';
    if (i == ascii.size())
        return {WholeNumber::kNotANumber, 0};
    constexpr std::int64_t kLimit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    bool huge = false;
    for (; i < ascii.size(); ++i) {
        if (ascii[i] < '0' || ascii[i] > '9')
            return {WholeNumber::kNotANumber, 0};
        if (!huge)
            magnitude = magnitude * 10 + (ascii[i] - '0');
        huge = huge || magnitude > kLimit;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (huge || value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return {WholeNumber::kOutOfRange, 0};
    return {0, static_cast<std::int32_t>(value)};
}

void check(const QString& text)
{
    const Expected expected = reference(text);
    Expected got;
    QString description;
    try {
        got.value = WholeNumber::fromText(text);
    } catch (const Failure& failure) {
        got.error = failure.number();
        description = failure.description();
    }
    if (got.error != expected.error || got.value != expected.value)
        fail("the conversion agrees with the reference",
             QStringLiteral("text %1: got %2/%3, expected %4/%5")
                 .arg(QString::fromLatin1(text.toUtf8().toHex()))
                 .arg(got.error)
                 .arg(got.value)
                 .arg(expected.error)
                 .arg(expected.value));

    if (got.error != 0) {
        // The description quotes the text: it must stay one short line whatever was pasted.
        require(firstForbidden(description) < 0, "a failure's description has no raw control characters");
        require(description.size() <= kLongestDescription, "a failure's description stays bounded");
        return;
    }
    const QString written = WholeNumber::toText(got.value);
    require(written == QString::fromLatin1(std::to_string(got.value).c_str()), "numbers are written as plain decimal");
    require(WholeNumber::fromText(written) == got.value, "a written number converts back to itself");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    check(utf16From(data, size));
    return 0;
}
