// SPDX-License-Identifier: MIT
#include "LineSnapshot.h"

#include "DatagramKeeper.h"
#include "Failure.h"
#include "LineEntry.h"
#include "LineIndex.h"
#include "ListText.h"
#include "SystemWords.h"
#include "Utf8Decoder.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wrenlow {

namespace {

// Spilled lines are read ahead this much at a time: a call for every 16,000 lines of 50
// characters, in a buffer that stays in the caches.
constexpr std::uint64_t kReadAheadBytes = std::uint64_t{1} << 20;

} // namespace

const char* LineSnapshot::bytes(std::uint64_t start, std::uint64_t size)
{
    if (!m_store.spilling || start < m_store.spillStart || size > kReadAheadBytes)
        return m_store.bytes(start, size, m_held);
    if (start < m_aheadStart || start + size > m_aheadEnd) {
        // All the run's bytes up to the snapshot's end are in the file already.
        const std::uint64_t until = std::max(start + size, std::min(m_store.end, start + kReadAheadBytes));
        m_aheadEnd = 0;
        if (m_store.bytes(start, until - start, m_ahead) == nullptr)
            return nullptr;
        m_aheadStart = start;
        m_aheadEnd = until;
    }
    return m_ahead.constData() + (start - m_aheadStart);
}

int LineSnapshot::entry(qsizetype line, std::uint64_t& where, std::int64_t& listed)
{
    if (line >= m_store.count) {
        where = m_store.end;
        listed = 0;
        return 0;
    }
    const std::uint64_t block = static_cast<std::uint64_t>(line) / LineIndex::kBlockLines;
    if (block != m_blockNumber) {
        m_blockNumber = UINT64_MAX;
        m_block = m_store.block(block, m_heldBlock);
        if (m_block.empty())
            return EIO;
        m_blockNumber = block;
    }
    const std::size_t slot = static_cast<std::size_t>(line) % LineIndex::kBlockLines * LineIndex::kEntryWords;
    where = m_block[slot];
    listed = static_cast<std::int64_t>(m_block[slot + 1]);
    return 0;
}

const LineSnapshot::Line& LineSnapshot::read(qsizetype index)
{
    const auto fail = [index](int error) { return Failure(error, cannotReadText(index + 1, systemWords(error))); };
    if (index < 0 || index >= m_store.count)
        throw fail(EINVAL);
    std::uint64_t first = 0;
    std::int64_t listed = 0;
    if (const int error = entry(index, first, listed))
        throw fail(error);
    // The entry after the snapshot's last line may be being written: the end says where that
    // line ends instead, which entry() gives for it.
    std::uint64_t next = 0;
    std::int64_t unused = 0;
    if (const int error = entry(index + 1, next, unused))
        throw fail(error);
    const std::uint64_t start = first & ~LineEntry::kFlagBits;
    const std::uint64_t end = next & ~LineEntry::kFlagBits;
    if (end < start || end > m_store.end)
        throw fail(EIO);
    errno = 0;
    const char* bytes = this->bytes(start, end - start);
    if (bytes == nullptr)
        throw fail(errno != 0 ? errno : EIO);
    const auto size = static_cast<qsizetype>(end - start);

    m_line.kind = static_cast<LineKind>((first & LineEntry::kKindBits) >> LineEntry::kKindShift);
    m_line.listed = LineTime(std::chrono::duration_cast<LineTime::duration>(std::chrono::nanoseconds(listed)));
    m_line.datagram = (first & LineEntry::kDatagramFlag) != 0;
    m_line.utf16 = !m_line.datagram && (first & LineEntry::kUtf16Flag) != 0;
    m_line.head = {};
    m_line.bytes = QByteArrayView(bytes, size);
    if (!m_line.datagram)
        return m_line;
    // As DatagramEntry::parts() splits it, member by member: a pair of views built and copied
    // whole went through the stack and stalled each line on its way back.
    const qsizetype headBytes = DatagramEntry::senderBytes(bytes, std::uint64_t(size));
    m_line.head = QByteArrayView(bytes + (size > 0 ? 1 : 0), headBytes);
    m_line.bytes = size > 0 ? QByteArrayView(bytes + 1 + headBytes, size - 1 - headBytes) : QByteArrayView();
    if (first & LineEntry::kKeptFlag) {
        const std::optional<DatagramEntry::Kept> kept = DatagramEntry::Kept::read(m_line.bytes);
        if (!kept || !m_store.keeper)
            throw fail(EIO);
        // The head may lie in m_held or m_ahead, which the datagram must not overwrite.
        m_kept.resize(static_cast<qsizetype>(kept->size));
        if (const int error = m_store.keeper->read(kept->at, kept->size, m_kept.data()))
            throw fail(error);
        m_line.bytes = m_kept;
    }
    return m_line;
}

QString LineSnapshot::textOf(const Line& line)
{
    // A leading U+FEFF is part of the text, not a byte order mark to drop.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    if (line.datagram)
        return decoder.decode(line.head) + Utf8Decoder::decode(line.bytes);
    if (line.utf16) {
        QString text(line.bytes.size() / 2, Qt::Uninitialized);
        std::memcpy(text.data(), line.bytes.data(), static_cast<std::size_t>(text.size()) * 2);
        return text;
    }
    return decoder.decode(line.bytes);
}

} // namespace wrenlow
