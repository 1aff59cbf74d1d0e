// SPDX-License-Identifier: MIT
#include "Payload.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace wrenlow::bench {

namespace {

// Turns a plan, an index and a send stamp into the bytes of one datagram, and reads index and
// stamp back out of such bytes. makePayload takes the length from payloadSize, writes as much of
// the header as fits and fills the rest, for random plans from a generator state that streamFor
// derives from seed, index and purpose. No state outlives a call, so datagrams can be made in any
// order, or by several processes, and come out the same. Adding, dropping or reordering a draw
// changes the bytes a seed stands for, so sender and receiver must share the same version of this
// code.
std::uint64_t splitmix(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Purpose 1 is the size and 2 the content: with a state for each, drawing the size does not use up
// draws of the content.
std::uint64_t streamFor(const BlastPlan& plan, std::uint64_t index, std::uint64_t purpose)
{
    std::uint64_t state = plan.seed * 0x100000001b3ULL ^ index * 0x9e3779b97f4a7c15ULL ^ purpose;
    splitmix(state);
    return state;
}

// A short byte sequence, padded so that eight bytes can always be read from it.
struct Piece {
    char bytes[8];
    std::size_t size;
};

template<std::size_t N>
constexpr Piece piece(const char (&text)[N])
{
    // N counts the literal's closing NUL, so "\xc0\xaf" has N = 3 and size 2. The bytes behind the
    // piece stay zero. As the tables are constexpr, a literal of more than eight bytes fails to
    // compile instead of writing past the array.
    Piece p{};
    for (std::size_t i = 0; i + 1 < N; ++i)
        p.bytes[i] = text[i];
    p.size = N - 1;
    return p;
}

#define WRENLOW_PIECE(text) piece(text)

// Random bytes in runs of one kind, so a line holds what a hostile or broken peer sends:
// printable text, control characters (NUL, line breaks, escape), well-formed UTF-8 from two to
// four bytes, and every way UTF-8 goes wrong (stray continuations, overlong forms, encoded
// surrogates, cut sequences, bytes that never occur). Each draw of 64 bits makes up to eight
// bytes: the blaster makes hundreds of MB/s of them on a machine it shares with the receiver.
void fillRandom(std::uint64_t state, char* out, std::size_t size)
{
    // All three tables need exactly 16 entries, since four random bits index them unchecked. 0x00,
    // 0x09, 0x0a and 0x0d stand here twice and so come up twice as often as the others.
    static constexpr unsigned char kControls[16] = {0x00, 0x01, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c,
                                                    0x0d, 0x1b, 0x7f, 0x1f, 0x0a, 0x0d, 0x09, 0x00};
    static constexpr Piece kBroken[16] = {WRENLOW_PIECE("\x80"),         WRENLOW_PIECE("\xbf"),
                                          WRENLOW_PIECE("\xc0\xaf"),     WRENLOW_PIECE("\xc1\xbf"),
                                          WRENLOW_PIECE("\xe0\x80\xaf"), WRENLOW_PIECE("\xed\xa0\x80"),
                                          WRENLOW_PIECE("\xed\xbf\xbf"), WRENLOW_PIECE("\xf4\x90\x80\x80"),
                                          WRENLOW_PIECE("\xf5"),         WRENLOW_PIECE("\xfe"),
                                          WRENLOW_PIECE("\xff"),         WRENLOW_PIECE("\xe2\x82"),
                                          WRENLOW_PIECE("\xf0\x9f\x98"), WRENLOW_PIECE("\xf8\x88\x80\x80\x80"),
                                          WRENLOW_PIECE("\xc2"),         WRENLOW_PIECE("\xe0\xa0")};
    static constexpr Piece kWellFormed[16] = {
        WRENLOW_PIECE("\xc3\xa9"),     WRENLOW_PIECE("\xd7\xa9"),         WRENLOW_PIECE("\xe2\x80\xae"),
        WRENLOW_PIECE("\xe2\x80\x8b"), WRENLOW_PIECE("\xef\xbb\xbf"),     WRENLOW_PIECE("\xcc\x81"),
        WRENLOW_PIECE("\xe4\xb8\xad"), WRENLOW_PIECE("\xf0\x9f\x98\x80"), WRENLOW_PIECE("\xf4\x8f\xbf\xbf"),
        WRENLOW_PIECE("\xd9\x85"),     WRENLOW_PIECE("\xe0\xa4\xb9"),     WRENLOW_PIECE("\xf0\x90\x8d\x88"),
        WRENLOW_PIECE("\xe3\x81\x82"), WRENLOW_PIECE("\xc2\xa0"),         WRENLOW_PIECE("\xef\xbf\xbd"),
        WRENLOW_PIECE("\xe2\x80\xa8")};
    std::size_t at = 0;
    // Up to eight bytes of `word`, no more than `room`; a whole word where the payload has space.
    auto put = [&](const char* word, std::size_t room) -> std::size_t {
        // Runs are multiples of eight long, so this falls below eight only at the payload's end,
        // where the loop below writes single bytes to stay inside the buffer.
        const std::size_t take = std::min<std::size_t>(8, room);
        if (at + 8 <= size)
            std::memcpy(out + at, word, 8);
        else
            for (std::size_t b = 0; b < take; ++b)
                out[at + b] = word[b];
        return take;
    };
    while (at < size) {
        // One draw settles the run: bits 0 to 2 choose the kind, bits 3 to 5 the length. With low
        // bits 010011 the kind is 3 and the run 8 * (1 + 2) = 24.
        std::uint64_t r = splitmix(state);
        const unsigned kind = r & 7;
        const std::size_t run = 8 * (1 + ((r >> 3) & 7)); // bytes or pieces, 8 to 64
        const std::size_t stop = std::min(size, at + run);
        switch (kind) {
        case 0:
        case 1:
        case 2: // printable ASCII, the bulk of a text
            while (at < stop) {
                r = splitmix(state);
                char word[8];
                // Scales a byte to the 95 printable characters without a division: 0 gives 0x20,
                // 128 gives 0x4f, and 255 gives 0x20 + 94 = 0x7e.
                for (int k = 0; k < 8; ++k, r >>= 8)
                    word[k] = static_cast<char>(0x20 + (((r & 0xff) * 95) >> 8));
                at += put(word, stop - at);
            }
            break;
        case 3:
            while (at < stop) {
                r = splitmix(state);
                char word[8];
                for (int k = 0; k < 8; ++k, r >>= 4)
                    word[k] = static_cast<char>(kControls[r & 15]);
                at += put(word, stop - at);
            }
            break;
        case 4:
        case 5:
        case 6: {
            // Kinds 4 and 5 share the well-formed table, so it is chosen twice as often as the
            // broken one.
            const Piece* pieces = kind == 6 ? kBroken : kWellFormed;
            // Here the run counts pieces, so `stop` does not apply. One draw picks sixteen of
            // them, which rounds the count up: a run of 24 gives 32 pieces, unless the payload
            // ends first.
            for (std::size_t n = 0; n < run && at < size; n += 16) {
                r = splitmix(state);
                for (int k = 0; k < 16 && at < size; ++k, r >>= 4) {
                    const Piece& p = pieces[r & 15];
                    if (at + 8 <= size) {
                        // Copying a whole word and keeping only the piece saves a branch per byte.
                        std::memcpy(out + at, p.bytes, 8);
                        // The padding just copied is overwritten by what follows, because the
                        // outer loop goes on until `at` reaches `size`.
                        at += p.size;
                    } else {
                        // Near the end a piece may be cut, so even a well-formed run can close the
                        // payload with an incomplete sequence.
                        for (std::size_t b = 0; b < p.size && at < size; ++b)
                            out[at++] = p.bytes[b];
                    }
                }
            }
            break;
        }
        default: // any byte at all
            while (at < stop) {
                r = splitmix(state);
                char word[8];
                // Takes the bytes in the machine's own order, so sender and receiver must have the
                // same endianness to agree on them.
                std::memcpy(word, &r, 8);
                at += put(word, stop - at);
            }
            break;
        }
    }
}

#undef WRENLOW_PIECE

// Spends one draw on eight characters, so from the same state a shorter text is a prefix of a
// longer one.
void fillText(std::uint64_t state, char* out, std::size_t size)
{
    for (std::size_t at = 0; at < size;) {
        std::uint64_t r = splitmix(state);
        for (int k = 0; k < 8 && at < size; ++k, r >>= 8)
            out[at++] = static_cast<char>(0x20 + (((r & 0xff) * 95) >> 8));
    }
}

// Fills from the last digit backwards, pads with zeros on the left and writes no terminator: 1234
// in ten decimal digits is 0000001234. Digits that do not fit are dropped from the top.
void writeDigits(char* out, std::uint64_t value, std::size_t digits, int base)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t k = digits; k-- > 0;) {
        out[k] = kDigits[value % static_cast<unsigned>(base)];
        value /= static_cast<unsigned>(base);
    }
}

