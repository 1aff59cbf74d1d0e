// SPDX-License-Identifier: MIT
#include "PrimingText.h"

#include <cstdint>

namespace wrenlow {

namespace {

// One character's UTF-8, of a code point no surrogate.
int encode(std::uint32_t point, char* out)
{
    if (point < 0x80) {
        out[0] = static_cast<char>(point);
        return 1;
    }
    if (point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (point >> 6));
        out[1] = static_cast<char>(0x80 | (point & 0x3F));
        return 2;
    }
    if (point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (point >> 12));
        out[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (point >> 18));
    out[1] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (point & 0x3F));
    return 4;
}

} // namespace

QByteArray primingBytes(int row, qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size);
    std::uint32_t state = 0x9E3779B9u ^ (static_cast<std::uint32_t>(row) * 0x85EBCA6Bu);
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    char unit[4];
    while (bytes.size() + 4 <= size) {
        const std::uint32_t pick = next();
        std::uint32_t point = 0;
        switch (pick % 8) {
        case 0: // a control character or a byte no sequence starts with
            bytes.append(static_cast<char>(pick % 3 == 0 ? 0x80 + (pick >> 8) % 64 : (pick >> 8) % 32));
            continue;
        case 1:
        case 2: // printable ASCII
            point = 0x20 + (pick >> 8) % 95;
            break;
        case 3: // two bytes: Latin, Greek, Cyrillic, Hebrew, Arabic and their neighbours
            point = 0x80 + (pick >> 8) % 0x780;
            break;
        case 7: // past the first plane
            point = 0x10000 + (pick >> 8) % 0x100000;
            break;
        default: // anywhere else in the first plane
            point = 0x800 + (pick >> 8) % 0xF800;
            if (point >= 0xD800 && point < 0xE000)
                point -= 0x800;
            break;
        }
        bytes.append(unit, encode(point, unit));
    }
    return bytes;
}

} // namespace wrenlow
