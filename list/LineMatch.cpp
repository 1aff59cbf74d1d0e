// SPDX-License-Identifier: MIT
#include "LineMatch.h"

#include "Failure.h"
#include "LineEntry.h"
#include "LineIndex.h"
#include "StoreSnapshot.h"
#include "VisibleText.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
// Finds the next line of a store that holds a typed text without decoding every line. The
// constructor picks from the folded text one ASCII run that stored bytes can be searched for; find
// turns its start row into at most two ranges, range walks them by index block, and block gathers
// candidate lines and has confirmed check each against the full text. The byte search may offer
// lines that do not match, but must not miss one that does, so lines whose bytes cannot settle it
// become candidates too. One Scan carries the buffers and the cancellation token through a search.
#define WRENLOW_MATCH_AVX2 __attribute__((target("avx2,bmi")))
#endif

namespace wrenlow {


namespace {

// ASCII characters that something outside ASCII also folds to (the Kelvin sign to k, the long
// s to s): bytes alone cannot tell that a line holds them.
const std::array<bool, 128>& foldedFromBeyondAscii()
{
    // Built on first use, by folding every code point beyond ASCII, then kept: a later call is a
    // plain lookup. Initialising a static local is thread-safe, so searches on several threads may
    // share it.
    static const std::array<bool, 128> table = [] {
        std::array<bool, 128> from{};
        for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
            const char32_t folded = QChar::toCaseFolded(c);
            if (folded < 0x80)
                from[folded] = true;
        }
        return from;
    }();
    return table;
}

// A character of the folded text that only the same ASCII byte, or its other case, gives.
bool onlyFromItsByte(QChar c)
{
    const char16_t u = c.unicode();
    // Markers are made of these: <U+200B>.
    return u >= 0x20 && u < 0x7F && u != u'<' && u != u'+' && u != u'>' && !foldedFromBeyondAscii()[u];
}

// Tells whether a run could come wholly from inside a folded marker: the lone u before the plus
// sign, or up to six hex digits, the length of 10FFFF. "dead" could, "hello" could not.
bool markerDigits(QStringView run)
{
    if (run == u"u")
        return true;
    return run.size() <= 6 && std::all_of(run.begin(), run.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

bool isLower(char c)
{
    return c >= 'a' && c <= 'z';
}

} // namespace

LineMatch::LineMatch(const QString& typed) : m_folded(typed.toCaseFolded())
{
    // The longest run that cannot lie inside a marker; failing that, the longest.
    QStringView best;
    // Starting as true lets the first run outside a marker win whatever its length. For "ask me"
    // the runs are "a" and " me", as s and k are excluded; "a" is a hex digit, so " me" replaces
    // it.
    bool bestInMarker = true;
    for (qsizetype at = 0; at < m_folded.size();) {
        if (!onlyFromItsByte(m_folded.at(at))) {
            ++at;
            continue;
        }
        qsizetype end = at;
        while (end < m_folded.size() && onlyFromItsByte(m_folded.at(end)))
            ++end;
        const QStringView run = QStringView(m_folded).sliced(at, end - at);
        const bool inMarker = markerDigits(run);
        if ((bestInMarker && !inMarker) || (inMarker == bestInMarker && run.size() > best.size())) {
            best = run;
            bestInMarker = inMarker;
        }
        at = end;
    }
    // Nothing is lost here, since the run holds ASCII alone. It stays empty when no character
    // qualifies, as for a typed "k", and block then reads every line.
    m_run = best.toLatin1();
    m_markerDigits = !best.isEmpty() && bestInMarker;
    // For " me" the bits are 00 20 20: a stored M, 0x4D, becomes 0x6D and equals m, while the
    // space has to match exactly.
    m_caseBits = QByteArray(m_run.size(), '\0');
    for (qsizetype i = 0; i < m_run.size(); ++i)
        m_caseBits[i] = isLower(m_run[i]) ? '\x20' : '\0';
}

bool LineMatch::matches(const QString& text) const
{
    return allVisibleText(text, false).toCaseFolded().contains(m_folded);
}

// One search's working state: buffers reused for every block of the index.
struct LineMatch::Scan {
    const LineMatch& match;
    const StoreSnapshot& lines;
    const std::atomic<std::uint64_t>& current;
    std::uint64_t mine;
    std::vector<std::uint64_t> heldIndex;
    QByteArray heldBytes;
    std::vector<std::uint64_t> starts;
    std::vector<qsizetype> candidates;

    // Relaxed order is enough because the counter is just compared with `mine`; no other data is
    // read on the strength of it.
    bool cancelled() const { return current.load(std::memory_order_relaxed) != mine; }

    bool confirmed(qsizetype line) const
    {
        try {
            return match.matches(lines.text(line));
        } catch (const Failure& failure) {
            // The list shows the failure in the line's place.
            return match.matches(failure.description());
        }
    }

    // Offsets in `bytes` where the run may start; calls `hit` with each, in order.
    template<typename Hit>
    void searchRun(const char* bytes, std::size_t size, Hit hit) const;
    template<typename Hit>
    void searchMarkerBytes(const char* bytes, std::size_t size, Hit hit) const;

    qsizetype block(std::uint64_t number, qsizetype first, qsizetype end, bool forward);
    qsizetype range(qsizetype first, qsizetype end, bool forward);
};

namespace {

// Reads run.size() bytes from `at` without a bounds check, so callers must pass starts that leave
// that many.
bool runAt(const char* at, const QByteArray& run, const QByteArray& caseBits)
{
    for (qsizetype i = 0; i < run.size(); ++i) {
        if ((at[i] | caseBits[i]) != run[i])
            return false;
    }
    return true;
}

#if defined(__x86_64__)
// Compares each 32-byte block at once with the run's first and last bytes, then checks the
// rest where both agree.
template<typename Hit>
WRENLOW_MATCH_AVX2 std::size_t searchAvx2(const char* bytes, std::size_t size, const QByteArray& run,
                                          const QByteArray& caseBits, Hit& hit)
{
    // The run must not be empty, as its first and last bytes are read below; block searches only
    // with a run that has bytes.
    const std::size_t n = static_cast<std::size_t>(run.size());
    const __m256i first = _mm256_set1_epi8(run[0]);
    const __m256i last = _mm256_set1_epi8(run[run.size() - 1]);
    const __m256i firstBits = _mm256_set1_epi8(caseBits[0]);
    const __m256i lastBits = _mm256_set1_epi8(caseBits[caseBits.size() - 1]);
    std::size_t at = 0;
    // The second load begins n - 1 bytes later, so the bound covers its end, and with it a run
    // starting at any of the 32 positions. With n = 3 and size = 40, one round covers starts 0 to
    // 31 and 32 is returned, leaving starts 32 to 37 to the caller's plain loop.
    for (; at + n - 1 + 32 <= size; at += 32) {
        const __m256i a = _mm256_or_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at)), firstBits);
        const __m256i b = _mm256_or_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at + n - 1)), lastBits);
        auto mask = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        // Bit i stands for a run starting at `at` + i. Taking the lowest bit first and then
        // clearing it reports hits in ascending order, which lineOf in block relies on.
        while (mask != 0) {
            const std::size_t offset = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (runAt(bytes + offset, run, caseBits))
                hit(offset);
            mask &= mask - 1;
        }
    }
    return at;
}

