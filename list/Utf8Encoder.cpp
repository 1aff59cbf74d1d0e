// SPDX-License-Identifier: MIT
#include "Utf8Encoder.h"

#include <QChar>

#include <array>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#define WRENLOW_UTF8_SSE2 1
#if defined(__GNUC__)
// Chosen at run time: the program must also run where AVX2 is missing.
#define WRENLOW_UTF8_AVX2 __attribute__((target("avx2")))
#endif
#endif

namespace wrenlow {

namespace {

// Stores the first `count` bytes of `word`, lowest first, and three more, which the next
// character overwrites or which lie past the end of the text.
inline char* putWord(char* out, std::uint32_t word, std::uint32_t count)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                    static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
    std::memcpy(out, bytes, sizeof bytes);
    return out + count;
}

#if WRENLOW_UTF8_SSE2
__m128i units16(int value)
{
    return _mm_set1_epi16(static_cast<short>(value));
}

__m128i unitsWhere(__m128i units, int mask, int value)
{
    return _mm_cmpeq_epi16(_mm_and_si128(units, units16(mask)), units16(value));
}

// Encodes the eight units at `units` (from which nine may be read) for all eight at once,
// each as a word of up to four bytes, and stores the words one after the other, each over the
// unused rest of the one before; returns where the next block goes. `pairEnds` says whether
// the first unit ends a surrogate pair and becomes whether the next block's first one does.
// Null, having written some bytes, when a surrogate is unpaired. The output pointer goes by
// value throughout: held by reference, every byte stored could alias it, so the compiler
// would reload it after each.
char* encodeBlock(const char16_t* units, char* out, std::uint32_t& pairEnds)
{
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 1));
    const __m128i ascii = unitsWhere(u, 0xFF80, 0);
    const __m128i two = _mm_andnot_si128(ascii, unitsWhere(u, 0xF800, 0));
    const __m128i surrogate = unitsWhere(u, 0xF800, 0xD800);
    const __m128i three = _mm_andnot_si128(_mm_or_si128(_mm_or_si128(ascii, two), surrogate), units16(-1));
    const __m128i pairStart = _mm_and_si128(unitsWhere(u, 0xFC00, 0xD800), unitsWhere(next, 0xFC00, 0xDC00));
    const __m128i pairEnd = _mm_or_si128(_mm_slli_si128(pairStart, 2), _mm_cvtsi32_si128(pairEnds != 0 ? 0xFFFF : 0));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_or_si128(pairStart, pairEnd), surrogate)) != 0xFFFF)
        return nullptr;

    const __m128i low6 = _mm_and_si128(u, units16(0x3F));
    const __m128i twoFirst = _mm_or_si128(_mm_or_si128(units16(0x80C0), _mm_srli_epi16(u, 6)), _mm_slli_epi16(low6, 8));
    const __m128i threeFirst = _mm_or_si128(_mm_or_si128(units16(0x80E0), _mm_srli_epi16(u, 12)),
                                            _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(u, 6), units16(0x3F)), 8));
    const __m128i threeLast = _mm_or_si128(units16(0x80), low6);
    // The code point over 2^10 of the pair starting here; the ten bits below come from `next`.
    const __m128i top = _mm_add_epi16(_mm_and_si128(u, units16(0x3FF)), units16(0x40));
    const __m128i fourFirst = _mm_or_si128(_mm_or_si128(units16(0x80F0), _mm_srli_epi16(top, 8)),
                                           _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(top, 2), units16(0x3F)), 8));
    const __m128i fourLast =
        _mm_or_si128(_mm_or_si128(units16(0x8080), _mm_slli_epi16(_mm_and_si128(top, units16(3)), 4)),
                     _mm_or_si128(_mm_and_si128(_mm_srli_epi16(next, 6), units16(0x0F)),
                                  _mm_slli_epi16(_mm_and_si128(next, units16(0x3F)), 8)));

    const __m128i first =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(ascii, u), _mm_and_si128(two, twoFirst)),
                     _mm_or_si128(_mm_and_si128(three, threeFirst), _mm_and_si128(pairStart, fourFirst)));
    const __m128i last = _mm_or_si128(_mm_and_si128(three, threeLast), _mm_and_si128(pairStart, fourLast));
    const __m128i length =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(ascii, units16(1)), _mm_and_si128(two, units16(2))),
                     _mm_or_si128(_mm_and_si128(three, units16(3)), _mm_and_si128(pairStart, units16(4))));
    __m128i end = _mm_add_epi16(length, _mm_slli_si128(length, 2));
    end = _mm_add_epi16(end, _mm_slli_si128(end, 4));
    end = _mm_add_epi16(end, _mm_slli_si128(end, 8));

    alignas(16) std::uint32_t encoded[8];
    alignas(16) std::uint16_t at[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(encoded), _mm_unpacklo_epi16(first, last));
    _mm_store_si128(reinterpret_cast<__m128i*>(encoded + 4), _mm_unpackhi_epi16(first, last));
    _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_sub_epi16(end, length));
    for (int k = 0; k < 8; ++k)
        std::memcpy(out + at[k], &encoded[k], sizeof encoded[k]);
    pairEnds = static_cast<std::uint32_t>(_mm_extract_epi16(pairStart, 7)) & 1;
    return out + _mm_extract_epi16(end, 7);
}
#endif

