// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace wrenlow {

// What the output list shows of an entry: line breaks, tabs, other control characters and
// Unicode direction controls become visible symbols, so that no text can look like a second
// row or reorder the pieces before it. At most `limit` UTF-16 units of the entry are looked at:
// a row never needs more than fits across the list, and a 64 KiB datagram must not cost a
// 64 KiB layout.
QString visibleText(const QString& entry, qsizetype limit = 1024);
// The same, with C0 controls and DEL shown as plain-text markers instead of Control Pictures,
// for fonts that cannot draw those.
QString visibleText(const QString& entry, qsizetype limit, bool controlPictures);

// The same for all of the entry, however long: what a copy, a saved file or a search sees.
QString allVisibleText(const QString& entry, bool controlPictures);
// How much of an entry the whole-text view shows, and how wide its lines are, in UTF-16 units.
constexpr qsizetype kWholeTextUnits = 4096;
constexpr qsizetype kWholeTextColumns = 80;

// The whole entry for reading at leisure, as in a row's tooltip: its first kWholeTextUnits
// units with the same markers as the row, broken into lines of at most kWholeTextColumns
// (after a space where there is one, else anywhere but inside a surrogate pair), then a last
// line saying how many characters are left out. Since the entry's own line breaks are markers,
// every line break in the result is one of these.
QString wholeText(const QString& entry, bool controlPictures);

// The same view bounded by what it takes on screen: at most `maxLines` lines (at least two),
// each at most kWholeTextColumns units and narrow enough for `fits`, the last of them saying
// how many characters are left out when they do not all fit.
QStringList boundedWholeText(const QString& entry, bool controlPictures, qsizetype maxLines,
                             const std::function<bool(QStringView)>& fits);

} // namespace wrenlow
