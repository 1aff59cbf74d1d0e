// SPDX-License-Identifier: MIT
#include "ListText.h"

namespace wrenlow {

namespace {

// "16 GiB", "64 MiB", "4,096 bytes": sizes as the limits are set, in whole binary units.
QString sizeText(std::uint64_t bytes)
{
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    // Tested before MiB, as each whole GiB is also a whole MiB. 1.5 GiB leaves a remainder and
    // comes out as "1,536 MiB". The size check keeps zero, which divides evenly, at "0 bytes".
    if (bytes >= kGiB && bytes % kGiB == 0)
        return groupedNumber(bytes / kGiB) + QStringLiteral(" GiB");
    if (bytes >= kMiB && bytes % kMiB == 0)
        return groupedNumber(bytes / kMiB) + QStringLiteral(" MiB");
    return groupedNumber(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

} // namespace

QString cannotKeepText(std::int64_t line, const QString& reason)
{
    // The number goes in first: its digits cannot form a place marker, whereas a "%1" inside the
    // reason would be filled by a later arg().
    return QStringLiteral("Cannot keep line %1: %2").arg(line).arg(reason);
}

QString cannotReadText(std::int64_t line, const QString& reason)
{
    return QStringLiteral("Cannot read line %1: %2").arg(line).arg(reason);
}

// Starts in lower case without a full stop, to read on after a colon.
QString spillCapText(std::uint64_t capBytes)
{
    return QStringLiteral("the temporary file of the list has reached its cap of %1").arg(sizeText(capBytes));
}

QString spillMarginText(std::uint64_t marginBytes)
{
    return QStringLiteral("the temporary file of the list would leave less than %1 free on its disk")
        .arg(sizeText(marginBytes));
}

QString spillInMemoryText(std::uint64_t capBytes)
{
    return QStringLiteral("the temporary file of the list lies in memory (tmpfs) and has reached its cap of %1")
        .arg(sizeText(capBytes));
}

// The reason lands mid-text with a full stop after it, so it should bring none.
QString linesNotKeptText(const QString& reason)
{
    return QStringLiteral("Lines can no longer be kept: %1. Lost lines are counted until there is room again")
        .arg(reason);
}

// OutputList::keep() calls this only with a count above zero.
QString linesKeptAgainText(std::uint64_t lost)
{
    return lost == 1 ? QStringLiteral("Lines are kept again; 1 line was lost")
                     : QStringLiteral("Lines are kept again; %1 lines were lost").arg(groupedNumber(lost));
}

} // namespace wrenlow