#if defined(WRENLOW_UTF8_AVX2)
// For four words of which the first 0 to 4 bytes are used, indexed by the four counts in base
// 5, the shuffle that moves the used bytes to the front in order.
constexpr std::array<std::array<std::uint8_t, 16>, 625> kPack = [] {
    std::array<std::array<std::uint8_t, 16>, 625> pack{};
    for (unsigned index = 0; index < 625; ++index) {
        unsigned to = 0;
        for (unsigned word = 0, counts = index; word < 4; ++word, counts /= 5) {
            for (unsigned byte = 0; byte < counts % 5; ++byte)
                pack[index][to++] = static_cast<std::uint8_t>(4 * word + byte);
        }
        while (to < 16)
            pack[index][to++] = 0x80;
    }
    return pack;
}();

WRENLOW_UTF8_AVX2 __m256i wide16(int value)
{
    return _mm256_set1_epi16(static_cast<short>(value));
}

WRENLOW_UTF8_AVX2 __m256i wideWhere(__m256i units, int mask, int value)
{
    return _mm256_cmpeq_epi16(_mm256_and_si256(units, wide16(mask)), wide16(value));
}

// Each unit takes the value of the one before it, across the two halves; the first takes `first`.
WRENLOW_UTF8_AVX2 __m256i wideLater(__m256i x, __m256i first)
{
    const __m256i shifted = _mm256_alignr_epi8(x, _mm256_permute2x128_si256(x, x, 0x08), 14);
    return _mm256_or_si256(shifted, first);
}

WRENLOW_UTF8_AVX2 char* packFour(__m128i words, std::int32_t group, char* out)
{
    const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPack[group & 0x3FF].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(words, order));
    return out + (group >> 10);
}

// encodeBlock() for 16 units, from which 18 may be read; it writes 16 bytes for every four.
WRENLOW_UTF8_AVX2 char* encodeWide(const char16_t* units, char* out, std::uint32_t& pairEnds)
{
    const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + 1));
    const __m256i ascii = wideWhere(u, 0xFF80, 0);
    const __m256i two = _mm256_andnot_si256(ascii, wideWhere(u, 0xF800, 0));
    const __m256i surrogate = wideWhere(u, 0xF800, 0xD800);
    const __m256i three = _mm256_andnot_si256(_mm256_or_si256(_mm256_or_si256(ascii, two), surrogate), wide16(-1));
    const __m256i pairStart = _mm256_and_si256(wideWhere(u, 0xFC00, 0xD800), wideWhere(next, 0xFC00, 0xDC00));
    const __m256i pairEnd = wideLater(pairStart, _mm256_set_epi64x(0, 0, 0, pairEnds != 0 ? 0xFFFF : 0));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_or_si256(pairStart, pairEnd), surrogate)) != -1)
        return nullptr;

    const __m256i low6 = _mm256_and_si256(u, wide16(0x3F));
    const __m256i twoFirst =
        _mm256_or_si256(_mm256_or_si256(wide16(0x80C0), _mm256_srli_epi16(u, 6)), _mm256_slli_epi16(low6, 8));
    const __m256i threeFirst =
        _mm256_or_si256(_mm256_or_si256(wide16(0x80E0), _mm256_srli_epi16(u, 12)),
                        _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(u, 6), wide16(0x3F)), 8));
    const __m256i threeLast = _mm256_or_si256(wide16(0x80), low6);
    const __m256i top = _mm256_add_epi16(_mm256_and_si256(u, wide16(0x3FF)), wide16(0x40));
    const __m256i fourFirst =
        _mm256_or_si256(_mm256_or_si256(wide16(0x80F0), _mm256_srli_epi16(top, 8)),
                        _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(top, 2), wide16(0x3F)), 8));
    const __m256i fourLast =
        _mm256_or_si256(_mm256_or_si256(wide16(0x8080), _mm256_slli_epi16(_mm256_and_si256(top, wide16(3)), 4)),
                        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(next, 6), wide16(0x0F)),
                                        _mm256_slli_epi16(_mm256_and_si256(next, wide16(0x3F)), 8)));

    const __m256i first =
        _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(ascii, u), _mm256_and_si256(two, twoFirst)),
                        _mm256_or_si256(_mm256_and_si256(three, threeFirst), _mm256_and_si256(pairStart, fourFirst)));
    const __m256i last = _mm256_or_si256(_mm256_and_si256(three, threeLast), _mm256_and_si256(pairStart, fourLast));
    const __m256i length =
        _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(ascii, wide16(1)), _mm256_and_si256(two, wide16(2))),
                        _mm256_or_si256(_mm256_and_si256(three, wide16(3)), _mm256_and_si256(pairStart, wide16(4))));
    // For each four units, their counts in base 5 and, from bit 10, their sum.
    const __m256i weights = _mm256_set1_epi64x(0x047D'0419'0405'0401);
    const __m256i sums = _mm256_madd_epi16(length, weights);
    alignas(32) std::int32_t groups[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(groups), _mm256_hadd_epi32(sums, sums));
    const __m256i low = _mm256_unpacklo_epi16(first, last);
    const __m256i high = _mm256_unpackhi_epi16(first, last);
    out = packFour(_mm256_castsi256_si128(low), groups[0], out);
    out = packFour(_mm256_castsi256_si128(high), groups[1], out);
    out = packFour(_mm256_extracti128_si256(low, 1), groups[4], out);
    pairEnds = static_cast<std::uint32_t>(_mm256_extract_epi16(pairStart, 15)) & 1;
    return packFour(_mm256_extracti128_si256(high, 1), groups[5], out);
}

