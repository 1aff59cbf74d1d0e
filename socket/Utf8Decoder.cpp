// SPDX-License-Identifier: MIT
#include "Utf8Decoder.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace wrenlow {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool continuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// Widens 16 ASCII bytes to UTF-16. Writing 16 units is always safe where this is called: no
// byte ever makes more than one unit but the four-byte forms, which make two of four bytes,
// so the output never runs ahead of the input.
void widen16(const unsigned char* s, char16_t* d)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(bytes, zero));
}

// The bytes a lead byte allows second; the third and fourth are always 80..BF. Narrower than
// 80..BF exactly where a sequence would be overlong (E0, F0), an encoded surrogate (ED) or
// past U+10FFFF (F4). Lead bytes C0, C1 and F5..FF, and continuations, start no sequence.
struct Lead {
    unsigned char length; // 0: starts no sequence
    unsigned char low;
    unsigned char high;
};

constexpr Lead leadOf(unsigned b)
{
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    return {0, 0, 0};
}

struct LeadTable {
    Lead entry[128];
    constexpr LeadTable() : entry{}
    {
        for (unsigned b = 0; b < 128; ++b)
            entry[b] = leadOf(0x80 + b);
    }
};

constexpr LeadTable kLeads;

} // namespace

QString Utf8Decoder::decode(QByteArrayView bytes)
{
    QString text;
    decode(bytes, text);
    return text;
}

void Utf8Decoder::decode(QByteArrayView bytes, QString& text)
{
    const qsizetype size = bytes.size();
    if (size == 0) {
        text.truncate(0);
        return;
    }
    text.resize(size);
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const end = s + size;
    char16_t* const start = reinterpret_cast<char16_t*>(text.data());
    char16_t* d = start;

    while (s < end) {
        // ASCII, 16 bytes at a time, up to the first byte that is not.
        while (end - s >= 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(block));
            widen16(s, d);
            if (high == 0) {
                s += 16;
                d += 16;
                continue;
            }
            const int ascii = __builtin_ctz(high);
            s += ascii;
            d += ascii;
            break;
        }
        // Then a run of anything else, a sequence at a time, until ASCII comes back.
        while (s < end) {
            const unsigned b = *s;
            if (b < 0x80) {
                *d++ = static_cast<char16_t>(b);
                ++s;
                if (end - s >= 16 && *s < 0x80)
                    break;
                continue;
            }
            const Lead lead = kLeads.entry[b - 0x80];
            const qsizetype left = end - s;
            // The well-formed forms first, each with one test of its bytes.
            if (lead.length == 2 && left >= 2 && continuation(s[1])) {
                *d++ = static_cast<char16_t>(((b & 0x1F) << 6) | (s[1] & 0x3F));
                s += 2;
                continue;
            }
            if (lead.length == 3 && left >= 3 && s[1] >= lead.low && s[1] <= lead.high && continuation(s[2])) {
                *d++ = static_cast<char16_t>(((b & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F));
                s += 3;
                continue;
            }
            if (lead.length == 4 && left >= 4 && s[1] >= lead.low && s[1] <= lead.high && continuation(s[2])
                && continuation(s[3])) {
                const std::uint32_t cp = ((b & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6)
                                         | (s[3] & 0x3Fu);
                d[0] = static_cast<char16_t>(0xD7C0 + (cp >> 10));
                d[1] = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
                d += 2;
                s += 4;
                continue;
            }
            // Broken: one U+FFFD for the longest start that could still have been well formed,
            // and reading goes on at the first byte that could not belong to it.
            qsizetype taken = 1;
            if (lead.length != 0 && left >= 2 && s[1] >= lead.low && s[1] <= lead.high) {
                taken = 2;
                if (lead.length == 4 && left >= 3 && continuation(s[2]))
                    taken = 3;
            }
            *d++ = kReplacement;
            s += taken;
        }
    }
    text.truncate(d - start);
}

} // namespace wrenlow