bool readDigits(std::string_view text, int base, std::uint64_t& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be digits: "12:4" stops early and fails. `value` may have been changed
    // by then, so callers have to go by the result.
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

std::string BlastPlan::text() const
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%llu:%d:%d:%d:%d", static_cast<unsigned long long>(seed), size, sources,
                  chunk, firstSourcePort);
    return buffer;
}

bool BlastPlan::parse(std::string_view text, BlastPlan& plan)
{
    unsigned long long seed = 0;
    int size = 0, sources = 0, chunk = 0, port = 0;
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%llu:%d:%d:%d:%d", &seed, &size, &sources, &chunk, &port) != 5)
        return false;
    if (sources < 1 || chunk < 1 || size > static_cast<int>(kMaxPayloadIPv4) || size < kRandomSizeText)
        return false;
    plan = {seed, size, sources, chunk, port};
    return true;
}

std::size_t payloadSize(const BlastPlan& plan, std::uint64_t index)
{
    if (!plan.randomSize())
        return static_cast<std::size_t>(plan.size);
    std::uint64_t state = streamFor(plan, index, 1);
    return splitmix(state) % (kMaxPayloadIPv4 + 1);
}

int sourcePort(const BlastPlan& plan, std::uint64_t index)
{
    // With chunk 64 and 2 sources, index 70 is in chunk 1 and gets the second port; index 130 is
    // in chunk 2 and gets the first again.
    return plan.firstSourcePort
        + static_cast<int>((index / static_cast<std::uint64_t>(plan.chunk)) % static_cast<std::uint64_t>(plan.sources));
}