// Bytes that may begin a character shown as a marker: controls, DEL and all beyond ASCII.
template<typename Hit>
WRENLOW_MATCH_AVX2 std::size_t markerBytesAvx2(const char* bytes, std::size_t size, Hit& hit)
{
    const __m256i space = _mm256_set1_epi8(0x20);
    const __m256i del = _mm256_set1_epi8(0x7F);
    std::size_t at = 0;
    for (; at + 32 <= size; at += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
        // Signed, bytes past 0x7F are below the space too.
        auto mask = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpgt_epi8(space, v), _mm256_cmpeq_epi8(v, del))));
        while (mask != 0) {
            hit(at + static_cast<std::size_t>(__builtin_ctz(mask)));
            mask &= mask - 1;
        }
    }
    return at;
}

bool hasAvx2()
{
    // Both features are required because the functions above are compiled for both, and a
    // processor lacking either could stop on an illegal instruction.
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
    return has;
}
#endif

} // namespace

template<typename Hit>
void LineMatch::Scan::searchRun(const char* bytes, std::size_t size, Hit hit) const
{
    const QByteArray& run = match.m_run;
    const std::size_t n = static_cast<std::size_t>(run.size());
    if (size < n)
        return;
    std::size_t at = 0;
#if defined(__x86_64__)
    if (hasAvx2())
        at = searchAvx2(bytes, size, run, match.m_caseBits, hit);
#endif
    // Finishes the tail that the vector loop left, or does the whole search where that loop did
    // not run.
    for (; at + n <= size; ++at) {
        if (runAt(bytes + at, run, match.m_caseBits))
            hit(at);
    }
}

