// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace wrenlow::fuzz {

// A property that does not hold stops the fuzzer like a crash, so the input is kept.
[[noreturn]] inline void fail(const char* property, const QString& detail)
{
    std::fprintf(stderr, "\nproperty does not hold: %s\n%s\n", property, detail.toUtf8().constData());
    std::abort();
}

inline void require(bool holds, const char* property)
{
    if (!holds)
        fail(property, QString());
}

// Strict UTF-8 as RFC 3629 has it: shortest forms only, no surrogates, nothing past U+10FFFF.
// Written out here rather than taken from Qt, so the two can disagree.
inline bool validUtf8(const unsigned char* s, std::size_t n)
{
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = s[i];
        std::size_t extra = 0;
        std::uint32_t min = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            min = 0x80;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            min = 0x800;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            min = 0x10000;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Code points that must never reach a row as themselves: they break the row, reorder the
// pieces of a line or hide what follows. The list is spelled out, not asked of Qt's tables.
inline bool forbiddenInRow(char32_t cp)
{
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
        return true; // C0, DEL, C1 (NEL among them)
    if (cp == 0x2028 || cp == 0x2029)
        return true; // line and paragraph separators
    if (cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E)
        || (cp >= 0x2066 && cp <= 0x2069))
        return true; // direction marks, embeddings, overrides, isolates
    return false;
}

// The first forbidden or unpaired unit of `text`, or -1.
inline qsizetype firstForbidden(const QString& text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 == n || !QChar::isLowSurrogate(text.at(i + 1).unicode()))
                return i;
            ++i;
            continue;
        }
        if (QChar::isLowSurrogate(u) || forbiddenInRow(u))
            return i;
    }
    return -1;
}

// Raw UTF-16 from the input, so that lone surrogates and every code unit can occur.
inline QString utf16From(const std::uint8_t* data, std::size_t size)
{
    QString text(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text[static_cast<qsizetype>(i / 2)] = QChar(char16_t(data[i] | (data[i + 1] << 8)));
    return text;
}

} // namespace wrenlow::fuzz
