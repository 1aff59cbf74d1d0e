// SPDX-License-Identifier: MIT
// Received bytes as text, for any bytes: the decoder must read them exactly as ICU does, one
// U+FFFD per maximal subpart of broken UTF-8, and well-formed input must round-trip.
#include "Properties.h"
#include "Utf8Decoder.h"

#include <unicode/ustring.h>

#include <cstdint>
#include <vector>

using namespace wrenlow::fuzz;

namespace {

QString hex(const std::uint8_t* data, std::size_t size)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(std::min<std::size_t>(size, 64))).toHex(' '));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = wrenlow::Utf8Decoder::decode(bytes);

    std::vector<UChar> units(size + 1);
    int32_t length = 0;
    int32_t substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, bytes.data(),
                         static_cast<int32_t>(size), 0xFFFD, &substitutions, &status);
    require(U_SUCCESS(status), "ICU reads any bytes");
    if (text != QString(reinterpret_cast<const QChar*>(units.data()), length))
        fail("the decoder gives the text ICU gives", hex(data, size));

    require(text.size() <= bytes.size(), "no byte makes more than one unit");
    if (validUtf8(data, size)) {
        require(substitutions == 0, "well-formed input needs no substitution");
        require(text.toUtf8() == bytes, "well-formed input comes back as it was");
    }
    return 0;
}
