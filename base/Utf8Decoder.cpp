// SPDX-License-Identifier: MIT
#include "Utf8Decoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#define WRENLOW_UTF8_SSE2 1
#if defined(__GNUC__)
// Chosen at run time: the program must also run where AVX2 is missing.
#define WRENLOW_UTF8_AVX2 __attribute__((target("avx2,popcnt")))
#endif
#endif

namespace wrenlow {

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

// What a byte means as the first of a sequence: how many bytes the sequence takes (0 when no
// sequence starts with it) and the range its second byte must lie in. That range alone tells
// shortest forms from overlong ones, and keeps out surrogates and code points past U+10FFFF;
// later bytes need only be continuations.
struct Lead {
    std::uint8_t length = 0;
    std::uint8_t low = 0;
    std::uint8_t span = 0; // the second byte minus `low`, at most
};

constexpr std::array<Lead, 256> kLeads = [] {
    std::array<Lead, 256> leads{};
    for (int b = 0x00; b <= 0x7F; ++b)
        leads[b] = {1, 0x00, 0xFF};
    for (int b = 0xC2; b <= 0xDF; ++b)
        leads[b] = {2, 0x80, 0x3F};
    for (int b = 0xE0; b <= 0xEF; ++b)
        leads[b] = {3, 0x80, 0x3F};
    leads[0xE0] = {3, 0xA0, 0x1F}; // below A0: overlong
    leads[0xED] = {3, 0x80, 0x1F}; // from A0: surrogates
    for (int b = 0xF0; b <= 0xF4; ++b)
        leads[b] = {4, 0x80, 0x3F};
    leads[0xF0] = {4, 0x90, 0x2F}; // below 90: overlong
    leads[0xF4] = {4, 0x80, 0x0F}; // from 90: past U+10FFFF
    return leads;
}();

// The bits of the first byte that belong to the code point, by the length of its sequence.
constexpr std::uint32_t kFirstBits[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};

// Writes the character of the `length` bytes at `p` (from which four bytes may be read), or
// U+FFFD, as one or two units at `out`; it writes two units whatever it keeps. Masks rather
// than conditions: in hostile text they follow no pattern a branch predictor could learn.
inline void put(const unsigned char* p, std::uint32_t length, std::uint32_t replaced, char16_t*& out)
{
    const std::uint32_t bits =
        (p[0] & kFirstBits[length]) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
    const std::uint32_t keep = replaced - 1;
    const std::uint32_t codePoint = ((bits >> (6 * (4 - length))) & keep) | (kReplacement & ~keep);
    const std::uint32_t pair = (0xFFFFu - codePoint) >> 31;
    const std::uint32_t high = 0xD7C0 + (codePoint >> 10);
    out[0] = static_cast<char16_t>((codePoint & (pair - 1)) | (high & (0u - pair)));
    out[1] = static_cast<char16_t>(0xDC00 | (codePoint & 0x3FF));
    out += 1 + pair;
}

// Decodes the one sequence at `p`, from which four bytes may be read, and returns where the
// next one starts.
inline const unsigned char* decodeOne(const unsigned char* p, char16_t*& out)
{
    const Lead lead = kLeads[p[0]];
    const std::uint32_t present = std::uint32_t(std::uint8_t(p[1] - lead.low) <= lead.span)
        | std::uint32_t((p[2] & 0xC0) == 0x80) << 1 | std::uint32_t((p[3] & 0xC0) == 0x80) << 2;
    // One bit per byte after the first; all ones, never met, when no sequence starts here.
    const std::uint32_t needed = ((1u << lead.length) >> 1) - 1;
    const std::uint32_t replaced = (present & needed) != needed;
    // A broken sequence is one U+FFFD for its maximal subpart: the lead and the bytes after it
    // that still fit, never all of them (that would be a whole sequence).
    const std::uint32_t fitting = static_cast<std::uint32_t>(__builtin_ctz(~present));
    const std::uint32_t subpart = 1 + std::min(fitting, lead.length > 0 ? lead.length - 1u : 0u);
    const std::uint32_t length = replaced != 0 ? subpart : lead.length;
    put(p, length, replaced, out);
    return p + length;
}

#if WRENLOW_UTF8_SSE2
__m128i bytes(int value)
{
    return _mm_set1_epi8(static_cast<char>(value));
}

__m128i inRange(__m128i x, int low, int high)
{
    return _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(x, bytes(low)), bytes(high - low)), _mm_setzero_si128());
}

