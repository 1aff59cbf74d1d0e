// SPDX-License-Identifier: MIT
// Received bytes as text and back, for any bytes: the decoder must read them exactly as ICU
// does, one U+FFFD per maximal subpart of broken UTF-8, and the encoder that keeps the text in
// the output list must write what Qt writes, or refuse text with an unpaired surrogate.
#include "DatagramSizes.h"
#include "Properties.h"
#include "Utf8Decoder.h"
#include "Utf8Encoder.h"

#include <unicode/ustring.h>

#include <cstdint>
#include <vector>

using namespace wrenlow::fuzz;

namespace {

// The runner gives inputs no longer than a datagram over IPv4.
static_assert(WRENLOW_FUZZ_MAX_LEN == wrenlow::kMaxPayloadIPv4);

QString hex(const std::uint8_t* data, std::size_t size)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(std::min<std::size_t>(size, 64)))
            .toHex(' '));
}

// The encoder's bytes for `text`, or a null array when it refused it.
QByteArray encoded(const QString& text)
{
    const auto room = static_cast<std::size_t>(wrenlow::Utf8Encoder::room(text.size()));
    std::vector<char> out(room);
    const std::int64_t length = wrenlow::Utf8Encoder::encode(text, out.data());
    require(length >= -1 && length <= static_cast<std::int64_t>(room), "the encoder's length fits its room");
    return length < 0 ? QByteArray() : QByteArray(out.data(), static_cast<qsizetype>(length));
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

    // Decoded text is always well formed, so it always encodes, and to what Qt makes of it.
    if (encoded(text) != text.toUtf8())
        fail("decoded text encodes as Qt encodes it", hex(data, size));

    // Any UTF-16 at all, lone surrogates included: encoded exactly, or refused exactly when
    // a surrogate is unpaired.
    const QString units16 = utf16From(data, size);
    bool unpaired = false;
    for (qsizetype i = 0; i < units16.size(); ++i) {
        const char16_t u = units16.at(i).unicode();
        const bool paired =
            QChar::isHighSurrogate(u) && i + 1 < units16.size() && QChar::isLowSurrogate(units16.at(i + 1).unicode());
        unpaired = unpaired || (QChar::isSurrogate(u) && !paired);
        i += paired ? 1 : 0;
    }
    const QByteArray utf8 = encoded(units16);
    if (unpaired ? !utf8.isNull() : utf8 != units16.toUtf8())
        fail(unpaired ? "text with an unpaired surrogate is refused" : "UTF-16 encodes as Qt encodes it",
             hex(data, size));
    return 0;
}