std::size_t makePayload(const BlastPlan& plan, std::uint64_t index, std::uint64_t stampNs, char* out)
{
    const std::size_t size = payloadSize(plan, index);
    std::size_t at = 0;
    // A 5-byte datagram gets no header, a 16-byte one the index alone with filler from byte 11,
    // and one of 28 bytes or more gets both parts.
    if (size >= kIndexedSize) {
        writeDigits(out, index % 10000000000ULL, kIndexDigits, 10);
        out[kIndexDigits] = ':';
        at = kIndexedSize;
    }
    if (size >= kStampedSize) {
        writeDigits(out + at, stampNs, 16, 16);
        out[at + 16] = ':';
        at = kStampedSize;
    }
    if (plan.randomBytes()) {
        fillRandom(streamFor(plan, index, 2), out + at, size - at);
    } else if (plan.randomSize()) {
        fillText(streamFor(plan, index, 2), out + at, size - at);
    } else {
        // The letter depends on index and position, so neighbouring datagrams differ: index 3 has
        // 'o' at byte 11, as (3 + 11) % 26 is 14.
        for (std::size_t k = at; k < size; ++k)
            out[k] = static_cast<char>('a' + (index + k) % 26);
    }
    return size;
}

void fillHostile(std::uint64_t seed, char* out, std::size_t size)
{
    // fillPrintable mixes in another constant, so the same seed starts the two from different
    // states.
    std::uint64_t state = seed * 0x9e3779b97f4a7c15ULL ^ 0x5bd1e995;
    splitmix(state);
    fillRandom(state, out, size);
}

void fillPrintable(std::uint64_t seed, char* out, std::size_t size)
{
    std::uint64_t state = seed * 0x9e3779b97f4a7c15ULL ^ 0x1b873593;
    splitmix(state);
    fillText(state, out, size);
}

Header readHeader(std::string_view payload)
{
    Header header;
    // The length is tested first, which keeps the look at the colon inside the payload.
    if (payload.size() < kIndexedSize || payload[kIndexDigits] != ':')
        return header;
    header.hasIndex = readDigits(payload.substr(0, kIndexDigits), 10, header.index);
    // A stamp is looked for only behind a valid index; payloads of 11 to 27 bytes can yield an
    // index but no stamp.
    if (header.hasIndex && payload.size() >= kStampedSize && payload[kStampedSize - 1] == ':')
        header.hasStamp = readDigits(payload.substr(kIndexedSize, 16), 16, header.stampNs);
    return header;
}

std::uint64_t monotonicNs()
{
    timespec now{};
    // Processes on one machine share this clock, so a receiver can subtract the blaster's stamp
    // from its own reading.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t processCpuNs()
{
    timespec now{};
    // Counts the CPU time of all the process's threads; the difference of two readings gives the
    // cost of what ran between them.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace wrenlow::bench
