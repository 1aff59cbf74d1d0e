// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace wrenlow {

// How much of an outside text a description quotes: enough to recognise it, never a wall.
constexpr qsizetype kQuoteLimit = 60;

// Quotes outside text inside a description: at most kQuoteLimit UTF-16 units of it, then "…".
// Control and format characters (line breaks, direction overrides, lone surrogates) would make
// a description span lines or reorder its words; they show as plain ASCII markers such as
// <U+000A>, which every font draws and which say which character it was.
QString quoted(const QString& text);

// Characters that draw nothing of their own and yet move, join, hide or break the text around
// them: C0 and C1 controls, line and paragraph separators, every format character (direction
// marks and embeddings, isolates, zero-width spaces and joiners, the byte order mark, tags)
// the two presentation selectors and unpaired surrogates.
bool needsMarker(char32_t codePoint);
// Emoji are drawn whole: a zero-width joiner at `at` that stands between two pictographs (the
// first may carry presentation selectors or skin tones) joins them into one picture, and a
// text or emoji presentation selector (U+FE0E, U+FE0F) right after an emoji chooses its look.
// Anywhere else they draw nothing and could hide a break between words, so they stay markers.
bool joinsEmoji(QStringView text, qsizetype at);
bool selectsPresentation(QStringView text, qsizetype at);
// Whether the character at `at` needs a marker in `text`: needsMarker, less the cases above.
bool needsMarkerAt(QStringView text, qsizetype at, char32_t codePoint);

// Appends the marker that stands for such a character: plain ASCII, which every font draws.
void appendMarker(QString& shown, char32_t codePoint);

} // namespace wrenlow