// Byte-wise shifts, which SSE2 lacks, from word-wise ones and a mask.
template<int n>
__m128i right(__m128i x)
{
    return _mm_and_si128(_mm_srli_epi16(x, n), bytes(0xFF >> n));
}

template<int n>
__m128i left(__m128i x)
{
    return _mm_and_si128(_mm_slli_epi16(x, n), bytes((0xFF << n) & 0xFF));
}

// Each position of `x` takes the value `n` positions before it, across from `before`.
template<int n>
__m128i later(__m128i x, __m128i before)
{
    return _mm_or_si128(_mm_slli_si128(x, n), _mm_srli_si128(before, 16 - n));
}

__m128i pick(__m128i mask, __m128i value)
{
    return _mm_and_si128(mask, value);
}

// What a block tells the next: where its sequences start that run into it, and the second
// half of the surrogate pair its last position starts.
struct Carry {
    __m128i two = _mm_setzero_si128();     // leads that take in the next byte
    __m128i three = _mm_setzero_si128();   // the next two bytes
    __m128i four = _mm_setzero_si128();    // the next three: whole four-byte sequences
    __m128i lowHigh = _mm_setzero_si128(); // the low surrogate's upper and lower byte
    __m128i lowLow = _mm_setzero_si128();
};

// Decodes the 16 positions from `p`, from which 19 bytes may be read, by the rules of kLeads.
// Every byte but a continuation starts a sequence; a continuation starts one only when no lead
// from one to three bytes before takes it in, as part of its sequence or of its maximal subpart. So each position's unit follows from
// the bytes around it, for all 16 at once, and no walk from one sequence to the next is
// needed. Writes 16 units at `out` and keeps as many as the positions give.
void decodeBlock(const unsigned char* p, char16_t*& out, Carry& carry)
{
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
    // Continuation bytes, 80 to BF, are the signed bytes below C0.
    const __m128i more1 = _mm_cmplt_epi8(b1, bytes(0xC0));
    const __m128i more12 = _mm_and_si128(more1, _mm_cmplt_epi8(b2, bytes(0xC0)));
    const __m128i more123 = _mm_and_si128(more12, _mm_cmplt_epi8(b3, bytes(0xC0)));

    const __m128i ascii = _mm_cmpgt_epi8(b0, bytes(-1));
    const __m128i two = _mm_and_si128(inRange(b0, 0xC2, 0xDF), more1);
    // After E0 the second byte must be A0 to BF, after ED 80 to 9F: bit 5 tells them apart.
    const __m128i second80to9F = _mm_cmpeq_epi8(_mm_and_si128(b1, bytes(0x20)), _mm_setzero_si128());
    const __m128i bad3 = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(b0, bytes(0xE0)), second80to9F),
                                      _mm_andnot_si128(second80to9F, _mm_cmpeq_epi8(b0, bytes(0xED))));
    const __m128i three = _mm_andnot_si128(bad3, _mm_and_si128(inRange(b0, 0xE0, 0xEF), more12));
    // After F0 the second byte must be 90 to BF, after F4 80 to 8F: bits 4 and 5 tell.
    const __m128i second80to8F = _mm_cmpeq_epi8(_mm_and_si128(b1, bytes(0x30)), _mm_setzero_si128());
    const __m128i bad4 = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(b0, bytes(0xF0)), second80to8F),
                                      _mm_andnot_si128(second80to8F, _mm_cmpeq_epi8(b0, bytes(0xF4))));
    const __m128i four = _mm_andnot_si128(bad4, _mm_and_si128(inRange(b0, 0xF0, 0xF4), more123));

    // A lead takes in the bytes after it that still fit its sequence, whole or cut short: its
    // maximal subpart, which makes one unit (U+FFFD when cut) at the lead.
    const __m128i lead3 = inRange(b0, 0xE0, 0xEF);
    const __m128i lead4 = inRange(b0, 0xF0, 0xF4);
    const __m128i fits3 = _mm_andnot_si128(bad3, _mm_and_si128(lead3, more1));
    const __m128i fits4 = _mm_andnot_si128(bad4, _mm_and_si128(lead4, more1));
    const __m128i takesOne = _mm_or_si128(two, _mm_or_si128(fits3, fits4));
    const __m128i takesTwo = _mm_or_si128(three, _mm_and_si128(fits4, more12));
    const __m128i twoOrMore = _mm_or_si128(two, _mm_or_si128(three, four));
    const __m128i taken = _mm_or_si128(later<1>(takesOne, carry.two),
                                       _mm_or_si128(later<2>(takesTwo, carry.three), later<3>(four, carry.four)));
    const __m128i afterFour = later<1>(four, carry.four);
    const __m128i replaced = _mm_andnot_si128(_mm_or_si128(taken, _mm_or_si128(ascii, twoOrMore)), bytes(0xFF));

    // Each unit as its upper and lower byte.
    const __m128i high2 = right<2>(_mm_and_si128(b0, bytes(0x1F)));
    const __m128i low2 = _mm_or_si128(left<6>(b0), _mm_and_si128(b1, bytes(0x3F)));
    const __m128i high3 = _mm_or_si128(left<4>(b0), _mm_and_si128(right<2>(b1), bytes(0x0F)));
    const __m128i low3 = _mm_or_si128(left<6>(b1), _mm_and_si128(b2, bytes(0x3F)));
    // The high surrogate: the plane less one, then ten bits of the code point.
    const __m128i plane = _mm_sub_epi8(
        _mm_or_si128(left<2>(_mm_and_si128(b0, bytes(0x07))), _mm_and_si128(right<4>(b1), bytes(0x03))), bytes(1));
    const __m128i high4 = _mm_or_si128(bytes(0xD8), right<2>(plane));
    const __m128i low4 = _mm_or_si128(_mm_or_si128(left<6>(plane), left<2>(_mm_and_si128(b1, bytes(0x0F)))),
                                      _mm_and_si128(right<4>(b2), bytes(0x03)));
    // The low surrogate belongs to the position after its sequence's first byte.
    const __m128i lowHigh = _mm_or_si128(bytes(0xDC), _mm_and_si128(right<2>(b2), bytes(0x03)));
    const __m128i lowLow = _mm_or_si128(left<6>(b2), _mm_and_si128(b3, bytes(0x3F)));

    const __m128i upper = _mm_or_si128(_mm_or_si128(pick(two, high2), pick(three, high3)),
                                       _mm_or_si128(_mm_or_si128(pick(four, high4), pick(replaced, bytes(0xFF))),
                                                    pick(afterFour, later<1>(lowHigh, carry.lowHigh))));
    const __m128i lower = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(pick(ascii, b0), pick(two, low2)), _mm_or_si128(pick(three, low3), pick(four, low4))),
        _mm_or_si128(pick(replaced, bytes(0xFD)), pick(afterFour, later<1>(lowLow, carry.lowLow))));

    alignas(16) char16_t units[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(units), _mm_unpacklo_epi8(lower, upper));
    _mm_store_si128(reinterpret_cast<__m128i*>(units + 8), _mm_unpackhi_epi8(lower, upper));
    const auto kept =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(taken, bytes(0xFF)), afterFour)));
    char16_t* o = out;
    for (int i = 0; i < 16; ++i) {
        *o = units[i];
        o += (kept >> i) & 1;
    }
    out = o;
    carry = {takesOne, takesTwo, four, lowHigh, lowLow};
}