// Advances over the 16-unit blocks; null as encodeBlock(). It leaves the last 18 to 33 units
// to the blocks of eight, so that a machine with AVX2 runs and tests the blocks every other
// machine relies on as well.
WRENLOW_UTF8_AVX2 char* encodeWideBlocks(const char16_t* units, qsizetype size, qsizetype& i, char* out,
                                         std::uint32_t& pairEnds)
{
    while (size - i >= 34) {
        const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + i));
        if (_mm256_testz_si256(u, wide16(0xFF80)) != 0) {
            const __m256i packed = _mm256_packus_epi16(u, u);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08)));
            out += 16;
        } else if ((out = encodeWide(units + i, out, pairEnds)) == nullptr) {
            return nullptr;
        }
        i += 16;
    }
    return out;
}

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

} // namespace

std::int64_t Utf8Encoder::encode(QStringView text, char* const out)
{
    const char16_t* const units = text.utf16();
    const qsizetype size = text.size();
    char* o = out;
    qsizetype i = 0;
#if WRENLOW_UTF8_SSE2
    std::uint32_t pairEnds = 0;
#if defined(WRENLOW_UTF8_AVX2)
    if (hasAvx2() && (o = encodeWideBlocks(units, size, i, o, pairEnds)) == nullptr)
        return -1;
#endif
    while (size - i >= 9) {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        if (_mm_movemask_epi8(unitsWhere(u, 0xFF80, 0)) == 0xFFFF) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(u, u));
            o += 8;
        } else if ((o = encodeBlock(units + i, o, pairEnds)) == nullptr) {
            return -1;
        }
        i += 8;
    }
    i += pairEnds;
#endif
    while (i < size) {
        const std::uint32_t unit = units[i];
        if (unit < 0x80) {
            *o++ = static_cast<char>(unit);
            ++i;
        } else if (!QChar::isSurrogate(unit)) {
            // Two bytes or three, chosen without a branch.
            const std::uint32_t three = unit >= 0x800;
            const std::uint32_t twoWord = (0xC0 | unit >> 6) | (0x80 | (unit & 0x3F)) << 8;
            const std::uint32_t threeWord =
                (0xE0 | unit >> 12) | (0x80 | ((unit >> 6) & 0x3F)) << 8 | (0x80 | (unit & 0x3F)) << 16;
            o = putWord(o, three != 0 ? threeWord : twoWord, 2 + three);
            ++i;
        } else {
            if (!QChar::isHighSurrogate(unit) || i + 1 == size || !QChar::isLowSurrogate(units[i + 1]))
                return -1;
            const char32_t codePoint = QChar::surrogateToUcs4(char16_t(unit), units[i + 1]);
            o = putWord(o,
                        (0xF0 | codePoint >> 18) | (0x80 | ((codePoint >> 12) & 0x3F)) << 8
                            | (0x80 | ((codePoint >> 6) & 0x3F)) << 16 | (0x80 | (codePoint & 0x3F)) << 24,
                        4);
            i += 2;
        }
    }
    return o - out;
}

} // namespace wrenlow
