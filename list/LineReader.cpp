// SPDX-License-Identifier: MIT
#include "LineReader.h"

#include "ByteRun.h"
#include "DatagramKeeper.h"
#include "Failure.h"
#include "LineIndex.h"
#include "ListText.h"
#include "SystemWords.h"
#include "TextPrefix.h"
#include "Utf8Decoder.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wrenlow {

namespace {

// Turns an index entry and the bytes it points at back into text or into a datagram. Both public
// methods go through stored, which works out a line's extent from two neighbouring entries, and
// datagramOf, which follows a kept datagram into the keeper. Views returned on the way may point
// into buffers owned by the caller, so those must live as long as the view is used. Read errors
// travel as Failure, made by cannotRead.
QString decodeUtf8(QByteArrayView bytes)
{
    // A leading U+FEFF is part of the text, not a byte order mark to drop.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

Failure cannotRead(qsizetype index, int error)
{
    return Failure(error, cannotReadText(index + 1, systemWords(error)));
}

} // namespace

LineReader::Stored LineReader::stored(qsizetype index, QByteArray& held) const
{
    LineEntry first;
    // Entries hold no length: a line runs up to the next one's start, so 100 followed by 140 gives
    // 40 bytes. The last line has no successor and ends at the run's end, the default here.
    LineEntry next{m_run.end(), 0};
    if (const int error = m_index.entry(index, first))
        throw cannotRead(index, error);
    if (index + 1 < m_index.size()) {
        if (const int error = m_index.entry(index + 1, next))
            throw cannotRead(index, error);
    }
    const std::uint64_t start = first.start();
    const std::uint64_t size = next.start() - start;
    const char* bytes = m_run.inPlace(start, size);
    if (bytes == nullptr) {
        held = QByteArray(static_cast<qsizetype>(size), Qt::Uninitialized);
        if (const int error = m_run.read(start, size, held.data()))
            throw cannotRead(index, error);
        bytes = held.constData();
    }
    return {first, bytes, size};
}

QByteArrayView LineReader::datagramOf(qsizetype index, const Stored& line, QByteArrayView stored, QByteArray& kept,
                                      std::uint64_t most) const
{
    // The minimum is taken in 64 bits before narrowing; the default UINT64_MAX would turn negative
    // as a qsizetype.
    if (!line.entry.isKept())
        return stored.first(static_cast<qsizetype>(std::min<std::uint64_t>(std::uint64_t(stored.size()), most)));
    // For a kept datagram the stored bytes are a reference to its place and size. One that cannot
    // be parsed, or a reader without a keeper, is reported as an input/output error.
    const std::optional<DatagramEntry::Kept> where = DatagramEntry::Kept::read(stored);
    int error = where && m_keeper ? 0 : EIO;
    if (error == 0) {
        const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(where->size, most));
        kept = QByteArray(static_cast<qsizetype>(size), Qt::Uninitialized);
        error = m_keeper->read(where->at, size, kept.data());
    }
    if (error != 0)
        throw cannotRead(index, error);
    return kept;
}

QString LineReader::startOf(qsizetype index, qsizetype units) const
{
    if (index < 0 || index >= m_index.size())
        return QString();
    QByteArray held;
    const Stored line = stored(index, held);
    if (line.entry.isDatagram()) {
        // The limit applies to the datagram alone. The sender's part is decoded whole in front of
        // it, so the result can exceed `units`.
        const auto [sender, datagram] = DatagramEntry::parts(line.bytes, line.size);
        QByteArray kept;
        return decodeUtf8(sender)
            + Utf8Decoder::decode(
                   TextPrefix::of(datagramOf(index, line, datagram, kept, TextPrefix::bytesFor(units)), units));
    }
    if (line.entry.isUtf16()) {
        // Two bytes make one unit, and a negative `units` counts as 0. Copying with memcpy avoids
        // relying on the alignment of the stored bytes.
        const auto size = std::min<qsizetype>(static_cast<qsizetype>(line.size / 2), std::max<qsizetype>(units, 0));
        QString text(size, Qt::Uninitialized);
        std::memcpy(text.data(), line.bytes, static_cast<std::size_t>(size) * 2);
        return text;
    }
    return decodeUtf8(TextPrefix::of(QByteArrayView(line.bytes, static_cast<qsizetype>(line.size)), units));
}

std::optional<QByteArray> LineReader::datagramAt(qsizetype index) const
{
    LineEntry entry;
    if (index < 0 || index >= m_index.size() || m_index.entry(index, entry) != 0 || !entry.isDatagram())
        return std::nullopt;
    QByteArray held;
    const Stored line = stored(index, held);
    QByteArray kept;
    try {
        // The view may point into `held` or `kept`, which end with this call, so the bytes are
        // copied out.
        return datagramOf(index, line, DatagramEntry::parts(line.bytes, line.size).second, kept).toByteArray();
    } catch (const Failure&) {
        return std::nullopt;
    }
}

} // namespace wrenlow
