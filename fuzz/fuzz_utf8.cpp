// SPDX-License-Identifier: MIT
// The received text's two conversions, for any bytes: into text the way Qt's own decoder does
// it, and back into the UTF-8 the output list keeps.
#include "Properties.h"
#include "Utf8Decoder.h"
#include "Utf8Encoder.h"

#include <QStringDecoder>

#include <cstdint>
#include <vector>

using namespace wrenlow::fuzz;

namespace {

QString hex(const std::uint8_t* data, std::size_t size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(std::min<std::size_t>(size, 64)))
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
    QStringDecoder qt(QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QString expected = qt.decode(bytes);
    const QString text = wrenlow::Utf8Decoder::decode(bytes);
    if (text != expected)
        fail("the decoder gives the text Qt's decoder gives", hex(data, size));

    // Decoded text is always well formed, so it always encodes, and to what Qt makes of it.
    if (encoded(text) != text.toUtf8())
        fail("decoded text encodes as Qt encodes it", hex(data, size));

    // Any UTF-16 at all, lone surrogates included: encoded exactly, or refused exactly when
    // a surrogate is unpaired.
    const QString units = utf16From(data, size);
    bool unpaired = false;
    for (qsizetype i = 0; i < units.size(); ++i) {
        const char16_t u = units.at(i).unicode();
        const bool paired = QChar::isHighSurrogate(u) && i + 1 < units.size() && QChar::isLowSurrogate(units.at(i + 1).unicode());
        unpaired = unpaired || (QChar::isSurrogate(u) && !paired);
        i += paired ? 1 : 0;
    }
    const QByteArray utf8 = encoded(units);
    if (unpaired ? !utf8.isNull() : utf8 != units.toUtf8())
        fail(unpaired ? "text with an unpaired surrogate is refused" : "UTF-16 encodes as Qt encodes it", hex(data, size));
    return 0;
}