template<typename Hit>
void LineMatch::Scan::searchMarkerBytes(const char* bytes, std::size_t size, Hit hit) const
{
    std::size_t at = 0;
#if defined(__x86_64__)
    if (hasAvx2())
        at = markerBytesAvx2(bytes, size, hit);
#endif
    // Each byte of a multi-byte character is reported, not just its first; lineOf folds such
    // repeats into one candidate.
    for (; at < size; ++at) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte < 0x20 || byte >= 0x7F)
            hit(at);
    }
}

// Lines [first, end) of index block `number`.
qsizetype LineMatch::Scan::block(std::uint64_t number, qsizetype first, qsizetype end, bool forward)
{
    // The span covers the whole block, so entries are indexed from `base`, not from `first`. An
    // empty span means the block could not be read.
    const std::span<const std::uint64_t> words = lines.block(number, heldIndex);
    const auto base = static_cast<qsizetype>(number * LineIndex::kBlockLines);
    candidates.clear();
    starts.clear();
    bool readable = !words.empty();
    // Becomes nonzero once candidates may be out of order or doubled, because lines were added in
    // more than one pass.
    std::uint64_t special = 0;
    for (qsizetype line = first; readable && line < end; ++line) {
        const std::uint64_t where = words[static_cast<std::size_t>(line - base) * LineIndex::kEntryWords];
        starts.push_back(where & ~LineEntry::kFlagBits);
        // Their bytes are not their text: UTF-16, or where a datagram lies in the keeper.
        if (where & (LineEntry::kUtf16Flag | LineEntry::kKeptFlag)) {
            candidates.push_back(line);
            special |= 1;
        }
    }
    // A line ends where the next one starts, so the byte range needs the start of line `end`. That
    // entry is in this block unless `end` opens the next block or equals the snapshot's count;
    // then the snapshot is asked for it.
    std::uint64_t endWhere = 0;
    if (readable && end - base < qsizetype(LineIndex::kBlockLines) && end < lines.count)
        endWhere = words[static_cast<std::size_t>(end - base) * LineIndex::kEntryWords];
    else if (readable)
        readable = lines.entry(end, endWhere) == 0;
    if (!readable) {
        // Each line then shows the failure to read it, which is matched as such.
        for (qsizetype line = first; line < end; ++line)
            candidates.push_back(line);
    } else if (match.m_run.isEmpty()) {
        // Resizing and then writing every slot also overwrites the flagged lines gathered above,
        // so none appears twice.
        candidates.resize(static_cast<std::size_t>(end - first));
        for (qsizetype line = first; line < end; ++line)
            candidates[static_cast<std::size_t>(line - first)] = line;
    } else {
        const std::uint64_t from = starts.front();
        const std::uint64_t size = (endWhere & ~LineEntry::kFlagBits) - from;
        const char* bytes = lines.bytes(from, size, heldBytes);
        if (bytes == nullptr) {
            for (qsizetype line = first; line < end; ++line)
                candidates.push_back(line);
        } else {
            // A run's first byte lies in the line that holds it; a run across two lines is
            // only a line to read for nothing.
            qsizetype last = -1;
            const auto lineOf = [&](std::size_t offset) {
                // Finds the last line starting at or before the hit. With starts 100, 110, 110,
                // 125 and a hit at 110, the bound is the fourth entry and the third line is
                // chosen: the second is empty and cannot hold the byte.
                const auto it = std::upper_bound(starts.begin(), starts.end(), from + offset);
                const qsizetype line = first + (it - starts.begin()) - 1;
                if (line != last) {
                    candidates.push_back(line);
                    last = line;
                }
            };
            searchRun(bytes, static_cast<std::size_t>(size), lineOf);
            // A typed "a" also matches a line feed shown as <U+000A>, though that line may hold no
            // such byte. Lines with characters that could take markers are therefore added in a
            // second pass from the front.
            if (match.m_markerDigits) {
                last = -1;
                searchMarkerBytes(bytes, static_cast<std::size_t>(size), lineOf);
                special |= 1;
            }
        }
    }
    // Sorting restores row order, without which the first confirmed candidate need not be the
    // nearest match. Removing doubles saves reading a line twice.
    if (special != 0) {
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    }
    // Confirming means reading and folding a whole line, so a block full of candidates could run
    // long; the token is looked at on every 256th. kCancelled differs from -1 and so ends the
    // loops below like a match.
    const auto check = [&](qsizetype line, std::size_t& n) -> qsizetype {
        if (++n % 256 == 0 && cancelled())
            return kCancelled;
        return confirmed(line) ? line : -1;
    };
    std::size_t n = 0;
    if (forward) {
        for (const qsizetype line : candidates)
            if (const qsizetype found = check(line, n); found != -1)
                return found;
    } else {
        for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
            if (const qsizetype found = check(*it, n); found != -1)
                return found;
    }
    return -1;
}

