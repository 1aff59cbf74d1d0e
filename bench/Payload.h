// SPDX-License-Identifier: MIT
#pragma once

#include "DatagramSizes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wrenlow::bench {

// What a blast sends, shared by the blaster and every receiver so that a receiver can rebuild
// any datagram from its index alone and check what arrived byte for byte.
struct BlastPlan {
    std::uint64_t seed = 1;
    int size = 16;   // bytes per datagram, or one of the random kinds below
    int sources = 1; // source ports, taken in turn ...
    int chunk = 64;  // ... this many consecutive datagrams each, so order is kept
    int firstSourcePort = 40000;

    // 0 to 65,507 bytes of random bytes (control characters, invalid UTF-8 and all), or of
    // printable ASCII for comparison.
    static constexpr int kRandomSize = -1;
    static constexpr int kRandomSizeText = -2;

    std::string text() const; // "seed:size:sources:chunk:firstSourcePort"
    static bool parse(std::string_view text, BlastPlan& plan);
    bool randomBytes() const { return size == kRandomSize; }
    bool randomSize() const { return size == kRandomSize || size == kRandomSizeText; }
};

// The blast goes over IPv4, so no datagram is longer than its largest payload.
using wrenlow::kMaxPayloadIPv4;

// A datagram starts with a header in ASCII when it is long enough: ten digits of its index,
// ':', and from kStampedSize on the send time (CLOCK_MONOTONIC, 16 hex digits) and ':'.
// Receivers find the index and the stamp there; what follows is filler or random bytes.
constexpr std::size_t kIndexDigits = 10;
constexpr std::size_t kIndexedSize = kIndexDigits + 1;
constexpr std::size_t kStampedSize = kIndexedSize + 16 + 1;

std::size_t payloadSize(const BlastPlan& plan, std::uint64_t index);
// Writes datagram `index` into `out` (room for kMaxPayloadIPv4 bytes); returns its size.
std::size_t makePayload(const BlastPlan& plan, std::uint64_t index, std::uint64_t stampNs, char* out);
int sourcePort(const BlastPlan& plan, std::uint64_t index);
// `size` bytes of what a hostile peer sends (the random content above), or of printable ASCII.
void fillHostile(std::uint64_t seed, char* out, std::size_t size);
void fillPrintable(std::uint64_t seed, char* out, std::size_t size);

struct Header {
    bool hasIndex = false;
    bool hasStamp = false;
    std::uint64_t index = 0;
    std::uint64_t stampNs = 0;
};
Header readHeader(std::string_view payload);

std::uint64_t monotonicNs();
std::uint64_t processCpuNs();

} // namespace wrenlow::bench
