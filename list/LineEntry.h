// SPDX-License-Identifier: MIT
#pragma once

#include "LineStore.h"

#include <cstddef>
#include <cstdint>

namespace wrenlow {

// How a line store lays out its index: what the store writes and a reader of a snapshot of it
// reads back. A line's entry is two words: where its bytes start, with its flags, and when it
// was listed. Index blocks are small enough that the two kept in memory once the index goes to
// disk are a trifle even beside a small budget.
namespace lineentry {

constexpr std::size_t kIndexBlockWords = LineStore::kIndexBlockBytes / sizeof(std::uint64_t);
constexpr std::size_t kEntryWords = LineStore::kIndexEntryBytes / sizeof(std::uint64_t);
constexpr std::size_t kIndexBlockLines = kIndexBlockWords / kEntryWords;
// Marks an entry kept as raw UTF-16 because UTF-8 cannot carry an unpaired surrogate.
constexpr std::uint64_t kUtf16Flag = std::uint64_t{1} << 63;
// The line's kind rides in the two bits below, so that it costs no memory of its own; the
// start offset keeps the bits below the flags, far more than any disk holds.
constexpr int kKindShift = 61;
constexpr std::uint64_t kKindBits = std::uint64_t{3} << kKindShift;
// Marks a received datagram kept as it came: a byte with the length of the sender's part,
// that part in UTF-8, then the datagram's bytes. Its text is decoded from them when read, so
// receiving never encodes a datagram's text back into bytes.
constexpr std::uint64_t kDatagramFlag = std::uint64_t{1} << 60;
// With it, a datagram entry's bytes after the sender's part are where the datagram lies in the
// keeper and its size (8 and 4 bytes, in this machine's order), not the datagram.
constexpr std::uint64_t kKeptFlag = std::uint64_t{1} << 59;
constexpr std::size_t kKeptRefBytes = sizeof(std::uint64_t) + sizeof(std::uint32_t);
constexpr std::uint64_t kFlagBits = kUtf16Flag | kKindBits | kDatagramFlag | kKeptFlag;

} // namespace lineentry

} // namespace wrenlow