// How many positions after a block its last leads take in; writes the low surrogate that
// belongs to the first of them.
int finishBlock(const unsigned char* block, const Carry& carry, char16_t*& out)
{
    const auto two = static_cast<unsigned>(_mm_movemask_epi8(carry.two));
    const auto three = static_cast<unsigned>(_mm_movemask_epi8(carry.three));
    const auto four = static_cast<unsigned>(_mm_movemask_epi8(carry.four));
    if (four & 0x8000) {
        *out++ = static_cast<char16_t>(0xDC00 | (block[17] & 0x0F) << 6 | (block[18] & 0x3F));
        return 3;
    }
    if ((three & 0x8000) || (four & 0x4000))
        return 2;
    if ((two & 0x8000) || (three & 0x4000) || (four & 0x2000))
        return 1;
    return 0;
}

#if defined(WRENLOW_UTF8_AVX2)
// For each set of kept units among eight, the shuffle that moves them to the front in order.
constexpr std::array<std::array<std::uint8_t, 16>, 256> kPack = [] {
    std::array<std::array<std::uint8_t, 16>, 256> pack{};
    for (unsigned kept = 0; kept < 256; ++kept) {
        unsigned to = 0;
        for (unsigned from = 0; from < 8; ++from) {
            if (kept & (1u << from)) {
                pack[kept][2 * to] = static_cast<std::uint8_t>(2 * from);
                pack[kept][2 * to + 1] = static_cast<std::uint8_t>(2 * from + 1);
                ++to;
            }
        }
        for (unsigned rest = 2 * to; rest < 16; ++rest)
            pack[kept][rest] = 0x80;
    }
    return pack;
}();

