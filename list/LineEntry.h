// SPDX-License-Identifier: MIT
#pragma once

#include "LineKind.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace wrenlow {

// A line's index entry: where its bytes start in the store's run, with its flags, and when it
// was listed. The line ends where the next one starts. The flags ride in the start's top bits,
// far more than any disk holds, so that they cost no memory of their own.
struct LineEntry {
    std::uint64_t where = 0;
    std::int64_t listed = 0;

    // Marks an entry kept as raw UTF-16 because UTF-8 cannot carry an unpaired surrogate.
    static constexpr std::uint64_t kUtf16Flag = std::uint64_t{1} << 63;
    // The line's kind rides in the two bits below.
    static constexpr int kKindShift = 61;
    static constexpr std::uint64_t kKindBits = std::uint64_t{3} << kKindShift;
    // Marks a received datagram kept as it came (see DatagramEntry). Its text is decoded from
    // its bytes when read, so receiving never encodes a datagram's text back into bytes.
    static constexpr std::uint64_t kDatagramFlag = std::uint64_t{1} << 60;
    // With it, the datagram lies in the keeper and the entry's bytes say where.
    static constexpr std::uint64_t kKeptFlag = std::uint64_t{1} << 59;
    static constexpr std::uint64_t kFlagBits = kUtf16Flag | kKindBits | kDatagramFlag | kKeptFlag;

    static LineEntry text(std::uint64_t start, LineKind kind, bool utf16, std::int64_t listed)
    {
        return {start | (utf16 ? kUtf16Flag : 0) | kindBits(kind), listed};
    }
    static LineEntry datagram(std::uint64_t start, LineKind kind, bool kept, std::int64_t listed)
    {
        return {start | kDatagramFlag | (kept ? kKeptFlag : 0) | kindBits(kind), listed};
    }

    std::uint64_t start() const { return where & ~kFlagBits; }
    LineKind kind() const { return static_cast<LineKind>((where & kKindBits) >> kKindShift); }
    bool isUtf16() const { return where & kUtf16Flag; }
    bool isDatagram() const { return where & kDatagramFlag; }
    bool isKept() const { return where & kKeptFlag; }

private:
    static std::uint64_t kindBits(LineKind kind) { return std::uint64_t(kind) << kKindShift; }
};

// A datagram entry's bytes: one with the length of the sender's part, that part in UTF-8, then
// the datagram's bytes, or for one in the keeper, its reference there.
struct DatagramEntry {
    // The longest sender's part the length byte can give.
    static constexpr std::size_t kLongestSender = 255;

    // Where a kept datagram lies in the keeper, and its size: 8 and 4 bytes, in this machine's
    // order.
    struct Kept {
        std::uint64_t at = 0;
        std::uint32_t size = 0;
        static constexpr std::size_t kBytes = sizeof(std::uint64_t) + sizeof(std::uint32_t);

        void write(char* out) const
        {
            std::memcpy(out, &at, sizeof at);
            std::memcpy(out + sizeof at, &size, sizeof size);
        }
        // None from bytes of another length.
        static std::optional<Kept> read(QByteArrayView bytes)
        {
            if (bytes.size() != qsizetype(kBytes))
                return std::nullopt;
            Kept kept;
            std::memcpy(&kept.at, bytes.data(), sizeof kept.at);
            std::memcpy(&kept.size, bytes.data() + sizeof kept.at, sizeof kept.size);
            return kept;
        }
    };

    // The sender's part and what follows it; a length byte past the end (never written so)
    // gives all to the sender.
    static std::pair<QByteArrayView, QByteArrayView> parts(const char* bytes, std::uint64_t size)
    {
        if (size == 0)
            return {};
        const auto sender = static_cast<std::uint64_t>(senderBytes(bytes, size));
        return {QByteArrayView(bytes + 1, static_cast<qsizetype>(sender)),
                QByteArrayView(bytes + 1 + sender, static_cast<qsizetype>(size - 1 - sender))};
    }
    // The sender's part's length alone: 0 for no bytes.
    static qsizetype senderBytes(const char* bytes, std::uint64_t size)
    {
        return size == 0 ? 0 : static_cast<qsizetype>(std::min<std::uint64_t>(static_cast<unsigned char>(bytes[0]), size - 1));
    }
};

} // namespace wrenlow