qsizetype LineMatch::Scan::range(qsizetype first, qsizetype end, bool forward)
{
    if (first >= end)
        return -1;
    const auto firstBlock = static_cast<std::uint64_t>(first) / LineIndex::kBlockLines;
    // `end` is exclusive, hence the - 1. If a block held 100 lines, range(150, 300) would visit
    // blocks 1 and 2, clipped to [150, 200) and [200, 300).
    const auto lastBlock = static_cast<std::uint64_t>(end - 1) / LineIndex::kBlockLines;
    // Counting up in both directions keeps the unsigned block number from wrapping below zero when
    // a backward search reaches block 0.
    for (std::uint64_t i = 0; i <= lastBlock - firstBlock; ++i) {
        if (cancelled())
            return kCancelled;
        const std::uint64_t number = forward ? firstBlock + i : lastBlock - i;
        const auto base = static_cast<qsizetype>(number * LineIndex::kBlockLines);
        const qsizetype found = block(number, std::max(first, base),
                                      std::min(end, base + qsizetype(LineIndex::kBlockLines)), forward);
        if (found != -1)
            return found;
    }
    return -1;
}

qsizetype LineMatch::find(const StoreSnapshot& lines, qsizetype from, bool forward,
                          const std::atomic<std::uint64_t>& current, std::uint64_t mine) const
{
    if (empty() || lines.count == 0)
        return -1;
    // The clamp also keeps a row beyond the snapshot's count within its bounds.
    from = std::clamp<qsizetype>(from, -1, lines.count);
    Scan scan{*this, lines, current, mine, {}, {}, {}, {}};
    qsizetype found = -1;
    // With 10 lines and `from` 4, forward covers 5 to 9 and then 0 to 4; backward covers 3 down to
    // 0 and then 9 down to 4. Either way `from` itself comes last. The second range is tried only
    // on -1, so a cancelled search does not start again.
    if (forward) {
        found = scan.range(from + 1, lines.count, true);
        if (found == -1)
            found = scan.range(0, std::min(from + 1, lines.count), true);
    } else {
        found = scan.range(0, from, false);
        if (found == -1)
            found = scan.range(std::max<qsizetype>(from, 0), lines.count, false);
    }
    return found;
}

} // namespace wrenlow