WRENLOW_UTF8_AVX2 __m256i wide(int value)
{
    return _mm256_set1_epi8(static_cast<char>(value));
}

WRENLOW_UTF8_AVX2 __m256i wideInRange(__m256i x, int low, int high)
{
    return _mm256_cmpeq_epi8(_mm256_subs_epu8(_mm256_sub_epi8(x, wide(low)), wide(high - low)), _mm256_setzero_si256());
}

template<int n>
WRENLOW_UTF8_AVX2 __m256i wideRight(__m256i x)
{
    return _mm256_and_si256(_mm256_srli_epi16(x, n), wide(0xFF >> n));
}

template<int n>
WRENLOW_UTF8_AVX2 __m256i wideLeft(__m256i x)
{
    return _mm256_and_si256(_mm256_slli_epi16(x, n), wide((0xFF << n) & 0xFF));
}

template<int n>
WRENLOW_UTF8_AVX2 __m256i wideLater(__m256i x, __m256i before)
{
    return _mm256_alignr_epi8(x, _mm256_permute2x128_si256(before, x, 0x21), 16 - n);
}

WRENLOW_UTF8_AVX2 char16_t* packEight(__m128i units, unsigned kept, char16_t* out)
{
    const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPack[kept].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(units, order));
    return out + _mm_popcnt_u32(kept);
}

