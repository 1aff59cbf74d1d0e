// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QString>

#include <unicode/ustring.h>

#include <vector>

namespace wrenlow::test {

// What received bytes must read as: ICU's decoding, one U+FFFD per maximal subpart of broken
// UTF-8, a leading byte order mark kept. Tests that include this link ICU::uc. On an ICU
// failure the text is null and `error` names it.
inline QString referenceDecoded(QByteArrayView bytes, QString* error = nullptr)
{
    std::vector<UChar> units(static_cast<std::size_t>(bytes.size()) + 1);
    int32_t length = 0;
    int32_t substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, &substitutions, &status);
    if (U_FAILURE(status)) {
        if (error != nullptr)
            *error = QString::fromLatin1(u_errorName(status));
        return QString();
    }
    return QString(reinterpret_cast<const QChar*>(units.data()), length);
}

} // namespace wrenlow::test