// decodeBlock() for 32 positions at once; leaves `carry` and `last` for the blocks of 16 that
// follow. It leaves them the last 51 to 82 bytes, so that a machine with AVX2 runs and tests
// the blocks every other machine relies on as well.
WRENLOW_UTF8_AVX2 void decodeWide(const unsigned char*& from, const unsigned char* end, char16_t*& to, Carry& carry,
                                  const unsigned char*& last)
{
    // Local copies: a vector store may alias anything, so the compiler would reload the
    // references after each.
    const unsigned char* p = from;
    char16_t* out = to;
    __m256i twoBefore = _mm256_setzero_si256();
    __m256i threeBefore = _mm256_setzero_si256();
    __m256i fourBefore = _mm256_setzero_si256();
    __m256i lowHighBefore = _mm256_setzero_si256();
    __m256i lowLowBefore = _mm256_setzero_si256();
    while (end - p >= 83) {
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        if (_mm256_movemask_epi8(b0) == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(b0)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16),
                                _mm256_cvtepu8_epi16(_mm256_extracti128_si256(b0, 1)));
            out += 32;
            twoBefore = threeBefore = fourBefore = _mm256_setzero_si256();
            last = p + 16;
            p += 32;
            continue;
        }
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        const __m256i b2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
        const __m256i b3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 3));
        const __m256i more1 = _mm256_cmpgt_epi8(wide(0xC0), b1);
        const __m256i more12 = _mm256_and_si256(more1, _mm256_cmpgt_epi8(wide(0xC0), b2));
        const __m256i more123 = _mm256_and_si256(more12, _mm256_cmpgt_epi8(wide(0xC0), b3));

        const __m256i ascii = _mm256_cmpgt_epi8(b0, wide(-1));
        const __m256i two = _mm256_and_si256(wideInRange(b0, 0xC2, 0xDF), more1);
        const __m256i second80to9F = _mm256_cmpeq_epi8(_mm256_and_si256(b1, wide(0x20)), _mm256_setzero_si256());
        const __m256i bad3 = _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(b0, wide(0xE0)), second80to9F),
                                             _mm256_andnot_si256(second80to9F, _mm256_cmpeq_epi8(b0, wide(0xED))));
        const __m256i three = _mm256_andnot_si256(bad3, _mm256_and_si256(wideInRange(b0, 0xE0, 0xEF), more12));
        const __m256i second80to8F = _mm256_cmpeq_epi8(_mm256_and_si256(b1, wide(0x30)), _mm256_setzero_si256());
        const __m256i bad4 = _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(b0, wide(0xF0)), second80to8F),
                                             _mm256_andnot_si256(second80to8F, _mm256_cmpeq_epi8(b0, wide(0xF4))));
        const __m256i four = _mm256_andnot_si256(bad4, _mm256_and_si256(wideInRange(b0, 0xF0, 0xF4), more123));

        const __m256i fits3 = _mm256_andnot_si256(bad3, _mm256_and_si256(wideInRange(b0, 0xE0, 0xEF), more1));
        const __m256i fits4 = _mm256_andnot_si256(bad4, _mm256_and_si256(wideInRange(b0, 0xF0, 0xF4), more1));
        const __m256i takesOne = _mm256_or_si256(two, _mm256_or_si256(fits3, fits4));
        const __m256i takesTwo = _mm256_or_si256(three, _mm256_and_si256(fits4, more12));
        const __m256i twoOrMore = _mm256_or_si256(two, _mm256_or_si256(three, four));
        const __m256i taken =
            _mm256_or_si256(wideLater<1>(takesOne, twoBefore),
                            _mm256_or_si256(wideLater<2>(takesTwo, threeBefore), wideLater<3>(four, fourBefore)));
        const __m256i afterFour = wideLater<1>(four, fourBefore);
        const __m256i replaced =
            _mm256_andnot_si256(_mm256_or_si256(taken, _mm256_or_si256(ascii, twoOrMore)), wide(0xFF));

        const __m256i high2 = wideRight<2>(_mm256_and_si256(b0, wide(0x1F)));
        const __m256i low2 = _mm256_or_si256(wideLeft<6>(b0), _mm256_and_si256(b1, wide(0x3F)));
        const __m256i high3 = _mm256_or_si256(wideLeft<4>(b0), _mm256_and_si256(wideRight<2>(b1), wide(0x0F)));
        const __m256i low3 = _mm256_or_si256(wideLeft<6>(b1), _mm256_and_si256(b2, wide(0x3F)));
        const __m256i plane = _mm256_sub_epi8(_mm256_or_si256(wideLeft<2>(_mm256_and_si256(b0, wide(0x07))),
                                                              _mm256_and_si256(wideRight<4>(b1), wide(0x03))),
                                              wide(1));
        const __m256i high4 = _mm256_or_si256(wide(0xD8), wideRight<2>(plane));
        const __m256i low4 =
            _mm256_or_si256(_mm256_or_si256(wideLeft<6>(plane), wideLeft<2>(_mm256_and_si256(b1, wide(0x0F)))),
                            _mm256_and_si256(wideRight<4>(b2), wide(0x03)));
        const __m256i lowHigh = _mm256_or_si256(wide(0xDC), _mm256_and_si256(wideRight<2>(b2), wide(0x03)));
        const __m256i lowLow = _mm256_or_si256(wideLeft<6>(b2), _mm256_and_si256(b3, wide(0x3F)));

        const __m256i upper = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(two, high2), _mm256_and_si256(three, high3)),
            _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(four, high4), _mm256_and_si256(replaced, wide(0xFF))),
                            _mm256_and_si256(afterFour, wideLater<1>(lowHigh, lowHighBefore))));
        const __m256i lower = _mm256_or_si256(
            _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(ascii, b0), _mm256_and_si256(two, low2)),
                            _mm256_or_si256(_mm256_and_si256(three, low3), _mm256_and_si256(four, low4))),
            _mm256_or_si256(_mm256_and_si256(replaced, wide(0xFD)),
                            _mm256_and_si256(afterFour, wideLater<1>(lowLow, lowLowBefore))));

        // Within each half of 16 positions, the first eight units, then the next eight.
        const __m256i first = _mm256_unpacklo_epi8(lower, upper);
        const __m256i second = _mm256_unpackhi_epi8(lower, upper);
        const auto kept = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_andnot_si256(taken, wide(0xFF)), afterFour)));
        out = packEight(_mm256_castsi256_si128(first), kept & 0xFF, out);
        out = packEight(_mm256_castsi256_si128(second), (kept >> 8) & 0xFF, out);
        out = packEight(_mm256_extracti128_si256(first, 1), (kept >> 16) & 0xFF, out);
        out = packEight(_mm256_extracti128_si256(second, 1), kept >> 24, out);

        twoBefore = takesOne;
        threeBefore = takesTwo;
        fourBefore = four;
        lowHighBefore = lowHigh;
        lowLowBefore = lowLow;
        last = p + 16;
        p += 32;
    }
    carry = {_mm256_extracti128_si256(twoBefore, 1), _mm256_extracti128_si256(threeBefore, 1),
             _mm256_extracti128_si256(fourBefore, 1), _mm256_extracti128_si256(lowHighBefore, 1),
             _mm256_extracti128_si256(lowLowBefore, 1)};
    from = p;
    to = out;
}

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return has;
}
#endif
#endif

// `out` has room for one unit per byte and one more. `wide`: the blocks of 32 may be used,
// where the machine has them.
qsizetype decodeInto(const unsigned char* p, const unsigned char* const end, char16_t* const out,
                     [[maybe_unused]] bool wide)
{
    char16_t* o = out;
#if WRENLOW_UTF8_SSE2
    Carry carry;
    const unsigned char* last = nullptr;
#if defined(WRENLOW_UTF8_AVX2)
    if (wide && hasAvx2())
        decodeWide(p, end, o, carry, last);
#endif
    while (end - p >= 19) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(b) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(b, _mm_setzero_si128()));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(b, _mm_setzero_si128()));
            o += 16;
            carry = Carry();
        } else {
            decodeBlock(p, o, carry);
        }
        last = p;
        p += 16;
    }
    if (last != nullptr)
        p += finishBlock(last, carry, o);
#endif
    // What the blocks leave, and all of a short datagram: ASCII, the most of it, a unit a byte
    // without the work of reading a sequence.
    while (end - p >= 4) {
        if (*p < 0x80)
            *o++ = *p++;
        else
            p = decodeOne(p, o);
    }
    if (p < end) {
        // Zeros after the last bytes end any sequence there as a cut one.
        unsigned char tail[8] = {};
        const auto left = static_cast<std::size_t>(end - p);
        std::memcpy(tail, p, left);
        const unsigned char* t = tail;
        while (t < tail + left) {
            if (*t < 0x80)
                *o++ = *t++;
            else
                t = decodeOne(t, o);
        }
    }
    return o - out;
}

void decodeText(QByteArrayView bytes, QString& text, bool wide)
{
    if (bytes.isEmpty()) {
        text.truncate(0);
        return;
    }
    text.resize(Utf8Decoder::roomFor(bytes.size()));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    text.truncate(decodeInto(p, p + bytes.size(), reinterpret_cast<char16_t*>(text.data()), wide));
}

} // namespace

QString Utf8Decoder::decode(QByteArrayView bytes)
{
    QString text;
    decode(bytes, text);
    return text;
}

void Utf8Decoder::decode(QByteArrayView bytes, QString& text)
{
    decodeText(bytes, text, true);
}

QString Utf8Decoder::decodeWithoutAvx2(QByteArrayView bytes)
{
    QString text;
    decodeText(bytes, text, false);
    return text;
}

} // namespace wrenlow
